/*
 * Writes the declarations section of a generated gurobipy script and answers later lookups by
 * declaration name. _generate_declarations walks the list once, in order, and either skips a
 * declaration, handles it in place or passes it to the _decl_ method for its kind, which appends
 * script text through _add_code_line. On the way it fills state shared with the rest of the
 * generator: tuple_types, gurobi_var_map, dict_params and the record of set definitions already
 * written. Bounds reach the script through _range_bound_text, and literal data through host::repr.
 * The lookups at the end go through a cached index of the syntax tree's declaration list.
 */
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
  // Length of the list when the index was built; a different length now means the positions are
  // stale.
  std::size_t length = 0;
  // Holds every position of a repeated name, so a lookup limited to certain kinds can pass over an
  // earlier declaration of another kind.
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
};

namespace {

std::string name_of(const Value& decl) { return host::str(tree::Declaration(decl).name()); }

// A tree that is not a dict, or whose declarations are not a sequence, counts as having none, so
// lookups come back empty instead of failing.
Value declaration_value(const Value& ast) {
  const Value declarations = ast.is_dict() ? tree::ModelTree(ast).declarations() : Value();
  return declarations.is_sequence() ? declarations : Value::list();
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
  // Gurobi gives a variable a lower bound of 0 unless told otherwise, so the free kinds must state
  // minus infinity. Without it an "int" variable could never take a negative value.
  if (is_text(var_type, "int")) return {"vtype=GRB.INTEGER", "lb=-GRB.INFINITY"};
  if (is_text(var_type, "float+")) return {"vtype=GRB.CONTINUOUS", "lb=0"};
  if (is_text(var_type, "float")) return {"vtype=GRB.CONTINUOUS", "lb=-GRB.INFINITY"};
  return {"", ""};
}

// The named-set form matches by prefix: every kind beginning with "int" is integer, and only
// the two non-negative kinds get a zero lower bound.
VariableKind prefix_variable_kind(const Value& var_type) {
  if (is_text(var_type, "boolean")) return {"vtype=GRB.BINARY", ""};
  // Unlike the exact match, an unlisted kind still gets arguments here: it becomes continuous with
  // no lower limit.
  const char* type = starts_with_text(var_type, "int") ? "vtype=GRB.INTEGER" : "vtype=GRB.CONTINUOUS";
  return {type, is_one_of(var_type, {"int+", "float+"}) ? "lb=0" : "lb=-GRB.INFINITY"};
}

// The bound arguments: the kind's, or where the declaration states numbers (`in lo..hi`)
// those numbers, within what the kind allows.
std::vector<std::string> bound_arguments(const GurobiCodeGenerator& gen, const Value& decl, const VariableKind& kind) {
  // The lookup is by name and gives null when no numeric bounds are stated. The kind's own bound
  // then stands alone; for a boolean that is an empty string, which the callers drop.
  const GurobiCodeGenerator::DeclaredBounds* declared = gen._declared_bounds(tree::Declaration(decl).name());
  if (!declared) return {kind.bound_argument};
  const Value var_type = tree::Declaration(decl).var_type();
  const bool non_negative = is_one_of(var_type, {"int+", "float+", "boolean"});
  const bool at_most_one = is_text(var_type, "boolean");
  // The tighter of the stated bound and the kind's own limit wins. For `-3..10`, an "int+"
  // variable gets lb=0 and ub=10, while a plain "int" keeps lb=-3.
  const std::string lower =
      non_negative && declared->lower.as_number() < 0 ? "0" : host::repr(declared->lower);
  // Only a boolean has an upper limit of its own, so `0..5` on a boolean is written as ub=1.
  const std::string upper = at_most_one && declared->upper.as_number() > 1 ? "1" : host::repr(declared->upper);
  return {"lb=" + lower, "ub=" + upper};
}

// "<name> = model.addVar(vtype=..., name='<name>', lb=...)", leaving out what is empty.
std::string scalar_variable_line(const GurobiCodeGenerator& gen, const Value& decl, const VariableKind& kind) {
  const std::string name = name_of(decl);
  std::vector<std::string> arguments;
  if (*kind.type_argument) arguments.emplace_back(kind.type_argument);
  arguments.push_back("name='" + name + "'");
  for (std::string& bound : bound_arguments(gen, decl, kind))
    if (!bound.empty()) arguments.push_back(std::move(bound));
  // An "int+" variable x with no stated bounds becomes "x = model.addVar(vtype=GRB.INTEGER,
  // name='x', lb=0)".
  return name + " = model.addVar(" + joined(arguments, ", ") + ")";
}

// "<name> = _add_vars(model, <keys>, '<name>', vtype=..., lb=...)": one variable per key,
// named as the solver names a family's members, in ASCII.
std::string family_line(const GurobiCodeGenerator& gen, const Value& decl, const std::string& keys,
                        const VariableKind& kind) {
  const std::string name = name_of(decl);
  std::vector<std::string> arguments{"model", keys, "'" + name + "'"};
  // The line names the declaration where two of its members would share one name.
  const Value line = tree::Declaration(decl).lineno();
  // The argument is left out when the declaration carries no whole-number line.
  if (line.is_integral()) arguments.push_back("line=" + host::str(line));
  if (*kind.type_argument) arguments.emplace_back(kind.type_argument);
  for (std::string& bound : bound_arguments(gen, decl, kind))
    if (!bound.empty()) arguments.push_back(std::move(bound));
  return name + " = _add_vars(" + joined(arguments, ", ") + ")";
}

using DeclarationHandler = void (GurobiCodeGenerator::*)(const Value&);

// "_decl_" + the kind's text names each handler; the set kinds are routed before this is asked.
DeclarationHandler declaration_handler(NodeKind kind) {
  // A kind without a case yields null, which _generate_declarations turns into
  // NotImplementedError. A newly supported kind therefore needs a case here or a branch ahead of
  // the call.
  switch (kind) {
    case NodeKind::TupleType:
      return &GurobiCodeGenerator::_decl_tuple_type;
    case NodeKind::Dvar:
      return &GurobiCodeGenerator::_decl_dvar;
    case NodeKind::DvarIndexed:
      return &GurobiCodeGenerator::_decl_dvar_indexed;
    case NodeKind::RangeDeclarationInline:
      return &GurobiCodeGenerator::_decl_range_declaration_inline;
    case NodeKind::RangeDeclarationExternal:
      return &GurobiCodeGenerator::_decl_range_declaration_external;
    case NodeKind::SetDeclaration:
      return &GurobiCodeGenerator::_decl_set_declaration;
    case NodeKind::ParameterInline:
      return &GurobiCodeGenerator::_decl_parameter_inline;
    case NodeKind::ParameterInlineIndexed:
      return &GurobiCodeGenerator::_decl_parameter_inline_indexed;
    case NodeKind::ParameterExternal:
      return &GurobiCodeGenerator::_decl_parameter_external;
    case NodeKind::ParameterExternalIndexed:
      return &GurobiCodeGenerator::_decl_parameter_external_indexed;
    case NodeKind::ParameterExternalExplicit:
      return &GurobiCodeGenerator::_decl_parameter_external_explicit;
    case NodeKind::ParameterExternalExplicitIndexed:
      return &GurobiCodeGenerator::_decl_parameter_external_explicit_indexed;
    default:
      return nullptr;
  }
}

// True only for a variable family over exactly one named set. A family over two sets, or over a
// set and a range, goes to _decl_dvar_indexed, which builds the product of its dimensions.
bool is_named_set_form(const Value& decl) {
  if (!tree::has_kind(decl, NodeKind::DvarIndexed)) return false;
  const Value dims = tree::Declaration(decl).dimensions();
  if (!dims.is_sequence() || dims.items().size() != 1) return false;
  return tree::has_kind(dims.items()[0], NodeKind::NamedSetDimension);
}

}  // namespace

