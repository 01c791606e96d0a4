#include "frontend/suggestions.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "frontend/lexer.h"

namespace zolmo::frontend {

namespace {

std::string normalised(std::string_view word) {
  std::string text;
  for (char c : word) {
    if (c == ' ') continue;
    text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return text;
}

// Edits that turn `a` into `b`: insertions, deletions, substitutions and swaps of two
// neighbouring letters (optimal string alignment).
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::size_t edits_allowed(std::size_t letters) {
  if (letters < 3) return 0;
  if (letters <= 5) return 1;
  return letters <= 8 ? 2 : 3;
}

// The keywords a misspelt word of a model may stand for ("dvar", "minimize", "subject to",
// ...): the language's keywords but those never worth suggesting ("param" is refused, "in"
// too short to be told from a typo).
const std::vector<std::string>& keyword_candidates() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> kept;
    for (std::string& word : model_keywords())
      if (word != "param" && word != "in") kept.push_back(std::move(word));
    return kept;
  }();
  return words;
}

// Words of other tools, or of everyday speech, for which this language has a keyword of its own.
constexpr std::pair<std::string_view, std::string_view> kKeywordsOfOtherTools[] = {
    {"bool", "boolean"},  {"binary", "boolean"},  {"integer", "int"},
    {"max", "maximize"},  {"min", "minimize"},    {"st", "subject to"},
};

std::string suggestion(const std::optional<std::string>& meant) {
  return meant ? " Hint: did you mean '" + *meant + "'?" : "";
}

std::optional<std::string> keyword_meant(std::string_view word, const std::vector<std::string>& names) {
  for (const auto& [other, keyword] : kKeywordsOfOtherTools)
    if (word == other) return std::string(keyword);
  std::vector<std::string> candidates = keyword_candidates();
  candidates.insert(candidates.end(), names.begin(), names.end());
  return nearest_word(word, candidates);
}

}  // namespace

std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string typed = normalised(word);
  const std::size_t allowed = edits_allowed(typed.size());
  std::optional<std::string> best;
  std::size_t best_distance = allowed + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == word) continue;
    // Words far apart in length cannot be close; the table is not worth filling for them.
    const std::string meant = normalised(candidate);
    const std::size_t gap = meant.size() > typed.size() ? meant.size() - typed.size() : typed.size() - meant.size();
    if (gap >= best_distance) continue;
    const std::size_t distance = edit_distance(typed, meant);
    if (distance < best_distance) {
      best_distance = distance;
      best = candidate;
    }
  }
  return best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  return suggestion(nearest_word(word, candidates));
}

std::string did_you_mean_keyword(std::string_view word, const std::vector<std::string>& names) {
  return suggestion(keyword_meant(word, names));
}

bool resembles_keyword(std::string_view word) { return keyword_meant(word, {}).has_value(); }

}  // namespace zolmo::frontend
