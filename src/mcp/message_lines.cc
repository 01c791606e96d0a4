#include "mcp/message_lines.h"

#include <utility>

namespace zolmo::mcp {

namespace {

// Longer ids are no ids a client makes; taking them would let a line hold memory after all.
constexpr std::size_t kIdLimit = 256;
// What the line buffer may keep between lines; one as long as the limit is given back.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void TopLevelId::scan(std::string_view piece) {
  for (char c : piece) {
    if (taking_id_ && (in_string_ || !(is_blank(c) || c == ',' || c == '}' || c == ']'))) {
      if (taken_.size() == kIdLimit) {
        taking_id_ = false;
        taken_.clear();
      } else {
        taken_ += c;
      }
    }
    if (!in_string_) {
      at_top_level(c);
    } else if (escaped_) {
      escaped_ = false;
      key_too_long_ = true;  // a name spelled with escapes is not the plain "id"
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      end_of_string();
    } else if (string_is_key_) {
      if (key_.size() < 2) key_ += c; else key_too_long_ = true;
    }
  }
}

// A character outside any text: it opens or closes a level, separates members, or belongs
// to a number or a literal.
void TopLevelId::at_top_level(char c) {
  switch (c) {
    case '"':
      in_string_ = true;
      string_is_key_ = depth_ == 1 && expect_key_;
      if (string_is_key_) {
        key_.clear();
        key_too_long_ = false;
      } else if (depth_ == 1 && next_is_id_) {
        next_is_id_ = false;
        taking_id_ = true;
        taken_.assign(1, '"');
      }
      return;
    case '{':
    case '[':
      next_is_id_ = next_is_id_ && depth_ != 1;
      ++depth_;
      if (depth_ == 1) expect_key_ = c == '{';
      return;
    case '}':
    case ']':
      end_of_scalar();
      --depth_;
      return;
    case ',':
      end_of_scalar();
      if (depth_ == 1) expect_key_ = true;
      return;
    case ':':
      return;
    default:
      if (is_blank(c)) {
        end_of_scalar();
      } else if (depth_ == 1 && next_is_id_) {
        next_is_id_ = false;
        taking_id_ = true;
        taken_.assign(1, c);
      }
  }
}

void TopLevelId::end_of_string() {
  if (string_is_key_) {
    string_is_key_ = false;
    expect_key_ = false;
    next_is_id_ = !key_too_long_ && key_ == "id";
  } else if (taking_id_) {
    taking_id_ = false;
    id_ = std::move(taken_);
    taken_.clear();
  }
}

// A number ends at a blank, a comma or a closing bracket; true, false and null are no ids.
void TopLevelId::end_of_scalar() {
  if (!taking_id_ || in_string_) return;
  taking_id_ = false;
  if (taken_[0] == '-' || (taken_[0] >= '0' && taken_[0] <= '9')) id_ = std::move(taken_);
  taken_.clear();
}

MessageLines::MessageLines(std::size_t limit, OnLine on_line, OnOversized on_oversized)
    : limit_(limit), on_line_(std::move(on_line)), on_oversized_(std::move(on_oversized)) {}

void MessageLines::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    take_line_part(bytes.substr(0, end), end != std::string_view::npos);
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
  }
}

void MessageLines::finish() {
  if (skipping_) {
    skip({}, true);
  } else if (!pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    on_line_(line);
  }
}

void MessageLines::take_line_part(std::string_view part, bool ends_line) {
  if (skipping_) return skip(part, ends_line);
  if (pending_.size() + part.size() > limit_) {
    // From here on the line is only scanned for its id: what it held so far goes first.
    skipping_ = true;
    skipped_ = 0;
    id_ = TopLevelId();
    std::string held;
    held.swap(pending_);
    skip(held, false);
    return skip(part, ends_line);
  }
  if (!ends_line) {
    pending_.append(part);
  } else if (pending_.empty()) {
    on_line_(part);
  } else {
    pending_.append(part);
    on_line_(pending_);
    pending_.clear();
    if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  }
}

void MessageLines::skip(std::string_view part, bool ends_line) {
  skipped_ += part.size();
  id_.scan(part);
  if (!ends_line) return;
  skipping_ = false;
  on_oversized_(skipped_, id_.id());
}

}  // namespace zolmo::mcp
