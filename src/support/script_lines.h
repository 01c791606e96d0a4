// The lines of a script being generated. A line is its text, or a renderer that writes the
// text only when it is asked for: a large model's longest lines (matrix triplets, column
// vectors) hold most of its script, and rendered at the end, straight into the script's
// destination, they are written once and never held as lines.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/compact_literals.h"

namespace zolmo {

// Takes the text written so far; may leave it empty to start the next chunk.
using ScriptFlush = std::function<void(std::string& text)>;

// A destination that reads a script's long lists back as values (the runner's) may take
// them as values instead of text: formatting millions of numbers only for it to read them
// back would be most of its time. A list handed over so ends its line; the line's text up
// to the list reaches the destination first.
class ListValues {
 public:
  // BoundPairs: the columns' [lower, upper] pairs, handed over as floats, two per item, a
  // missing bound (None) as NaN.
  enum class Kind { Ints, Floats, Names, BoundPairs };
  virtual ~ListValues() = default;
  // Whether the list of `count` items that follows the text handed on so far is taken as
  // values; when false it is written as text.
  virtual bool open(Kind kind, std::size_t count) = 0;
  // The items in order, as many as opened, of the opened kind (a name is the text its
  // literal holds between its quotes).
  virtual void ints(const std::int64_t* values, std::size_t count) = 0;
  virtual void floats(const double* values, std::size_t count) = 0;
  // Names come a batch at a time: one after the other in `texts`, the i-th ending at
  // `ends[i]`.
  virtual void names(std::string_view texts, std::span<const std::size_t> ends) = 0;
  virtual void close() = 0;
  // Whether comment lines are dropped (their line ends stay), so that rendering them is
  // wasted.
  virtual bool drops_comments() const = 0;
  // Whether the literal that follows the text handed on so far, and ends its line, is taken
  // to be rendered only if the script turns out to read it (a data table the matrices never
  // read); when false it is written as text. The literal is a display of at least
  // `least_size` characters that names nothing (numbers, quoted texts, True, False, None).
  virtual bool defer(std::size_t least_size, std::function<std::string()> literal) = 0;
  // Takes what built the script (the generator with its tables), once the script is
  // complete, to free it only after the script is on its way: at a million columns the
  // freeing takes tens of milliseconds the script would otherwise wait for. A destination
  // that runs nothing frees it at once.
  virtual void free_after_hand_over(std::shared_ptr<void> builder) { builder.reset(); }
};

// The text a renderer writes a line to. A long line (a list of a million numbers) is handed
// on in chunks as it is written, at the checkpoints its renderer passes, so that it is never
// held whole.
class ScriptText {
 public:
  explicit ScriptText(std::string& text, const ScriptFlush* flush = nullptr, ListValues* lists = nullptr,
                      std::size_t compact_from = kNoCompactForms)
      : text_(text), flush_(flush), lists_(lists), compact_from_(compact_from) {}
  std::string& text() { return text_; }
  // Marks where the next line begins: an import the line needs goes there.
  void begin_line() { line_start_ = text_.size(); }
  ScriptText& operator+=(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  ScriptText& operator+=(char c) {
    text_ += c;
    return *this;
  }
  void checkpoint() {
    if (flush_ && text_.size() >= kChunk) hand_on();
  }
  // A long text (a data line) handed on a chunk at a time, so that the text here never
  // grows to its length.
  void append_in_chunks(std::string_view piece) {
    while (flush_ && piece.size() > kChunk) {
      text_ += piece.substr(0, kChunk);
      piece.remove_prefix(kChunk);
      checkpoint();
    }
    text_ += piece;
  }
  // The destination's taker of the list of `count` items about to be written, opened, or
  // nullptr when the list is to be written as text.
  ListValues* list_values(ListValues::Kind kind, std::size_t count) {
    if (!lists_ || !flush_) return nullptr;
    hand_on();
    return lists_->open(kind, count) ? lists_ : nullptr;
  }
  bool drops_comments() const { return lists_ && lists_->drops_comments(); }
  // Whether the destination took the line's literal to render later (see ListValues::defer).
  bool defer_literal(std::size_t least_size, std::function<std::string()> literal) {
    if (!lists_ || !flush_) return false;
    hand_on();
    return lists_->defer(least_size, std::move(literal));
  }
  // Whether a literal of `items` items takes its compact form (compact_literals.h): in a
  // script read as text, from the threshold on. A destination that takes lists as values
  // reads large literals its own way.
  // An empty literal is shortest as it is.
  bool compacts(std::size_t items) const { return items > 0 && items >= compact_from(); }
  std::size_t compact_from() const { return lists_ ? kNoCompactForms : compact_from_; }
  // Puts `line` (an import) before the line being written, unless the script has it already.
  void import_once(std::string_view line);
  // The packed form of `count` numbers (see NumbersAs); `value(i)` gives number i, an
  // std::int64_t or a double.
  template <class NumberAt>
  void compact_numbers(std::size_t count, NumbersAs as, NumberAt&& value) {
    using Number = std::decay_t<decltype(value(std::size_t{0}))>;
    static_assert(std::is_same_v<Number, std::int64_t> || std::is_same_v<Number, double>);
    PackedNumber stored = PackedNumber::Float64;
    if constexpr (std::is_same_v<Number, std::int64_t>) {
      stored = PackedNumber::Int32;
      for (std::size_t i = 0; i < count && stored == PackedNumber::Int32; ++i)
        if (!std::in_range<std::int32_t>(value(i))) stored = PackedNumber::Int64;
    }
    import_once(kPackedImportLine);
    text_ += kPackedNumbersOpening;
    PackedBytes packed(text_);
    const std::size_t width = stored == PackedNumber::Int32 ? 4 : 8;
    std::array<unsigned char, kItemsBetweenCheckpoints * 8> run;
    for (std::size_t from = 0; from < count; from += kItemsBetweenCheckpoints) {
      const std::size_t items = std::min(kItemsBetweenCheckpoints, count - from);
      for (std::size_t i = 0; i < items; ++i) store_little_endian(run.data() + i * width, width, value(from + i));
      packed.write(run.data(), items * width);
      checkpoint();
    }
    packed.finish();
    text_ += packed_numbers_closing(stored, as);
  }
  // The packed form of `count` texts, none holding a line end; `item(i)` gives text i.
  template <class Item>
  void compact_texts(std::size_t count, Item&& item) {
    import_once(kPackedImportLine);
    text_ += kPackedTextsOpening;
    PackedBytes packed(text_);
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) run += kPackedTextsJoint;
      run += item(i);
      if (i % kItemsBetweenCheckpoints == 0) {
        packed.write(run.data(), run.size());
        run.clear();
        checkpoint();
      }
    }
    packed.write(run.data(), run.size());
    packed.finish();
    text_ += kPackedTextsClosing;
  }

