// Settings both tool servers hold: the defaults of their solver, provider and model
// parameters, and the generative methods as (display label, method module) pairs.
#pragma once

#include <string_view>

#include "genai/methods.h"

namespace zolmo::tool_servers {

inline constexpr std::string_view DEFAULT_SOLVER = "highs";
inline constexpr std::string_view DEFAULT_PROVIDER = "openai";
inline constexpr std::string_view DEFAULT_MODEL = "gpt-5";

using genai::METHODS;

}  // namespace zolmo::tool_servers
