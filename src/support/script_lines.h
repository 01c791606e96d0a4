// The lines of a script being generated. A line is its text, or a renderer that writes the
// text only when it is asked for: a large model's longest lines (matrix triplets, column
// vectors) hold most of its script, and rendered at the end, straight into the script's
// destination, they are written once and never held as lines.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo {

// Takes the text written so far; may leave it empty to start the next chunk.
using ScriptFlush = std::function<void(std::string& text)>;

// The text a renderer writes a line to. A long line (a list of a million numbers) is handed
// on in chunks as it is written, at the checkpoints its renderer passes, so that it is never
// held whole.
class ScriptText {
 public:
  explicit ScriptText(std::string& text, const ScriptFlush* flush = nullptr) : text_(text), flush_(flush) {}
  std::string& text() { return text_; }
  ScriptText& operator+=(std::string_view piece) {
    text_ += piece;
    return *this;
  }
  ScriptText& operator+=(char c) {
    text_ += c;
    return *this;
  }
  void checkpoint() {
    if (flush_ && text_.size() >= kChunk) (*flush_)(text_);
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
  std::string& text_;
  const ScriptFlush* flush_;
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
  // hands `out` over whenever it holds more than a chunk, and once more at the end.
  void write(std::string& out, const Flush& flush = nullptr) const;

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
