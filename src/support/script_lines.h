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

class ScriptLines {
 public:
  // Appends one line's text (no line end) to `out`.
  using Renderer = std::function<void(std::string& out)>;
  // Takes the text written so far; may leave it empty to start the next chunk.
  using Flush = std::function<void(std::string& text)>;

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
  void append(std::string& out, const Line& line) const;

  std::vector<Line> lines_;
};

}  // namespace zolmo
