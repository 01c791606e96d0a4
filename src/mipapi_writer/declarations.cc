#include <string>
#include <unordered_map>
#include <vector>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/fault_report.h"
#include "support/range_bound.h"
#include "support/record_pool.h"

namespace zolmo {

using namespace mipapi;

// Positions of the declarations of each name, in list order, over one declaration list (held,
// so that no other list can take its place unnoticed).
struct GurobiCodeGenerator::DeclarationIndex {
  Value list;
  std::size_t length = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
};

namespace {

Value declaration_value(const Value& ast) {
  const Value* declarations = ast.is_dict() ? ast.find("declarations") : nullptr;
  return declarations && declarations->is_sequence() ? *declarations : Value::list();
}


// The solver type and bound arguments of a decision variable, matched exactly on the five
// declared kinds; any other kind gets neither.
struct VariableKind {
  const char* type_argument;   // "vtype=GRB.X" or empty
  const char* bound_argument;  // "lb=..." or empty
};

VariableKind exact_variable_kind(const Value& var_type) {
  if (is_text(var_type, "boolean")) return {"vtype=GRB.BINARY", ""};
  if (is_text(var_type, "int+")) return {"vtype=GRB.INTEGER", "lb=0"};
  if (is_text(var_type, "int")) return {"vtype=GRB.INTEGER", "lb=-GRB.INFINITY"};
  if (is_text(var_type, "float+")) return {"vtype=GRB.CONTINUOUS", "lb=0"};
  if (is_text(var_type, "float")) return {"vtype=GRB.CONTINUOUS", "lb=-GRB.INFINITY"};
  return {"", ""};
}

// The named-set form matches by prefix: every kind beginning with "int" is integer, and only
// the two non-negative kinds get a zero lower bound.
VariableKind prefix_variable_kind(const Value& var_type) {
  if (is_text(var_type, "boolean")) return {"vtype=GRB.BINARY", ""};
  const char* type = starts_with_text(var_type, "int") ? "vtype=GRB.INTEGER" : "vtype=GRB.CONTINUOUS";
  return {type, is_one_of(var_type, {"int+", "float+"}) ? "lb=0" : "lb=-GRB.INFINITY"};
}

// The bound arguments: the kind's, or where the declaration states numbers (`in lo..hi`)
// those numbers, within what the kind allows.
std::vector<std::string> bound_arguments(const GurobiCodeGenerator& gen, const Value& decl, const VariableKind& kind) {
  const GurobiCodeGenerator::DeclaredBounds* declared = gen._declared_bounds(decl.get("name"));
  if (!declared) return {kind.bound_argument};
  const Value var_type = decl.get("var_type");
  const bool non_negative = is_one_of(var_type, {"int+", "float+", "boolean"});
  const bool at_most_one = is_text(var_type, "boolean");
  const std::string lower =
      non_negative && declared->lower.as_number() < 0 ? "0" : host::repr(declared->lower);
  const std::string upper = at_most_one && declared->upper.as_number() > 1 ? "1" : host::repr(declared->upper);
  return {"lb=" + lower, "ub=" + upper};
}

// "<name> = model.addVar(vtype=..., name='<name>', lb=...)", leaving out what is empty.
std::string scalar_variable_line(const GurobiCodeGenerator& gen, const Value& decl, const VariableKind& kind) {
  const std::string name = host::str(decl.at("name"));
  std::vector<std::string> arguments;
  if (*kind.type_argument) arguments.emplace_back(kind.type_argument);
  arguments.push_back("name='" + name + "'");
  for (std::string& bound : bound_arguments(gen, decl, kind))
    if (!bound.empty()) arguments.push_back(std::move(bound));
  return name + " = model.addVar(" + joined(arguments, ", ") + ")";
}

// "<name> = _add_vars(model, <keys>, '<name>', vtype=..., lb=...)": one variable per key,
// named as the solver names a family's members, in ASCII.
std::string family_line(const GurobiCodeGenerator& gen, const Value& decl, const std::string& keys,
                        const VariableKind& kind) {
  const std::string name = host::str(decl.at("name"));
  std::vector<std::string> arguments{"model", keys, "'" + name + "'"};
  // The line names the declaration where two of its members would share one name.
  if (decl.get("lineno").is_integral()) arguments.push_back("line=" + host::str(decl.get("lineno")));
  if (*kind.type_argument) arguments.emplace_back(kind.type_argument);
  for (std::string& bound : bound_arguments(gen, decl, kind))
    if (!bound.empty()) arguments.push_back(std::move(bound));
  return name + " = _add_vars(" + joined(arguments, ", ") + ")";
}

using DeclarationHandler = void (GurobiCodeGenerator::*)(const Value&);

struct DeclarationKind {
  std::string_view type;
  DeclarationHandler handler;
};

// "_decl_" + type names each handler; the set kinds are routed before this table is asked.
constexpr DeclarationKind kDeclarationKinds[] = {
    {"tuple_type", &GurobiCodeGenerator::_decl_tuple_type},
    {"dvar", &GurobiCodeGenerator::_decl_dvar},
    {"dvar_indexed", &GurobiCodeGenerator::_decl_dvar_indexed},
    {"range_declaration_inline", &GurobiCodeGenerator::_decl_range_declaration_inline},
    {"range_declaration_external", &GurobiCodeGenerator::_decl_range_declaration_external},
    {"set_declaration", &GurobiCodeGenerator::_decl_set_declaration},
    {"parameter_inline", &GurobiCodeGenerator::_decl_parameter_inline},
    {"parameter_inline_indexed", &GurobiCodeGenerator::_decl_parameter_inline_indexed},
    {"parameter_external", &GurobiCodeGenerator::_decl_parameter_external},
    {"parameter_external_indexed", &GurobiCodeGenerator::_decl_parameter_external_indexed},
    {"parameter_external_explicit", &GurobiCodeGenerator::_decl_parameter_external_explicit},
    {"parameter_external_explicit_indexed", &GurobiCodeGenerator::_decl_parameter_external_explicit_indexed},
};

DeclarationHandler declaration_handler(const Value& type) {
  if (!type.is_str()) return nullptr;
  for (const DeclarationKind& kind : kDeclarationKinds)
    if (kind.type == type.as_str()) return kind.handler;
  return nullptr;
}

bool is_named_set_form(const Value& decl) {
  if (!is_text(decl.get("type"), "dvar_indexed")) return false;
  const Value dims = decl.get("dimensions");
  if (!dims.is_sequence() || dims.items().size() != 1) return false;
  const Value& dim = dims.items()[0];
  return dim.is_dict() && is_text(dim.get("type"), "named_set_dimension");
}

std::string name_of(const Value& decl) { return host::str(decl.at("name")); }

}  // namespace

// ---- the declarations section ----

void GurobiCodeGenerator::_generate_declarations(const Value& declarations) {
  _add_code_line("# Decision Variables and Parameters");
  tuple_types = Value::dict();
  host::logging::Logger& logger = mipapi_logger();
  logger.debug("Entering _generate_declarations");
  for (const Value& decl : host::iteration_items(declarations)) {
    stop_if_requested(stop);
    const Value type = decl.get("type");
    if (is_one_of(type, {"dexpr", "dexpr_indexed"})) continue;
    const bool parameter = starts_with_text(type, "parameter_");
    if (parameter) {
      logger.debug([&] {
        return "_generate_declarations: Emitting parameter '" + host::str(decl.get("name")) +
               "' type=" + host::str(type) + " inline=" + host::str(decl.get("inline")) +
               " external=" + host::str(decl.get("external"));
      });
    }
    if (is_one_of(type, {"set_of_tuples", "set_of_tuples_external"})) {
      _decl_set_of_tuples(decl);
      continue;
    }
    if (is_one_of(type, {"tuple_array", "tuple_array_external"})) continue;
    if (is_one_of(type, {"typed_set", "typed_set_external"})) {
      _decl_typed_set(decl);
      continue;
    }
    if (is_named_set_form(decl)) {
      const std::string name = name_of(decl);
      const std::string set_name = host::str(decl.at("dimensions").items()[0].at("name"));
      _add_code_line(family_line(*this, decl, set_name, prefix_variable_kind(decl.at("var_type"))));
      gurobi_var_map[name] = name;
      continue;
    }
    if (parameter && dict_params && dict_params->count(host::str(decl.get("name")))) continue;
    DeclarationHandler handler = declaration_handler(type);
    if (!handler) {
      throw host::NotImplementedError("Declaration type '" + host::str(type) +
                                      "' is not supported by the Gurobi code generator.");
    }
    (this->*handler)(decl);
  }
  _add_code_line("");
  _add_code_line("model.update()");
  _add_code_line("");
}

// ---- decision variables ----

void GurobiCodeGenerator::_decl_dvar(const Node& decl) {
  const std::string name = name_of(decl);
  _add_code_line(scalar_variable_line(*this, decl, exact_variable_kind(decl.at("var_type"))));
  gurobi_var_map[name] = name;
}

void GurobiCodeGenerator::_decl_dvar_indexed(const Node& decl) {
  const std::string name = name_of(decl);
  const Value& var_type = decl.at("var_type");
  const host::Items& dimensions = host::iteration_items(decl.at("dimensions"));
  // A family without keys would be written "_add_vars(model, , ...)": no script at all.
  if (dimensions.empty()) throw host::ValueError("Indexed decision variable '" + name + "' has no dimensions.");
  const IteratorMap no_iterators;
  std::vector<std::string> range_args;
  for (const Value& dim : dimensions) {
    const Value dim_type = dim.at("type");
    if (is_text(dim_type, "range_index")) {
      const std::string start = _range_bound_text(dim.at("start"), no_iterators, true);
      const std::string end = _range_bound_text(dim.at("end"), no_iterators, true);
      range_args.push_back("range(" + start + ", " + end + " + 1)");
    } else if (is_text(dim_type, "named_range_dimension")) {
      const Value* start_node = dim.find("start");
      const std::string start = start_node ? _range_bound_text(*start_node, no_iterators, true) : "1";
      range_args.push_back("range(" + start + ", " + host::str(dim.at("name")) + " + 1)");
    } else if (is_text(dim_type, "named_set_dimension")) {
      const std::string set_name = host::str(dim.at("name"));
      const Value members = TupleSetHelper::get_tuple_set(dim.at("name"), ast, data_dict);
      // No members means the reader knows nothing of the set: a definition line would
      // rebind an existing set of that name to an empty list.
      const bool known = !(members.is_sequence() && members.items().empty());
      if (!_emitted_tuple_sets) _emitted_tuple_sets.emplace();
      if (known && _emitted_tuple_sets->insert(set_name).second) {
        _add_code_line(set_name + " = " + host::repr(members));
      }
      range_args.push_back(set_name);
    } else {
      throw host::ValueError("Unsupported dimension type in declaration for " + name + ": " + host::str(dim_type));
    }
  }
  const std::string index =
      range_args.size() >= 2 ? "itertools.product(" + joined(range_args, ", ") + ")" : range_args[0];
  _add_code_line(family_line(*this, decl, index, exact_variable_kind(var_type)));
  gurobi_var_map[name] = name;
}

// ---- parameters ----

void GurobiCodeGenerator::_decl_parameter_inline(const Node& decl) {
  const std::string name = name_of(decl);
  _add_code_line(name + " = " + host::repr(decl.at("value")));
}

// An array over one named set whose members are known is a dictionary keyed by the members
// (a member that is not a tuple is its own key, as every subscript of it reads it), and the
// translator reads it as one; every other array is written as given.
void GurobiCodeGenerator::_decl_parameter_inline_indexed(const Node& decl) {
  const std::string name = name_of(decl);
  const Value dims_value = decl.get("dimensions");
  const host::Items no_dims;
  const host::Items& dims = dims_value.is_none() ? no_dims : host::iteration_items(dims_value);
  if (dims.size() == 1 && is_text(dims[0].at("type"), "named_set_dimension")) {
    const Value& set_name = dims[0].at("name");
    const Value members = TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
    if (members.truthy()) {
      const host::Items& keys = host::iteration_items(members);
      const Value value = decl.get("value");
      const host::Items no_values;
      const host::Items& values = value.truthy() ? host::iteration_items(value) : no_values;
      if (values.size() != keys.size()) {
        throw SemanticError(Value("Parameter '" + name + "' length " + std::to_string(values.size()) +
                                  " does not match index set '" + host::str(set_name) + "' length " +
                                  std::to_string(keys.size()) + "."));
      }
      Value dict = Value::dict();
      for (std::size_t k = 0; k < keys.size(); ++k) dict.as_dict().set(keys[k], values[k]);
      _add_code_line(name + " = " + host::repr(dict));
      if (!dict_params) dict_params.emplace();
      dict_params->insert(name);
      return;
    }
  }
  _add_code_line(name + " = " + host::repr(decl.at("value")));
}

namespace {

// "<name> = <data literal>", or the kind's SemanticError with the declaration's line.
void write_external_parameter(GurobiCodeGenerator& gen, const Value& decl, const std::string& missing_text) {
  const std::string name = name_of(decl);
  const Value* value = gen.data_dict.as_dict().find(name);
  if (!value) throw SemanticError(Value("Parameter '" + name + "' " + missing_text), decl.get("lineno"));
  gen._add_code_line(name + " = " + host::repr(*value));
}

constexpr const char* kImplicitMissing =
    "declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as external if intended.";
constexpr const char* kExplicitMissing = "declared with '= ...' in .mod but not found in .dat file.";

}  // namespace

void GurobiCodeGenerator::_decl_parameter_external(const Node& decl) {
  write_external_parameter(*this, decl, kImplicitMissing);
}

void GurobiCodeGenerator::_decl_parameter_external_indexed(const Node& decl) { _decl_parameter_external(decl); }

void GurobiCodeGenerator::_decl_parameter_external_explicit(const Node& decl) {
  write_external_parameter(*this, decl, kExplicitMissing);
}

void GurobiCodeGenerator::_decl_parameter_external_explicit_indexed(const Node& decl) {
  _decl_parameter_external_explicit(decl);
}

// ---- sets, ranges and tuple types ----

void GurobiCodeGenerator::_decl_set_declaration(const Node& decl) {
  const std::string name = name_of(decl);
  const Value* value = data_dict.as_dict().find(name);
  if (!value) {
    throw SemanticError(Value("Set '" + name + "' declared in .mod but not found in .dat file."), decl.get("lineno"));
  }
  _add_code_line(name + " = " + host::repr(*value));
}

void GurobiCodeGenerator::_decl_typed_set(const Node& decl) {
  const std::string name = name_of(decl);
  Value members = decl.get("value");
  if (!members.truthy()) {
    if (const Value* data = data_dict.as_dict().find(name)) members = *data;
  }
  std::string line = name + " = [";
  if (!members.is_none()) {
    bool first = true;
    for (const Value& member : host::iteration_items(members)) {
      if (!first) line += ", ";
      first = false;
      host::append_repr(line, member);
    }
  }
  _add_code_line(line + "]");
}

void GurobiCodeGenerator::_decl_range_declaration_inline(const Node& decl) {
  const std::string name = name_of(decl);
  _add_code_line(name + " = " + _range_bound_text(decl.at("end"), IteratorMap(), true));
}

void GurobiCodeGenerator::_decl_range_declaration_external(const Node& decl) {
  const std::string name = name_of(decl);
  throw SemanticError(Value("Range '" + name +
                            "' declared as external. Ranges must be defined in the model with explicit bounds "
                            "(e.g., range Items = 1..N;)"));
}

void GurobiCodeGenerator::_decl_tuple_type(const Node& decl) {
  const Value& fields = decl.at("fields");
  const Value& name = decl.at("name");
  if (!tuple_types) tuple_types = Value::dict();
  tuple_types->as_dict().set(name, fields);
}

void GurobiCodeGenerator::_decl_set_of_tuples(const Node&) {}

// ---- lookups ----

const GurobiCodeGenerator::DeclarationIndex& GurobiCodeGenerator::declaration_index() const {
  const Value declarations = declaration_value(ast);
  const host::Items& list = declarations.items();
  if (_declaration_index && _declaration_index->list.is(declarations) && _declaration_index->length == list.size())
    return *_declaration_index;
  auto index = std::make_shared<DeclarationIndex>();
  index->list = declarations;
  index->length = list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& decl = list[i];
    if (!decl.is_dict()) continue;
    const Value* name = decl.find("name");
    if (name && name->is_str()) index->positions[name->as_str()].push_back(i);
  }
  _declaration_index = std::move(index);
  return *_declaration_index;
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  return index.list.items()[found->second.front()];
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name,
                                                     std::initializer_list<std::string_view> types) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  const host::Items& list = index.list.items();
  for (std::size_t position : found->second) {
    const Value type = list[position].get("type");
    if (!type.is_str()) continue;
    for (std::string_view wanted : types)
      if (type.as_str() == wanted) return list[position];
  }
  return Value();
}

