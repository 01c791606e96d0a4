// zolmo-compile-tools: the tool server "Zolmo MCP" on standard input and output, as an MCP
// client application starts it.
#include <cstdio>
#include <exception>

#include "runner/python_child.h"
#include "tool_servers/compile_tools.h"

int main() {
  // Solves take an interpreter started ahead, NumPy and SciPy already imported.
  zolmo::runner::keep_interpreter_warm();
  try {
    zolmo::_compile_tools::mcp().run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zolmo-compile-tools: %s\n", e.what());
    return 1;
  }
}