// ---- the declarations section ----

void GurobiCodeGenerator::_generate_declarations(const Value& declarations) {
  _add_code_line("# Decision Variables and Parameters");
  // Starts empty on each run, so tuple types of an earlier model do not linger; _decl_tuple_type
  // fills it again.
  tuple_types = Value::dict();
  host::logging::Logger& logger = mipapi_logger();
  logger.debug("Entering _generate_declarations");
  for (const Value& decl : host::iteration_items(declarations)) {
    // Asked once per declaration, so a stop request is noticed between two declarations and not
    // only after the whole list.
    stop_if_requested(stop);
    const tree::Declaration declaration(decl);
    const Value type = declaration.type();
    const NodeKind kind = declaration.kind();
    // Decision expressions get no line in this section.
    if (kind == NodeKind::Dexpr || kind == NodeKind::DexprIndexed) continue;
    const bool parameter = tree::is_parameter_kind(kind);
    if (parameter) {
      // Flags that no declaration of the tree holds are shown as the record gives them.
      logger.debug([&] {
        return "_generate_declarations: Emitting parameter '" + host::str(declaration.name()) +
               "' type=" + host::str(type) + " inline=" + host::str(decl.get("inline")) +
               " external=" + host::str(decl.get("external"));
      });
    }
    // The set kinds and tuple arrays must be dealt with before declaration_handler is asked: it
    // has no case for them, and its null would raise NotImplementedError.
    if (tree::is_tuple_set_kind(kind)) {
      _decl_set_of_tuples(decl);
      continue;
    }
    if (kind == NodeKind::TupleArray || kind == NodeKind::TupleArrayExternal) continue;
    if (kind == NodeKind::TypedSet || kind == NodeKind::TypedSetExternal) {
      _decl_typed_set(decl);
      continue;
    }
    // Must come before the handler call, because _decl_dvar_indexed also accepts this shape but
    // picks its arguments by exact kind, not by prefix.
    if (is_named_set_form(decl)) {
      const std::string name = name_of(decl);
      // The set's name itself serves as the keys, so the script must have that name bound by the
      // time this line runs.
      const std::string set_name = host::str(tree::Range(declaration.dimensions().items()[0]).name());
      _add_code_line(family_line(*this, decl, set_name, prefix_variable_kind(declaration.var_type())));
      gurobi_var_map[name] = name;
      continue;
    }
    // A name in dict_params has already been written as a dictionary, and a second line would
    // rebind it. _decl_parameter_inline_indexed adds names there during this same loop.
    if (parameter && dict_params && dict_params->count(host::str(declaration.name()))) continue;
    DeclarationHandler handler = declaration_handler(kind);
    if (!handler) {
      throw host::NotImplementedError("Declaration type '" + host::str(type) +
                                      "' is not supported by the Gurobi code generator.");
    }
    (this->*handler)(decl);
  }
  _add_code_line("");
  // Gurobi queues new variables until the model is updated, so this follows the last of them and
  // lets later script code read their attributes.
  _add_code_line("model.update()");
  _add_code_line("");
}

