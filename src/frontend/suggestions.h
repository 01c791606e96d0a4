// "Did you mean ...?": the word a misspelt keyword or name most likely meant, so that a typo
// is answered with the word rather than with advice about constructs the user never wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::frontend {

// The candidate closest to `word` in edit distance (letters compared without case, spaces
// ignored, a swap of two neighbours one edit), when it is close enough to be the word meant:
// one edit for words of 3 to 5 letters, two up to 8, three beyond; never for shorter words
// unless only the case differs. The first of equally close candidates wins.
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates);

// " Hint: did you mean 'X'?" for the nearest candidate, or "" when none is close.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

// " Hint: did you mean 'X'?" for the keyword a word of a model stands for, or "" for none:
// this language's spelling of another tool's word (`bool`, `integer`, `max`, `st`), else the
// keyword or the name of `names` nearest to it.
std::string did_you_mean_keyword(std::string_view word, const std::vector<std::string>& names = {});
// Whether did_you_mean_keyword has a keyword for the word.
bool resembles_keyword(std::string_view word);

}  // namespace zolmo::frontend
