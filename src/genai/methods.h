// The table of generative methods: what a person sees and the method module's key. A light
// header of its own, so that the programs which only list the methods need nothing else of
// the package.
#pragma once

#include <array>
#include <string_view>

namespace zolmo::genai {

struct MethodName {
  std::string_view label;  // what a person sees
  std::string_view key;    // the module's name in the package
};

// In the order the command line, the tool servers and the workbench list them.
inline constexpr std::array<MethodName, 7> METHODS = {{
    {"Vortiq", "zolmo_generative"},
    {"Standard", "zolmo_standard"},
    {"Chain of Thought", "zolmo_chain_of_thought"},
    {"Tree of Thoughts", "zolmo_tree_of_thoughts"},
    {"ZAVO", "zolmo_zavo"},
    {"Chain of Experts", "zolmo_chain_of_experts"},
    {"Reflexion", "zolmo_reflexion"},
}};

// The key of the default method, "Vortiq".
inline constexpr std::string_view DEFAULT_METHOD_KEY = METHODS[0].key;

}  // namespace zolmo::genai