// ---- decision variables ----

void GurobiCodeGenerator::_decl_dvar(const Node& decl) {
  const std::string name = name_of(decl);
  _add_code_line(scalar_variable_line(*this, decl, exact_variable_kind(tree::Declaration(decl).var_type())));
  gurobi_var_map[name] = name;
}

// Turns each dimension into a Python iterable, then hands the combined keys to family_line. The
// dimensions are read with no iterators in scope, so a bound cannot refer to an index of the same
// family.
void GurobiCodeGenerator::_decl_dvar_indexed(const Node& decl) {
  const std::string name = name_of(decl);
  const Value var_type = tree::Declaration(decl).var_type();
  const host::Items dimensions = host::iteration_items(tree::Declaration(decl).dimensions());
  // A family without keys would be written "_add_vars(model, , ...)": no script at all.
  if (dimensions.empty()) throw host::ValueError("Indexed decision variable '" + name + "' has no dimensions.");
  const IteratorMap no_iterators;
  std::vector<std::string> range_args;
  for (const Value& item : dimensions) {
    const tree::Range dim(item);
    const NodeKind kind = dim.kind();
    if (kind == NodeKind::RangeIndex) {
      // Model ranges include their upper end while Python's range() stops short of it, hence the
      // "+ 1": 2..5 becomes "range(2, 5 + 1)".
      const std::string start = _range_bound_text(dim.start(), no_iterators, true);
      const std::string end = _range_bound_text(dim.end(), no_iterators, true);
      range_args.push_back("range(" + start + ", " + end + " + 1)");
    } else if (kind == NodeKind::NamedRangeDimension) {
      // A named range contributes its name as the upper end, matching
      // _decl_range_declaration_inline, which binds the name to that end. The start is 1 unless
      // the dimension carries its own.
      const std::string start = dim.has_start() ? _range_bound_text(dim.start(), no_iterators, true) : "1";
      range_args.push_back("range(" + start + ", " + host::str(dim.name()) + " + 1)");
    } else if (kind == NodeKind::NamedSetDimension) {
      const std::string set_name = host::str(dim.name());
      const Value members = TupleSetHelper::get_tuple_set(dim.name(), ast, data_dict);
      // No members means the reader knows nothing of the set: a definition line would
      // rebind an existing set of that name to an empty list.
      const bool known = !(members.is_sequence() && members.items().empty());
      if (!_emitted_tuple_sets) _emitted_tuple_sets.emplace();
      // The definition is written only for the first family that needs the set, and ahead of that
      // family's line because the script runs top to bottom. Testing `known` first keeps an
      // unknown set from being marked as written.
      if (known && _emitted_tuple_sets->insert(set_name).second) {
        _add_code_line(set_name + " = " + host::repr(members));
      }
      range_args.push_back(set_name);
    } else {
      throw host::ValueError("Unsupported dimension type in declaration for " + name + ": " + host::str(dim.type()));
    }
  }
  // With one dimension the keys are plain values; with two or more, itertools.product yields
  // tuples. Ranges 1..3 and 1..2 give six pairs, from (1, 1) to (3, 2). The script needs itertools
  // imported for this.
  const std::string index =
      range_args.size() >= 2 ? "itertools.product(" + joined(range_args, ", ") + ")" : range_args[0];
  _add_code_line(family_line(*this, decl, index, exact_variable_kind(var_type)));
  gurobi_var_map[name] = name;
}

