// The check a solve makes before it starts: every name the model declares as external
// data ("= ...") must have a value in the data text. Both sides are read by pattern, not
// parsed, so the check also runs on texts that do not compile yet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolmo::workbench {

// The names of the model's external-data declarations of an int, float, boolean or set,
// scalar ("int n = ...;") or indexed ("float cost[I] = ...;", the index list on one line),
// each once, in the order the scalar ones come and then the indexed ones.
std::vector<std::string> external_data_names(std::string_view model_text);

// Whether `name` (an identifier) starts a word of the data text followed, after optional white space, by
// "=" or "[". Anywhere counts, a comment included.
bool data_names_value(std::string_view data_text, std::string_view name);

// The external-data names of the model that the data text holds no value for.
std::vector<std::string> missing_external_data(std::string_view model_text, std::string_view data_text);

}  // namespace zolmo::workbench
