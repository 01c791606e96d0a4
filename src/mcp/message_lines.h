// The client's input cut into messages, one a line, each held whole only up to a limit: a
// longer line is skipped to its end as it arrives, so that it costs no more memory than the
// limit, and only the id of its request is kept, so that the request can still be refused
// by its id.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolmo::mcp {

// Finds, in a JSON text read piece by piece, the value of the member "id" of the top-level
// object, as JSON text ("7", "\"abc\""), keeping nothing else of the text. Only a number or
// a text of reasonable length counts; anything else there is no id.
class TopLevelId {
 public:
  void scan(std::string_view piece);
  std::optional<std::string> id() const { return id_; }

 private:
  void at_top_level(char c);
  void end_of_string();
  void end_of_scalar();

  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool expect_key_ = false;    // at the top level, the next text is a member's name
  bool string_is_key_ = false;
  bool next_is_id_ = false;    // the member just named is "id"; its value comes next
  bool taking_id_ = false;     // the id's text is being taken
  bool key_too_long_ = false;
  std::string key_;
  std::string taken_;
  std::optional<std::string> id_;
};

class MessageLines {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  // A line longer than the limit: its length and the id of its request, when it has one.
  using OnOversized = std::function<void(std::size_t bytes, const std::optional<std::string>& id)>;

  MessageLines(std::size_t limit, OnLine on_line, OnOversized on_oversized);

  // The next bytes read; each line they complete is handed on, without its line end.
  void take(std::string_view bytes);
  // The input has ended: a last line without its line end is handed on too.
  void finish();

 private:
  void take_line_part(std::string_view part, bool ends_line);
  void skip(std::string_view part, bool ends_line);

  const std::size_t limit_;
  OnLine on_line_;
  OnOversized on_oversized_;
  std::string pending_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
  TopLevelId id_;
};

}  // namespace zolmo::mcp
