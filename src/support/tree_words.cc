/*
 * Gathers the distinct words of a record's texts in two stages: collect walks the values
 * recursively and appends words as they are met, repeats included, then tree_words sorts them and
 * drops the repeats. has_word searches by halves, so it depends on that sorted order.
 */
#include "support/tree_words.h"

#include <algorithm>

namespace zolmo {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A run of digits counts as a word too: "a_1[i+1]" adds "a_1", "i" and "1".
void add_words(const std::string& text, std::vector<std::string>& words) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_word_char(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_word_char(text[end])) ++end;
    words.emplace_back(text, at, end - at);
    at = end;
  }
}

void collect(const host::Value& node, const KnownWords& known, bool top, std::vector<std::string>& words) {
  switch (node.kind()) {
    case host::Kind::Str:
      add_words(node.as_str(), words);
      return;
    case host::Kind::List:
    case host::Kind::Tuple:
      for (const host::Value& item : node.items()) collect(item, known, false, words);
      return;
    case host::Kind::Dict:
      // Only the node given to tree_words is top, so it is walked even if `known` would answer for
      // it. An empty std::function throws when called, hence the test of `known`.
      if (!top && known) {
        if (const std::vector<std::string>* inner = known(node)) {
          words.insert(words.end(), inner->begin(), inner->end());
          return;
        }
      }
      for (const host::Dict::Entry& entry : node.as_dict()) collect(entry.value, known, false, words);
      return;
    default:
      return;
  }
}

}  // namespace

std::vector<std::string> tree_words(const host::Value& node, const KnownWords& known) {
  std::vector<std::string> words;
  collect(node, known, true, words);
  std::sort(words.begin(), words.end());
  // std::unique drops only neighbouring equals, so the sort must come first.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::binary_search(words.begin(), words.end(), word, std::less<>());
}

}  // namespace zolmo
