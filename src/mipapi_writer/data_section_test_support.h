// Helpers for the data section's tests: declarations and data written in Python's literal
// notation, a generator over them, and the outcome of a call as text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/errors.h"
#include "host/literal.h"
#include "host/text.h"
#include "mipapi_writer/data_section.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/test_support.h"
#include "support/fault_report.h"

namespace zolmo::mipapi::testing {

inline std::string number(long long v) { return "{'type': 'number', 'value': " + std::to_string(v) + "}"; }
inline std::string name_node(const std::string& name) { return "{'type': 'name', 'value': '" + name + "'}"; }

inline std::string inline_range(const std::string& name, const std::string& start, const std::string& end) {
  return "{'type': 'range_declaration_inline', 'name': '" + name + "', 'start': " + start + ", 'end': " + end + "}";
}
inline std::string inline_range(const std::string& name, long long start, long long end) {
  return inline_range(name, number(start), number(end));
}
inline std::string set_dim(const std::string& set) { return "{'type': 'named_set_dimension', 'name': '" + set + "'}"; }
// A named range dimension carrying its bounds, as the front end writes it.
inline std::string range_dim(const std::string& range, long long start, long long end) {
  return "{'type': 'named_range_dimension', 'name': '" + range + "', 'start': " + number(start) +
         ", 'end': " + number(end) + "}";
}
inline std::string range_index(long long start, long long end) {
  return "{'type': 'range_index', 'start': " + number(start) + ", 'end': " + number(end) + "}";
}
inline std::string param(const std::string& name, const std::string& dims) {
  return "{'type': 'parameter_external_indexed', 'name': '" + name + "', 'dimensions': [" + dims + "]}";
}
inline std::string declaration(const std::string& type, const std::string& name, const std::string& more = "") {
  return "{'type': '" + type + "', 'name': '" + name + "'" + (more.empty() ? "" : ", " + more) + "}";
}

// A generator over these declarations (a Python list literal) and this data (a dict literal).
inline std::unique_ptr<GurobiCodeGenerator> generator(const std::string& declarations, const std::string& data = "{}") {
  return std::make_unique<GurobiCodeGenerator>(
      host::literal_eval("{'declarations': " + declarations + ", 'objective': None, 'constraints': []}"),
      host::literal_eval(data));
}

// A data section over a generator, with its working data built, for calling its routines.
struct Section {
  Section(const std::string& declarations, const std::string& data = "{}")
      : gen(generator(declarations, data)), section(*gen, gen->data_dict) {
    gen->dict_params.emplace();
    section.build_working_data();
  }
  // The script lines written so far, one per line.
  std::string lines() const { return zolmo::testing::joined_lines(gen->gurobi_code_lines); }
  std::unique_ptr<GurobiCodeGenerator> gen;
  DataSection section;
};

// The whole data section of a generator, one script line per line.
inline std::string data_section(GurobiCodeGenerator& gen) {
  gen._generate_data_declarations(gen.data_dict);
  return zolmo::testing::joined_lines(gen.gurobi_code_lines);
}

// "ok" when `call` returns; the SemanticError's message without its repair hint; any other
// error as "<kind>: <text>".
inline std::string outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const SemanticError& e) {
    return e.message().substr(0, e.message().find(" Hint:"));
  } catch (const host::Exception& e) {
    return std::string(e.type_name()) + ": " + e.what();
  }
  return "ok";
}

}  // namespace zolmo::mipapi::testing
