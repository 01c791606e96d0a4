// Helpers for the generator's unit tests: model trees and data written as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "colmatrix_writer/colmatrix_writer.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/value.h"
#include "support/fault_report.h"

namespace zolmo::testing {

// A model tree, node or data dictionary from JSON ("3" stays an int, "3.0" a float).
inline host::Value tree(const std::string& json) { return host::json_loads(json); }

// A generator over a model with these declarations and constraints (JSON lists) and this data.
inline std::unique_ptr<SciPyCSCCodeGenerator> generator_of(const std::string& declarations,
                                                            const std::string& data = "{}",
                                                            const std::string& constraints = "[]") {
  return std::make_unique<SciPyCSCCodeGenerator>(
      tree("{\"declarations\": " + declarations + ", \"constraints\": " + constraints + "}"), tree(data));
}

// Appends a column named `name` to the generator's columns, as the variable builder
// registers one: in var_names and, with its position, in var_indices.
inline void register_column(SciPyCSCCodeGenerator& gen, const std::string& name) {
  gen.var_indices().as_dict().set(host::Value(name), host::Value(static_cast<std::int64_t>(gen.var_names.size())));
  gen.var_names.push_back(host::Value(name));
}

// The whole message of the SemanticError that `call` raises, repair hint included, or
// "(no SemanticError)".
inline std::string full_semantic_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const SemanticError& e) {
    return e.message();
  }
  return "(no SemanticError)";
}

// The same without the repair hint.
inline std::string semantic_message(const std::function<void()>& call) {
  const std::string message = full_semantic_message(call);
  return message.substr(0, message.find(" Hint:"));
}

}  // namespace zolmo::testing