// ---- parameters ----

void GurobiCodeGenerator::_decl_parameter_inline(const Node& decl) {
  const std::string name = name_of(decl);
  _add_code_line(name + " = " + host::repr(tree::Declaration(decl).value()));
}

// An array over one named set whose members are known is a dictionary keyed by the members
// (a member that is not a tuple is its own key, as every subscript of it reads it), and the
// translator reads it as one; every other array is written as given.
void GurobiCodeGenerator::_decl_parameter_inline_indexed(const Node& decl) {
  const std::string name = name_of(decl);
  const tree::Declaration parameter(decl);
  const Value dims_value = parameter.dimensions();
  const host::Items no_dims;
  const host::Items& dims = dims_value.is_none() ? no_dims : host::iteration_items(dims_value);
  if (dims.size() == 1 && tree::has_kind(dims[0], NodeKind::NamedSetDimension)) {
    const Value set_name = tree::Range(dims[0]).name();
    const Value members = TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
    // An empty or unknown set falls through to the last line of the method, where the value is
    // written as given and the name stays out of dict_params.
    if (members.truthy()) {
      const host::Items& keys = host::iteration_items(members);
      const Value value = parameter.value();
      const host::Items no_values;
      // A missing or empty value counts as zero entries, so it reaches the length check below and
      // is reported as a mismatch.
      const host::Items& values = value.truthy() ? host::iteration_items(value) : no_values;
      if (values.size() != keys.size()) {
        throw SemanticError(Value("Parameter '" + name + "' length " + std::to_string(values.size()) +
                                  " does not match index set '" + host::str(set_name) + "' length " +
                                  std::to_string(keys.size()) + "."));
      }
      Value dict = Value::dict();
      // Values pair with members by position, which the length check above makes possible: members
      // 'a', 'b' with values 3, 5 give {'a': 3, 'b': 5}. The order of the set's members therefore
      // decides which value each key gets.
      for (std::size_t k = 0; k < keys.size(); ++k) dict.as_dict().set(keys[k], values[k]);
      _add_code_line(name + " = " + host::repr(dict));
      if (!dict_params) dict_params.emplace();
      // Recorded only once the dictionary line is written, so the name and the form it has in the
      // script agree.
      dict_params->insert(name);
      return;
    }
  }
  _add_code_line(name + " = " + host::repr(parameter.value()));
}

