#include <string>
#include <string_view>
#include <utility>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/mipapi_writer.h"
#include "support/model_tree.h"

namespace zolmo {

using tree::NodeKind;

std::string script_text(const Value& translation) { return host::str(translation); }

host::logging::Logger& mipapi_logger() { return host::logging::get_logger("zolmo.mipapi_writer"); }

IteratorMap::IteratorMap(std::initializer_list<Binding> bindings) {
  for (const Binding& binding : bindings) set(binding.first, binding.second);
}

const std::string* IteratorMap::find(std::string_view name) const {
  for (const Binding& binding : bindings_)
    if (binding.first == name) return &binding.second;
  return nullptr;
}

void IteratorMap::set(std::string_view name, std::string text) {
  for (Binding& binding : bindings_) {
    if (binding.first == name) {
      binding.second = std::move(text);
      return;
    }
  }
  bindings_.emplace_back(std::string(name), std::move(text));
}

bool IteratorMap::erase(std::string_view name) {
  for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
    if (it->first == name) {
      bindings_.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// Inline parameters of the model join the data under their names; data always wins, and of
// several inline declarations of one name the first does.
void merge_inline_parameters(const Value& ast, host::Dict& data) {
  if (!ast.is_dict() || !tree::ModelTree(ast).has_declarations()) return;
  for (const Value& decl : host::iteration_items(tree::ModelTree(ast).declarations())) {
    if (!tree::has_kind(decl, NodeKind::ParameterInline)) continue;
    const tree::Declaration parameter(decl);
    const Value name = parameter.name();
    if (!data.contains(name)) data.set(name, parameter.value());
  }
}

// A line of the fixed parts of the script, at a level relative to where the part starts.
struct FixedLine {
  int level;
  const char* text;
};

void write_fixed(GurobiCodeGenerator& gen, std::initializer_list<FixedLine> lines) {
  const int base = gen.indent_level;
  for (const FixedLine& line : lines) {
    gen.indent_level = base + line.level;
    gen._add_code_line(line.text);
  }
  gen.indent_level = base;
}

// Run as a program the script makes its own results container; run by a runner it fills the
// one it is given. Names reach the solver through _name, as ASCII.
void write_header(GurobiCodeGenerator& gen) {
  write_fixed(gen, {{0, "import gurobipy as gp"},
                    {0, "from gurobipy import GRB"},
                    {0, "import itertools  # needed for multi-index forall"},
                    {0, "import math  # for math.sqrt and friends"},
                    {0, ""},
                    {0, "try:"},
                    {1, "results_container"},
                    {0, "except NameError:"},
                    {1, "results_container = {}"},
                    {0, ""},
                    {0, "def _safe_get(container, key, default=0):"},
                    {1, "try:"},
                    {2, "return container[key]"},
                    {1, "except Exception:"},
                    {2, "return default"},
                    {0, ""},
                    {0, "def _name(text):"},
                    {1, "# The solver keeps names in ASCII: other characters, control characters (which a"},
                    {1, "# terminal showing a name would obey) and the backslash are escaped, so that"},
                    {1, "# different names stay different (_model_name reads them back)."},
                    {1, "if text.isascii() and text.isprintable() and '\\\\' not in text:"},
                    {2, "return text"},
                    {1, "return text.encode('unicode_escape').decode('ascii')"},
                    {0, ""},
                    {0, "def _model_name(name):"},
                    {1, "return name.encode('ascii').decode('unicode_escape') if '\\\\' in name else name"},
                    {0, ""},
                    {0, "def _key_parts(key):"},
                    {1, "return key if isinstance(key, tuple) else (key,)"},
                    {0, ""},
                    {0, "def _add_vars(model, keys, name, line=None, **attributes):"},
                    {1, "# One variable per key, named name[key] as the solver names the members of a family."},
                    {1, "labels = {key: _name(name + '[' + ','.join(str(part) for part in _key_parts(key)) + ']')"},
                    {1, "          for key in keys}"},
                    {1, "if len(set(labels.values())) < len(labels):"},
                    {2, "_refuse_shared_names(name, labels, line)"},
                    {1, "return {key: model.addVar(name=text, **attributes) for key, text in labels.items()}"},
                    {0, ""},
                    {0, "def _refuse_shared_names(name, labels, line):"},
                    {1, "# Two members that one name stands for would share one entry of the results."},
                    {1, "owners = {}"},
                    {1, "for key, text in labels.items():"},
                    {2, "if text in owners:"},
                    {3, "shown = [name + ''.join('[' + repr(part) + ']' for part in _key_parts(k)) for k in (owners[text], key)]"},
                    {3, "raise ModelError(('' if line is None else 'Line ' + str(line) + ': ') +"},
                    {3, "                 'Unsupported variable names: ' + shown[0] + ' and ' + shown[1] +"},
                    {3, "                 \" would share the name '\" + text + \"'. Hint: rename the set members so that \" +"},
                    {3, "                 \"joining a variable's indices with ',' tells them apart.\")"},
                    {2, "owners[text] = key"},
                    {0, ""}});
  gen._write_refusal_helpers();
}

// A first optimisation that cannot tell infeasible from unbounded is repeated once with dual
// reductions off, so that the status settles on one of the two.
void write_optimization(GurobiCodeGenerator& gen) {
  write_fixed(gen, {{0, "model.optimize()"},
                    {0, "if model.status == GRB.INF_OR_UNBD:"},
                    {1, "model.setParam(GRB.Param.DualReductions, 0)"},
                    {1, "model.optimize()"},
                    {0, ""}});
}

void write_results(GurobiCodeGenerator& gen) {
  write_fixed(gen, {{0, "results = {}"},
                    {0, "if model.status == GRB.OPTIMAL:"},
                    {1, "print('Optimal solution found:')"},
                    {1, "solution = {}"},
                    {1, "for v in model.getVars():"},
                    {2, "name = _model_name(v.VarName)"},
                    // The solver may answer -0.0, which the run and the record show as 0.0.
                    {2, "value = v.X + 0.0"},
                    {2, "# Shown as written, unless a terminal would obey a character of it."},
                    {2, "print(f'{name if name.isprintable() else v.VarName}: {value}')"},
                    {2, "solution[name] = value"},
                    {1, "objective_value = model.ObjVal + 0.0"},
                    {1, "print(f'Objective value: {objective_value}')"},
                    {1, "results['solution'] = solution"},
                    {1, "results['objective_value'] = objective_value"},
                    {1, "results['status'] = 'OPTIMAL'"},
                    {1, "stats = {}"},
                    {1, "try:"},
                    {2, "stats['MIPGap'] = model.MIPGap"},
                    {1, "except gp.GurobiError:"},
                    {2, "stats['MIPGap'] = None"},
                    {1, "stats['Runtime'] = model.Runtime"},
                    {1, "stats['NodeCount'] = model.NodeCount"},
                    {1, "stats['IterCount'] = model.IterCount"},
                    {1, "results['stats'] = stats"},
                    {0, "elif model.status == GRB.INF_OR_UNBD:"},
                    {1, "print('Model is infeasible or unbounded')"},
                    {1, "results['status'] = 'INF_OR_UNBD'"},
                    {0, "elif model.status == GRB.INFEASIBLE:"},
                    {1, "print('Model is infeasible')"},
                    {1, "results['status'] = 'INFEASIBLE'"},
                    {0, "elif model.status == GRB.UNBOUNDED:"},
                    {1, "print('Model is unbounded')"},
                    {1, "results['status'] = 'UNBOUNDED'"},
                    {0, "else:"},
                    {1, "print(f'Optimization ended with status {model.status}')"},
                    {1, "results['status'] = f'OPTIMIZATION_STATUS_{model.status}'"}});
  // A default big-M may cut off the optimum, a statement over data may fail: a caller that
  // reads only the record is told. A statement in a loop fails once in the warnings.
  host::Items texts;
  for (const std::string& warning : gen.warnings) texts.emplace_back(warning);
  const std::string written = host::repr(Value::list(std::move(texts)));
  if (gen._tests_data_statements) {
    const std::string given = gen.warnings.empty() ? "" : written + " + ";
    gen._add_code_line("_warnings = " + given + "list(dict.fromkeys(_never_held))");
    write_fixed(gen, {{0, "if _warnings:"}, {1, "results['warnings'] = _warnings"}});
  } else if (!gen.warnings.empty()) {
    gen._add_code_line("results['warnings'] = " + written);
  }
  gen._add_code_line("results_container['gurobi_output'] = results");
}

std::string joined(const std::vector<std::string>& lines) {
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

// A neighbour that keeps a bare true/false from being a literal: a word character (any
// non-ASCII byte counts, as only string literals hold such text), a quote or a backslash.
bool blocks_literal(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '"' || c == '\'' || c == '\\';
}

// The data section writes JSON text, whose true and false become the script's True and
// False here. Words inside string literals are user data (set members, labels, texts) and
// stay as written; a literal ends at its closing quote or at the end of its line.
std::string with_script_booleans(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      out += c;
      if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
        out += text[++i];
      } else if (c == quote || c == '\n') {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    const bool after_boundary = i == 0 || !blocks_literal(text[i - 1]);
    std::string_view rest(text.data() + i, text.size() - i);
    const char* replacement = nullptr;
    std::size_t length = 0;
    if (after_boundary && rest.starts_with("true")) {
      replacement = "True";
      length = 4;
    } else if (after_boundary && rest.starts_with("false")) {
      replacement = "False";
      length = 5;
    }
    if (replacement && (i + length == text.size() || !blocks_literal(text[i + length]))) {
      out += replacement;
      i += length - 1;
      continue;
    }
    out += c;
  }
  return out;
}

using ConstraintHandler = void (GurobiCodeGenerator::*)(const Value&, const std::string&, const IteratorMap&);

// The statement kinds this build writes; "_constraint_" + the kind's text names each handler.
ConstraintHandler constraint_handler(NodeKind kind) {
  switch (kind) {
    case NodeKind::Constraint:
      return &GurobiCodeGenerator::_constraint_constraint;
    case NodeKind::ForallConstraint:
      return &GurobiCodeGenerator::_constraint_forall_constraint;
    case NodeKind::ImplicationConstraint:
      return &GurobiCodeGenerator::_constraint_implication_constraint;
    default:
      return nullptr;
  }
}

}  // namespace

GurobiCodeGenerator::GurobiCodeGenerator(Value ast_, Value data_dict_)
    : ast(std::move(ast_)), data_dict(data_dict_.is_none() ? Value::dict() : data_dict_.as_dict().copy()) {
  merge_inline_parameters(ast, data_dict.as_dict());
  _add_code_line = [this](const std::string& line) { _add_code_line_impl(line); };
}

void GurobiCodeGenerator::_add_code_line_impl(const std::string& line) {
  std::string indented(static_cast<std::size_t>(indent_level) * 4, ' ');
  indented += line;
  gurobi_code_lines.push_back(std::move(indented));
}

void GurobiCodeGenerator::_add_code_lines(const std::string& lines) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = lines.find('\n', start);
    _add_code_line(lines.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

std::string GurobiCodeGenerator::generate_code() {
  write_header(*this);
  _generate_data_declarations(data_dict);
  stop_if_requested(stop);
  _add_code_line("model = gp.Model('OPLModel')");
  _add_code_line("");
  const tree::ModelTree model(ast);
  _generate_declarations(model.declarations());
  // Collected before the objective is written, so that a comparison in the objective sizes
  // its big-M from them too, not from a default that may be far too large for its sides.
  const Value constraints = model.has_constraints() ? model.constraints() : Value::list();
  _collect_variable_bounds(constraints);
  _infer_implied_bounds(constraints);
  _check_coefficients(constraints, model.objective());
  stop_if_requested(stop);
  _generate_objective(model.objective());
  _generate_constraints(model.constraints());
  write_optimization(*this);
  write_results(*this);
  return with_script_booleans(joined(gurobi_code_lines));
}

void GurobiCodeGenerator::_generate_objective(const Value& objective) {
  if (objective.is_none()) {
    _add_code_line("model.setObjective(0, GRB.MINIMIZE)");
    _add_code_line("");
    return;
  }
  const tree::Objective record(objective);
  const char* sense = record.kind() == NodeKind::Maximize ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
  mipapi::AttributeScope line_scope(_current_line);
  _current_line = record.lineno();
  _write_guarded(objective, [&] {
    const std::string expression = script_text(_traverse_expression(record.expression(), IteratorMap()));
    _add_code_line("model.setObjective(" + expression + ", " + sense + ")");
  });
  _add_code_line("");
}

void GurobiCodeGenerator::_generate_constraints(const Value& constraints) {
  _add_code_line("# Constraints");
  const std::size_t first_statement = gurobi_code_lines.size();
  std::size_t position = 0;
  for (const Value& statement : host::iteration_items(constraints)) {
    // Declared bounds are the variables' own bounds already; the names of the statements
    // after them stay as their positions give them.
    stop_if_requested(stop);
    if (!_is_declared_bound_statement(position)) {
      _generate_single_constraint(statement, "c" + std::to_string(position), IteratorMap());
    }
    ++position;
  }
  // The warnings of statements over data that fail, collected as the script runs.
  if (_tests_data_statements) {
    gurobi_code_lines.insert(gurobi_code_lines.begin() + static_cast<std::ptrdiff_t>(first_statement),
                             "_never_held = []");
  }
  _add_code_line("");
}

void GurobiCodeGenerator::_generate_single_constraint(const Node& constraint_node,
                                                      const std::string& constr_name_prefix,
                                                      const IteratorMap& current_iterators) {
  mipapi::AttributeScope label_scope(_active_label_name_expr);
  mipapi::AttributeScope line_scope(_current_line);
  const tree::Statement statement(constraint_node);
  if (constraint_node.is_dict() && statement.has_lineno()) _current_line = statement.lineno();
  const bool label_active = _active_label_name_expr && !_active_label_name_expr->empty();
  if (constraint_node.is_dict() && !label_active && statement.has_label())
    _active_label_name_expr = host::repr(statement.label());
  ConstraintHandler handler = constraint_handler(statement.kind());
  if (!handler) {
    throw host::NotImplementedError("Constraint type '" + host::str(statement.type()) +
                                    "' is not supported by the Gurobi code generator.");
  }
  _write_guarded(constraint_node, [&] { (this->*handler)(constraint_node, constr_name_prefix, current_iterators); });
}

}  // namespace zolmo
