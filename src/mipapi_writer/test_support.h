// Helpers for the solver-API generator's unit tests: model trees and data as JSON text, and
// the lines a generator has written.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/json.h"
#include "host/value.h"
#include "mipapi_writer/mipapi_writer.h"
#include "support/fault_report.h"

namespace zolmo::testing {

// A model tree, node or data dictionary from JSON ("3" stays an int, "3.0" a float).
inline Value json_tree(const std::string& json) { return host::json_loads(json); }

// A model without objective with these declarations and constraints (JSON lists).
inline Value model_tree(const std::string& declarations, const std::string& constraints = "[]") {
  return json_tree(R"({"declarations": )" + declarations + R"(, "objective": null, "constraints": )" + constraints + "}");
}

// A generator over such a model and this data.
inline GurobiCodeGenerator generator_of(const std::string& declarations, const std::string& data = "{}",
                                        const std::string& constraints = "[]") {
  return GurobiCodeGenerator(model_tree(declarations, constraints), json_tree(data));
}

// The lines `write` appends to the generator's script.
inline std::vector<std::string> lines_written(GurobiCodeGenerator& gen, const std::function<void()>& write) {
  const std::size_t before = gen.gurobi_code_lines.size();
  write();
  return {gen.gurobi_code_lines.begin() + static_cast<std::ptrdiff_t>(before), gen.gurobi_code_lines.end()};
}

// The constraints section of the script the front end and this generator make of a model
// text: the lines after "# Constraints", each ending in a line break.
inline std::string constraints_section(const std::string& model) {
  const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "gurobi").code;
  const std::size_t begin = script.find("# Constraints\n");
  const std::size_t end = script.find("\nmodel.optimize()");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    throw std::runtime_error("the script has no constraints section:\n" + script);
  return script.substr(begin + 14, end - begin - 14);
}

// The lines of constraints_section(model), without their line breaks.
inline std::vector<std::string> constraints_section_lines(const std::string& model) {
  const std::string section = constraints_section(model);
  std::vector<std::string> lines;
  for (std::size_t start = 0, stop; (stop = section.find('\n', start)) != std::string::npos; start = stop + 1)
    lines.push_back(section.substr(start, stop - start));
  return lines;
}

inline std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The text of the error that `call` raises as `Error`, or "(no error)".
template <class Error>
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace zolmo::testing