namespace {

// "<name> = <data literal>", or the kind's SemanticError with the declaration's line.
void write_external_parameter(GurobiCodeGenerator& gen, const Value& decl, const std::string& missing_text) {
  const std::string name = name_of(decl);
  // The model's text holds no value for these parameters, so the data must supply one under the
  // same name; its absence stops generation instead of leaving a name undefined in the script.
  const Value* value = gen.data_dict.as_dict().find(name);
  if (!value) throw SemanticError(Value("Parameter '" + name + "' " + missing_text), tree::Declaration(decl).lineno());
  gen._add_code_line(name + " = " + host::repr(*value));
}

constexpr const char* kImplicitMissing =
    "declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as external if intended.";
constexpr const char* kExplicitMissing = "declared with '= ...' in .mod but not found in .dat file.";

}  // namespace

void GurobiCodeGenerator::_decl_parameter_external(const Node& decl) {
  write_external_parameter(*this, decl, kImplicitMissing);
}

// The data literal is written whole whatever its shape, so indexed and scalar parameters share one
// path.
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
  // This kind takes its members from the data alone, and a missing entry is an error, unlike in
  // _decl_typed_set.
  const Value* value = data_dict.as_dict().find(name);
  if (!value) {
    throw SemanticError(Value("Set '" + name + "' declared in .mod but not found in .dat file."),
                        tree::Declaration(decl).lineno());
  }
  _add_code_line(name + " = " + host::repr(*value));
}

void GurobiCodeGenerator::_decl_typed_set(const Node& decl) {
  const std::string name = name_of(decl);
  Value members = tree::Declaration(decl).value();
  // Members given in the declaration win over the data. An empty value counts as not given, so the
  // data is asked then too.
  if (!members.truthy()) {
    if (const Value* data = data_dict.as_dict().find(name)) members = *data;
  }
  std::string line = name + " = [";
  // With members in neither place the line becomes "name = []" and no error is raised.
  if (!members.is_none()) {
    bool first = true;
    // The list is spelled out member by member, so the script gets a Python list whatever kind of
    // collection held the members: 1 and 2 give "S = [1, 2]".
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
  // The script's name stands for the upper end only, not for a range object: `range Items = 1..5`
  // gives "Items = 5", and a dimension over it is written "range(1, Items + 1)". Code that needs
  // the declared start must go back to the declaration, as _emit_range_from_declaration does.
  _add_code_line(name + " = " + _range_bound_text(tree::Declaration(decl).end(), IteratorMap(), true));
}

// Always raises: a range has to state its bounds in the model, so the data is not consulted.
void GurobiCodeGenerator::_decl_range_declaration_external(const Node& decl) {
  const std::string name = name_of(decl);
  throw SemanticError(Value("Range '" + name +
                            "' declared as external. Ranges must be defined in the model with explicit bounds "
                            "(e.g., range Items = 1..N;)"));
}

void GurobiCodeGenerator::_decl_tuple_type(const Node& decl) {
  const tree::Declaration tuple_type(decl);
  // Lets the method work when it is called without _generate_declarations having created the dict.
  // The type adds no script line; its fields are only kept under its name.
  if (!tuple_types) tuple_types = Value::dict();
  tuple_types->as_dict().set(tuple_type.name(), tuple_type.fields());
}

// A set of tuples gets no line at its declaration. _decl_dvar_indexed writes the members when a
// family first needs them.
void GurobiCodeGenerator::_decl_set_of_tuples(const Node&) {}

// ---- lookups ----

const GurobiCodeGenerator::DeclarationIndex& GurobiCodeGenerator::declaration_index() const {
  // When the tree has no usable list, this is a new empty list on each call, so the index is built
  // again and stays empty.
  const Value declarations = declaration_value(ast);
  const host::Items& list = declarations.items();
  // Reuse depends on the same list object and the same length. Appending a declaration triggers a
  // rebuild, but renaming or swapping an entry in place does not, so the list should not be edited
  // that way once lookups have begun.
  if (_declaration_index && _declaration_index->list.is(declarations) && _declaration_index->length == list.size())
    return *_declaration_index;
  auto index = std::make_shared<DeclarationIndex>();
  index->list = declarations;
  index->length = list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& decl = list[i];
    // Entries that are not dicts, or whose name is not a string, are left out, so no name lookup
    // returns them.
    if (!decl.is_dict()) continue;
    const Value name = tree::Declaration(decl).name();
    if (name.is_str()) index->positions[name.as_str()].push_back(i);
  }
  _declaration_index = std::move(index);
  // The reference stays good only until a later call rebuilds the index, so callers should use it
  // at once and not keep it.
  return *_declaration_index;
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  // The first declaration of the name wins. The vector cannot be empty, since an entry is created
  // only together with its first position.
  return index.list.items()[found->second.front()];
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name,
                                                     std::initializer_list<NodeKind> kinds) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  const host::Items& list = index.list.items();
  // Positions are in list order, so the earliest declaration of a wanted kind is returned; a none
  // value means there is none.
  for (std::size_t position : found->second)
    if (tree::is_any(tree::node_kind(list[position]), kinds)) return list[position];
  return Value();
}

