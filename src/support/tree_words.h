// The words of a model tree's texts: every name the tree may read, for the caches and
// estimates that must know which loop iterators an expression depends on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace zolmo {

// Gives the words of a record already known (a subtree met before), or nullptr.
using KnownWords = std::function<const std::vector<std::string>*(const host::Value& record)>;

// The words of the texts of `node` at any depth (values, never keys), each text split at
// every character that is no letter, digit or underscore, so that an index written as text
// ("i+1") gives its names too; sorted, each once. A record inside `node` for which `known`
// answers gives those words instead of being walked.
std::vector<std::string> tree_words(const host::Value& node, const KnownWords& known = {});

// Whether the sorted `words` hold `word`.
bool has_word(const std::vector<std::string>& words, std::string_view word);

}  // namespace zolmo
