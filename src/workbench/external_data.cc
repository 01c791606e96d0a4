#include "workbench/external_data.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "host/text.h"

namespace zolmo::workbench {

namespace {

// Word characters as a word boundary sees them: ASCII letters, digits and "_", and every
// character beyond ASCII that is not white space (letters of other scripts).
// The byte-order mark a file may open with is no letter: a name right after it starts a word.
constexpr char32_t kByteOrderMark = 0xFEFF;

bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return !host::is_space(c) && c != kByteOrderMark;
}

bool is_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// UTF-8 text read the way the patterns read it, one code point at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Whether the character before byte `pos` is a word character (none before the start).
  bool word_before(std::size_t pos) const {
    if (pos == 0) return false;
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    return is_word(host::next_code_point(text_, start));
  }

  // The position after the white space (line breaks included) that starts at `pos`.
  std::size_t skip_spaces(std::size_t pos) const {
    while (pos < text_.size()) {
      std::size_t next = pos;
      if (!host::is_space(host::next_code_point(text_, next))) break;
      pos = next;
    }
    return pos;
  }

  // The position after an identifier starting at `pos`, or `pos` when none starts there.
  std::size_t skip_identifier(std::size_t pos) const {
    if (pos >= text_.size() || !is_identifier_start(text_[pos])) return pos;
    while (pos < text_.size() && is_identifier_char(text_[pos])) ++pos;
    return pos;
  }

  // The position after `word` when the text holds it at `pos`.
  std::optional<std::size_t> literal(std::size_t pos, std::string_view word) const {
    if (text_.substr(pos, word.size()) != word) return std::nullopt;
    return pos + word.size();
  }

  // "= ..." with optional white space around the "=", from `pos`.
  std::optional<std::size_t> assigned_elsewhere(std::size_t pos) const {
    std::optional<std::size_t> after = literal(skip_spaces(pos), "=");
    return after ? literal(skip_spaces(*after), "...") : std::nullopt;
  }

  std::size_t size() const { return text_.size(); }
  char operator[](std::size_t pos) const { return text_[pos]; }

 private:
  std::string_view text_;
};

constexpr std::array<std::string_view, 4> kTypeWords = {"int", "float", "boolean", "set"};

// One declaration "<type> <name>" from `pos`: the name's span, or none.
std::optional<std::pair<std::size_t, std::size_t>> declared_name(const Scanner& text, std::size_t pos) {
  if (text.word_before(pos)) return std::nullopt;
  for (std::string_view word : kTypeWords) {
    std::optional<std::size_t> after = text.literal(pos, word);
    if (!after) continue;
    std::size_t name_start = text.skip_spaces(*after);
    if (name_start == *after) return std::nullopt;  // the type word needs white space after it
    std::size_t name_end = text.skip_identifier(name_start);
    if (name_end == name_start) return std::nullopt;
    return std::make_pair(name_start, name_end);
  }
  return std::nullopt;
}

// The end of "[...] = ..." from `pos`, the brackets on one line: the first closing
// bracket after which the assignment follows.
std::optional<std::size_t> indexed_assignment(const Scanner& text, std::size_t pos) {
  std::optional<std::size_t> inside = text.literal(pos, "[");
  if (!inside) return std::nullopt;
  for (std::size_t i = *inside; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] != ']') continue;
    if (std::optional<std::size_t> end = text.assigned_elsewhere(i + 1)) return end;
  }
  return std::nullopt;
}

// Every declaration the matcher accepts, scanning as a regular expression's search does:
// after a match the scan goes on behind it.
template <class Matcher>
void collect(std::string_view model_text, std::vector<std::string>& names, Matcher assignment_end) {
  Scanner text(model_text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto name = declared_name(text, pos);
    std::optional<std::size_t> end = name ? assignment_end(text, text.skip_spaces(name->second)) : std::nullopt;
    if (!end) {
      ++pos;
      continue;
    }
    std::string found(model_text.substr(name->first, name->second - name->first));
    if (std::find(names.begin(), names.end(), found) == names.end()) names.push_back(found);
    pos = *end;
  }
}

}  // namespace

std::vector<std::string> external_data_names(std::string_view model_text) {
  std::vector<std::string> names;
  collect(model_text, names, [](const Scanner& text, std::size_t pos) { return text.assigned_elsewhere(pos); });
  collect(model_text, names, indexed_assignment);
  return names;
}

bool data_names_value(std::string_view data_text, std::string_view name) {
  Scanner text(data_text);
  for (std::size_t pos = data_text.find(name); pos != std::string_view::npos; pos = data_text.find(name, pos + 1)) {
    if (text.word_before(pos)) continue;
    std::size_t after = text.skip_spaces(pos + name.size());
    if (after < text.size() && (text[after] == '=' || text[after] == '[')) return true;
  }
  return false;
}

std::vector<std::string> missing_external_data(std::string_view model_text, std::string_view data_text) {
  std::vector<std::string> missing;
  for (const std::string& name : external_data_names(model_text)) {
    if (!data_names_value(data_text, name)) missing.push_back(name);
  }
  return missing;
}

}  // namespace zolmo::workbench