  // "[" then the items separated by ", " then "]"; `item(text, i)` appends item i.
  template <class Item>
  void list(std::size_t count, Item&& item) {
    text_ += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i) text_ += ", ";
      item(text_, i);
      if (i % kItemsBetweenCheckpoints == 0) checkpoint();
    }
    text_ += ']';
  }

  // Text handed to a flush at a time: large enough for few writes, small against a script.
  static constexpr std::size_t kChunk = 1 << 20;

 private:
  static constexpr std::size_t kItemsBetweenCheckpoints = 1024;
  // Where the line being written begins in text_; kHandedOn once its beginning was handed on.
  static constexpr std::size_t kHandedOn = static_cast<std::size_t>(-1);
  void hand_on() {
    (*flush_)(text_);
    line_start_ = kHandedOn;
  }
  // The low `width` bytes of the number's 64 bits, lowest first (an int32 that fits is the
  // low half of its int64).
  template <class Number>
  static void store_little_endian(unsigned char* at, std::size_t width, Number number) {
    auto bits = std::bit_cast<std::uint64_t>(number);
    for (std::size_t byte = 0; byte < width; ++byte, bits >>= 8) at[byte] = static_cast<unsigned char>(bits);
  }
  std::string& text_;
  const ScriptFlush* flush_;
  ListValues* lists_;
  std::size_t compact_from_;
  std::size_t line_start_ = text_.size();
  std::vector<std::string_view> imported_;
};

class ScriptLines {
 public:
  // Appends one line's text (no line end).
  using Renderer = std::function<void(ScriptText& out)>;
  using Flush = ScriptFlush;

  ScriptLines() = default;
  ScriptLines(std::initializer_list<std::string> lines);
  ScriptLines& operator=(std::initializer_list<std::string> lines);

  void push_back(std::string line);
  // A line rendered when it is read or written; `group` lets the generator drop all the
  // lines of one kind at once (0 is no group).
  void push_rendered(Renderer render, int group = 0);
  void erase_group(int group);
  void clear();

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // The text of a line, rendered now if it is a renderer.
  std::string operator[](std::size_t i) const;
  std::string back() const { return (*this)[size() - 1]; }

  // Appends every line to `out`, joined by '\n' (no line end after the last). With `flush`,
  // hands `out` over whenever it holds more than a chunk, and once more at the end; with
  // `lists` too, long lists may go there as values (see ListValues). Literals of
  // `compact_from` items or more take their compact forms where no `lists` takes them.
  void write(std::string& out, const Flush& flush = nullptr, ListValues* lists = nullptr,
             std::size_t compact_from = kNoCompactForms) const;

  // Iterates the lines' texts.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;
    const_iterator(const ScriptLines* lines, std::size_t at) : lines_(lines), at_(at) {}
    std::string operator*() const { return (*lines_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    const ScriptLines* lines_;
    std::size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  struct Line {
    std::string text;
    Renderer render;  // empty for a line of text
    int group = 0;
  };
  void append(ScriptText& out, const Line& line) const;

  std::vector<Line> lines_;
};

}  // namespace zolmo
