// Settings both tool servers hold: the defaults of their solver, provider and model
// parameters, and the generative methods as (display label, method module) pairs.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace zolmo::tool_servers {

inline constexpr std::string_view DEFAULT_SOLVER = "highs";
inline constexpr std::string_view DEFAULT_PROVIDER = "openai";
inline constexpr std::string_view DEFAULT_MODEL = "gpt-5";

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> METHODS = {{
    {"Vortiq", "zolmo_generative"},
    {"Standard", "zolmo_standard"},
    {"Chain of Thought", "zolmo_chain_of_thought"},
    {"Tree of Thoughts", "zolmo_tree_of_thoughts"},
    {"ZAVO", "zolmo_zavo"},
    {"Chain of Experts", "zolmo_chain_of_experts"},
    {"Reflexion", "zolmo_reflexion"},
}};

}  // namespace zolmo::tool_servers