// Gives the name back unchanged when it is declared as a set, since the script refers to the set
// by that same name. An empty result tells the caller that it is something else.
std::optional<std::string> GurobiCodeGenerator::_emit_set_name_if_declared(std::string_view name) const {
  const Value decl = _find_declaration_by_name(
      name, {NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal, NodeKind::SetDeclaration, NodeKind::TypedSet,
             NodeKind::TypedSetExternal});
  if (decl.is_none()) return std::nullopt;
  return std::string(name);
}

std::string GurobiCodeGenerator::_emit_range_from_declaration(std::string_view name,
                                                             const IteratorMap& current_iterators, bool symbolic) {
  // Only ranges with bounds in the model qualify, so a set or parameter of the same name is passed
  // over and, with no such range, SemanticError is raised.
  const Value decl = _find_declaration_by_name(name, {NodeKind::RangeDeclarationInline});
  if (decl.is_none()) throw SemanticError(Value("Range '" + std::string(name) + "' not found in declarations."));
  const std::string start = _range_bound_text(tree::Declaration(decl).start(), current_iterators, symbolic);
  const std::string end = _range_bound_text(tree::Declaration(decl).end(), current_iterators, symbolic);
  return "range(" + start + ", " + end + " + 1)";
}

// `/` divides as floats in the script as in the model, so `n / 2` is 4.0 where range() takes
// only 4: such a bound is written as the whole number the shared evaluator reads, which the
// front end has checked is one. Bounds over names the data does not hold (the script's own
// loops) stay the script's expressions; a fault of a bound the data decide is the model's.
std::string GurobiCodeGenerator::_range_bound_text(const Value& bound, const IteratorMap& current_iterators,
                                                   bool symbolic) {
  // Looks only in the data, so a name bound by a loop in the script remains unknown and its bound
  // stays an expression.
  const range_bound::NameLookup data_names = [this](const std::string& name) -> std::optional<Value> {
    if (const Value* value = data_dict.as_dict().find(Value(name))) return *value;
    return std::nullopt;
  };
  const std::optional<Value> value = range_bound::known_value(bound, data_names);
  // With n = 8 in the data, `n / 2` evaluates to the float 4.0 and is written "4". A known value
  // that is not a float is not substituted: the bound goes through _traverse_expression below,
  // like an unknown one.
  if (value && value->is_float()) return std::to_string(range_bound::integer(bound, data_names));
  return script_text(_traverse_expression(bound, current_iterators, symbolic));
}

// True when the data has an entry of this name; the shape of its value is not looked at.
bool GurobiCodeGenerator::_is_data_array(std::string_view name) const {
  return data_dict.as_dict().contains(std::string(name));
}

}  // namespace zolmo