std::optional<std::string> GurobiCodeGenerator::_emit_set_name_if_declared(std::string_view name) const {
  const Value decl = _find_declaration_by_name(
      name, {"set_of_tuples", "set_of_tuples_external", "set_declaration", "typed_set", "typed_set_external"});
  if (decl.is_none()) return std::nullopt;
  return std::string(name);
}

std::string GurobiCodeGenerator::_emit_range_from_declaration(std::string_view name,
                                                             const IteratorMap& current_iterators, bool symbolic) {
  const Value decl = _find_declaration_by_name(name, {"range_declaration_inline"});
  if (decl.is_none()) throw SemanticError(Value("Range '" + std::string(name) + "' not found in declarations."));
  const std::string start = _range_bound_text(decl.at("start"), current_iterators, symbolic);
  const std::string end = _range_bound_text(decl.at("end"), current_iterators, symbolic);
  return "range(" + start + ", " + end + " + 1)";
}

// `/` divides as floats in the script as in the model, so `n / 2` is 4.0 where range() takes
// only 4: such a bound is written as the whole number the shared evaluator reads, which the
// front end has checked is one. Bounds over names the data does not hold (the script's own
// loops) stay the script's expressions; a fault of a bound the data decide is the model's.
std::string GurobiCodeGenerator::_range_bound_text(const Value& bound, const IteratorMap& current_iterators,
                                                   bool symbolic) {
  const range_bound::NameLookup data_names = [this](const std::string& name) -> std::optional<Value> {
    if (const Value* value = data_dict.as_dict().find(Value(name))) return *value;
    return std::nullopt;
  };
  const std::optional<Value> value = range_bound::known_value(bound, data_names);
  if (value && value->is_float()) return std::to_string(range_bound::integer(bound, data_names));
  return script_text(_traverse_expression(bound, current_iterators, symbolic));
}

bool GurobiCodeGenerator::_is_data_array(std::string_view name) const {
  return data_dict.as_dict().contains(std::string(name));
}

}  // namespace zolmo
