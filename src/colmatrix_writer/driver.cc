#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/expression_evaluator.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/solver_numbers.h"
#include "support/solution_loop.h"

namespace zolmo {

namespace logging = host::logging;

namespace {

constexpr const char* kLogFormat = "[%(levelname)s] %(name)s: %(message)s";
// Spare capacity a script line may keep (see _add_code_line).
constexpr std::size_t kLineSlackKept = 1 << 16;

// Gives `logger` a standard-error handler, unless some handler already receives its records.
void ensure_stderr_handler(logging::Logger& logger, int handler_level) {
  if (logger.has_handlers()) return;
  auto handler = std::make_shared<logging::StreamHandler>(stderr);
  handler->set_level(handler_level);
  handler->set_format(kLogFormat);
  logger.add_handler(std::move(handler));
}

logging::Logger& instance_logger() {
  logging::Logger& logger = logging::get_logger("SciPyCSCCodeGenerator");
  ensure_stderr_handler(logger, logging::NOTSET);
  logger.set_level(logging::INFO);
  return logger;
}


// Inline parameters of the model join the data under their names; data always wins, and of
// several inline declarations of one name the first does.
void merge_inline_parameters(const Value& ast, host::Dict& data) {
  const tree::ModelTree model(ast);
  if (!model.has_declarations()) return;
  for (const Value& decl : host::iteration_items(model.declarations())) {
    if (!decl.is_dict())
      throw host::AttributeError("'" + std::string(host::kind_name(decl)) + "' object has no attribute 'get'");
    if (tree::node_kind(decl) != tree::NodeKind::ParameterInline) continue;
    const tree::Declaration parameter(decl, tree::required);
    const Value name = parameter.name();
    if (!data.contains(name)) data.set(name, parameter.value());
  }
}

// The first integer in `v` (a number, or what a list, tuple or table holds, its keys too)
// that a float does not hold exactly: one beyond 2^53 of 0. A table's cells, mostly floats,
// are passed over without a call each.
std::optional<std::int64_t> inexact_integer(const Value& v) {
  constexpr std::int64_t kExact = std::int64_t(1) << 53;
  if (v.is_int()) return v.as_int() > kExact || v.as_int() < -kExact ? std::optional(v.as_int()) : std::nullopt;
  const auto may_hold_one = [](const Value& item) { return item.is_int() || item.is_sequence() || item.is_dict(); };
  if (v.is_sequence()) {
    for (const Value& item : v.items())
      if (may_hold_one(item))
        if (const std::optional<std::int64_t> found = inexact_integer(item)) return found;
  } else if (v.is_dict()) {
    for (const auto& entry : v.as_dict())
      for (const Value* part : {&entry.key, &entry.value})
        if (const std::optional<std::int64_t> found = inexact_integer(*part)) return found;
  }
  return std::nullopt;
}

// The first number written in the model's statements that a float does not hold exactly.
std::optional<std::int64_t> inexact_literal(const Value& node) {
  if (node.is_sequence()) {
    for (const Value& item : node.items())
      if (const std::optional<std::int64_t> found = inexact_literal(item)) return found;
  } else if (node.is_dict()) {
    if (tree::has_kind(node, tree::NodeKind::Number)) return inexact_integer(tree::Literal(node).value());
    for (const auto& entry : node.as_dict())
      if (const std::optional<std::int64_t> found = inexact_literal(entry.value)) return found;
  }
  return std::nullopt;
}

// The objective sense word: "minimize" unless the objective record names another.
Value sense_of(const Value& ast) {
  const tree::ModelTree model(ast);
  if (!model.has_objective()) return Value("minimize");
  const Value objective = model.objective();
  if (!objective.is_dict())
    throw host::AttributeError("'" + std::string(host::kind_name(objective)) + "' object has no attribute 'get'");
  const Value type = tree::Objective(objective).type();
  return type.is_none() ? Value("minimize") : type;
}

struct ScriptLine {
  int level;
  std::string text;
};

// How HiGHS's presolve serves a model with integer columns. HiGHS as SciPy 1.10 ships it
// answers such a model wrongly now and then, with presolve (a wrong optimum at whole values
// too) and without it (its branch and bound on rows with big-M coefficients prunes the
// optimum and still reports optimality, and a 0/1 column within its integrality tolerance
// lets a row it guards slip by M times that tolerance). Neither setting can be trusted
// alone, so every answer is checked against the rows and bounds (the script's
// _trusted_answer). Up to kMostColumnsSolvedWithoutPresolve columns such a model takes
// about as long without presolve as with it (n-queens of 900 columns, a facility model of
// 930): it is solved both ways and the best answer that holds is kept. Beyond, presolve
// pays off (n-queens of 1,600 columns took 2.5 times as long without it, of 2,500 nine
// times): a larger model is solved with presolve, and again without it only when that
// answer calls the model infeasible, gives up, or does not hold.
enum class Presolve { Kept, BothWays, KeptAndChecked };

Presolve presolve_for(bool integer_columns, std::size_t columns) {
  if (!integer_columns) return Presolve::Kept;
  return columns <= kMostColumnsSolvedWithoutPresolve ? Presolve::BothWays : Presolve::KeptAndChecked;
}

// The script's check of HiGHS's answers to a model with integer columns, and its choice
// among them (see Presolve). `solves` are (label, solver call) pairs in the order they run;
// with `solve_all` every one runs, else the next one only when an answer calls the model
// infeasible (status 2), gives up (4) or does not hold. An answer holds when its integer
// columns lie within 1e-05 of whole values and, those rounded, every bound holds within
// 1e-05 and every row within 1e-05 times the largest magnitude of its coefficients (at
// least 1), a big-M aside: so a row is measured in the units of the model's own terms,
// never by a big-M or a right-hand side that holds one. The best answer that holds is kept,
// its integer columns at whole values and its continuous columns solved again with those
// fixed (one LP), so that its solution satisfies the model as written; the record's
// warnings say when the answers differ. When no answer holds, the result is an error whose
// message names the statement's line, the row and the violation. Its names are none of the
// matrix vectors' (nor is a keyword argument of its own solver call): the run loads a vector
// that only the solver calls name as an array.
constexpr std::string_view kTrustedAnswerHelper =
    R"PY(def _trusted_answer(solves, solve_all, costs, A_ub, b_ub, A_eq, b_eq, column_bounds, integer, names, record):
    costs = np.asarray(costs, dtype=float)
    pairs = np.array(column_bounds, dtype=float).reshape(-1, 2)
    lower = np.where(np.isnan(pairs[:, 0]), -np.inf, pairs[:, 0])
    upper = np.where(np.isnan(pairs[:, 1]), np.inf, pairs[:, 1])
    whole = np.asarray(integer) == 1
    blocks = []
    for matrix, rhs, block, origins, big_m_rows, big_m_scales in (
            (A_ub, b_ub, 'A_ub', _ub_origins, _ub_big_m_rows, _ub_big_m_scales),
            (A_eq, b_eq, 'A_eq', _eq_origins, _eq_big_m_rows, _eq_big_m_scales)):
        if matrix is not None:
            matrix = csr_matrix(matrix)
            scales = abs(matrix).max(axis=1).toarray().ravel()
            scales[np.asarray(big_m_rows, dtype=np.int64)] = big_m_scales
            blocks.append((matrix, np.asarray(rhs, dtype=float), block, np.asarray(origins, dtype=np.int64),
                           1e-05 * np.maximum(scales, 1.0)))
    def row_fault(matrix, block, origins, row, excess):
        run = int(np.searchsorted(origins[0::2], row, side='right')) - 1
        line, label = _statements[origins[2 * run + 1]] if run >= 0 else (None, None)
        read = matrix.indices[matrix.indptr[row]:matrix.indptr[row + 1]]
        columns = ', '.join(_shown(names[j]) for j in read[:6]) + (', ...' if len(read) > 6 else '')
        where = 'row ' + str(row) + ' of ' + block + ' (' + (repr(label) + '; ' if label else '') + columns + ')'
        return line, 'breaks ' + where + ' by ' + repr(float(excess))
    def fault(x):
        off = np.where(whole, np.abs(x - np.round(x)), 0.0)
        if len(off) and off.max() > 1e-05:
            j = int(np.argmax(off))
            return None, 'leaves the integer column ' + _shown(names[j]) + ' at ' + repr(float(x[j]))
        x = np.where(whole, np.round(x), x)
        outside = np.maximum(lower - x, x - upper)
        if len(outside) and outside.max() > 1e-05:
            j = int(np.argmax(outside))
            return None, 'puts ' + _shown(names[j]) + ' at ' + repr(float(x[j])) + ', outside its bounds'
        for matrix, rhs, block, origins, tolerances in blocks:
            excess = matrix @ x - rhs
            if block == 'A_eq':
                excess = np.abs(excess)
            row = int(np.argmax(excess - tolerances))
            if excess[row] > tolerances[row]:
                return row_fault(matrix, block, origins, row, excess[row])
        return None
    def whole_point(answer):
        return np.where(whole, np.round(answer.x), answer.x)
    def worth(answer):
        return float(costs @ whole_point(answer))
    def shown(value):
        return repr((-value if sense == 'maximize' else value) + objective_offset)
    answers = []
    for label, solve in solves:
        answer = solve()
        found = fault(answer.x) if answer.status == 0 else None
        answers.append((label, answer, found))
        if not solve_all and answer.status not in (2, 4) and (answer.status != 0 or found is None):
            break
    held = [(label, answer) for label, answer, found in answers if answer.status == 0 and found is None]
    faults = [(label, answer, found) for label, answer, found in answers if found is not None]
    if not held:
        verdicts = [answer for label, answer, found in answers if label == 'without presolve']
        if verdicts and verdicts[0].status != 0 or not faults:
            verdict = (verdicts or [answers[-1][1]])[0]
            for label, answer, found in faults:
                record.setdefault('warnings', []).append(
                    "HiGHS's answer " + label + ' ' + found[1] + ': the record keeps the verdict of the solve '
                    'without presolve.')
            return verdict
        lines = [found[0] for label, answer, found in faults if found[0] is not None]
        told = ['the answer ' + label + ' ' + found[1] if found is not None else 'the solve ' + label + ' ends: ' + answer.message
                for label, answer, found in answers]
        answer = faults[0][1]
        answer.status, answer.success = 4, False
        answer.message = ('Line ' + str(lines[0]) + ': ' if lines else '') + (
            "No answer of HiGHS holds the model once its integer columns are whole: " + '; '.join(told) +
            ". Hint: declare bounds on the variables that the model's comparisons, disjunctions and implications read "
            "(for example dvar int+ s[J] in 0..100): their big-M is then sized from those bounds instead of 1e6, "
            "whose rows the solver's integrality tolerance lets slip.")
        return answer
    best_label, best = min(held, key=lambda pair: worth(pair[1]))
    kept = best_label + ' (' + shown(worth(best)) + ')'
    for label, answer, found in answers:
        if answer is best:
            continue
        if found is not None:
            told = "HiGHS's answer " + label + ' (' + shown(answer.fun) + ') ' + found[1]
        elif answer.status != 0:
            told = "HiGHS's solve " + label + ' ends: ' + answer.message
        elif abs(worth(answer) - worth(best)) > 1e-06 * max(1.0, abs(worth(best))):
            told = "HiGHS's answer " + label + ' (' + shown(worth(answer)) + ') differs'
        else:
            continue
        record.setdefault('warnings', []).append(told + ': the record keeps the answer ' + kept + ', which holds the model.')
    x = whole_point(best)
    if not whole.all():
        fixed = np.column_stack([np.where(whole, x, lower), np.where(whole, x, upper)])
        lp = linprog(costs, A_ub, b_ub if b_ub else None, A_eq, b_eq if b_eq else None, fixed, method='highs')
        if lp.status == 0 and fault(lp.x) is None:
            x = np.where(whole, x, lp.x)
    best.x = x + 0.0
    best.fun = float(costs @ best.x)
    return best)PY";

// The solve-and-report block after the column vectors of a model of `columns` columns; `R`
// names the results record. The solver receives the integrality vector only when some column
// is integer.
std::vector<ScriptLine> solve_block(const std::string& R, bool integer_columns, std::size_t columns,
                                    const std::string& warnings_line) {
  const Presolve presolve = presolve_for(integer_columns, columns);
  const std::string solve_arguments =
      "c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
      "bounds=bounds, method='highs'" +
      std::string(integer_columns ? ", integrality=integrality" : "");
  // Column names hold the data's texts: the printed lines show their control characters as
  // escapes, so that a terminal does not obey them. The helper's names are none of the
  // matrix vectors': the run loads a vector that no other line names as an array.
  std::vector<ScriptLine> solve = {
      {0, "def _shown(name):"},
      {1, "return name if name.isprintable() else ''.join(char if char.isprintable() else "
          "char.encode('unicode_escape').decode() for char in name)"}};
  if (presolve != Presolve::Kept) {
    std::string_view helper = kTrustedAnswerHelper;
    for (std::size_t end; (end = helper.find('\n')) != std::string_view::npos; helper.remove_prefix(end + 1))
      solve.push_back({0, std::string(helper.substr(0, end))});
    solve.push_back({0, std::string(helper)});
  }
  solve.push_back({0, R + " = {}"});
  if (!warnings_line.empty()) solve.push_back({0, warnings_line});
  solve.push_back({0, "try:"});
  solve.push_back({1, "start_time = time.time()"});
  if (presolve == Presolve::Kept) {
    solve.push_back({1, "res = linprog(" + solve_arguments + ")"});
  } else {
    const std::string with = "('with presolve', lambda: linprog(" + solve_arguments + "))";
    const std::string without =
        "('without presolve', lambda: linprog(" + solve_arguments + ", options={'presolve': False}))";
    const bool both = presolve == Presolve::BothWays;
    solve.push_back({1, std::string(kTrustedAnswerCall) + "[" + (both ? without + ", " + with : with + ", " + without) +
                            "], " + (both ? "True" : "False") +
                            ", c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, " + R + ")"});
  }
  std::vector<ScriptLine> report = {
      {1, "end_time = time.time()"},
      {1, "status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}"},
      {1, "status_str = status_map.get(res.status, 'ERROR')"},
      // SciPy gives HiGHS's refusal of the model ("Model error") the status of infeasibility:
      // only HiGHS's own finding of infeasibility may say so.
      {1, "if res.status == 2 and not res.message.startswith('The problem is infeasible'):"},
      {2, "status_str = 'ERROR'"},
      {1, "if res.success and res.status == 0:"},
      {2, "print('Optimal solution found:')"},
      // The solver may answer -0.0, which the record shows as 0.0.
      {2, "res.x = res.x + 0.0"},
  };
  // The loop's own lines carry their indentation below its first line.
  for (std::string_view line : kSolutionLoop) report.push_back({2, std::string(line)});
  const std::vector<ScriptLine> objective_and_record = {
      {2, "# Patch: Fix objective sign for maximization"},
      {2, "objective_value = res.fun"},
      {2, "if sense == 'maximize':"},
      {3, "objective_value = -objective_value"},
      {2, "objective_value += objective_offset"},
      {2, "print(f'Objective value: {objective_value}')"},
      {2, R + "['solution'] = solution"},
      {2, R + "['objective_value'] = objective_value"},
      {2, R + "['status'] = status_str"},
      {2, "stats = {}"},
      {2, "stats['status'] = res.status"},
      {2, "stats['message'] = res.message"},
      {2, "stats['nit'] = res.nit"},
      {2, "stats['crossover_nit'] = getattr(res, 'crossover_nit', None)"},
      {2, "stats['time'] = end_time - start_time"},
      {2, R + "['stats'] = stats"},
      {1, "else:"},
      {2, "print('Optimization failed: ' + res.message)"},
      {2, R + "['status'] = status_str"},
      {2, R + "['message'] = res.message"},
      {2, R + "['objective_value'] = None"},
      {0, "except Exception as e:"},
      {1, "print('Optimization failed: ' + str(e))"},
      {1, R + "['status'] = 'ERROR'"},
      {1, R + "['message'] = str(e)"},
      {1, R + "['objective_value'] = None"},
      {0, "results_container['scipy_output'] = " + R},
  };
  solve.insert(solve.end(), report.begin(), report.end());
  solve.insert(solve.end(), objective_and_record.begin(), objective_and_record.end());
  return solve;
}

}  // namespace

logging::Logger& colmatrix_logger() {
  static logging::Logger& logger = []() -> logging::Logger& {
    logging::Logger& module_logger = logging::get_logger("zolmo.colmatrix_writer");
    ensure_stderr_handler(module_logger, logging::DEBUG);
    return module_logger;
  }();
  return logger;
}

SciPyCSCCodeGenerator::SciPyCSCCodeGenerator(Value ast_in, Value data_dict_in, logging::Logger* logger_in) {
  require_dict(ast_in, "ast", false);
  require_dict(data_dict_in, "data_dict", true);
  logger = logger_in ? logger_in : &instance_logger();
  ast = std::move(ast_in);
  data_dict = data_dict_in.is_dict() ? data_dict_in.as_dict().copy() : Value::dict();
  merge_inline_parameters(ast, data_dict.as_dict());
  _var_indices = Value::dict();
  _resolve_param_value = DefaultParamResolver{this};
}

SciPyCSCCodeGenerator::~SciPyCSCCodeGenerator() = default;

std::string SciPyCSCCodeGenerator::_script_float(double value) {
  std::string text;
  _append_script_float(text, value);
  return text;
}

void SciPyCSCCodeGenerator::_append_script_float(std::string& out, double value) {
  if (std::isnan(value))
    out += "float('nan')";
  else if (std::isinf(value))
    out += value > 0 ? "float('inf')" : "float('-inf')";
  else
    host::append_float_repr(out, value);
}

std::string SciPyCSCCodeGenerator::_indent() const { return std::string(4 * std::max(indent_level, 0), ' '); }

void SciPyCSCCodeGenerator::_add_code_line(const std::string& line) { _add_code_line(std::string(line)); }

void SciPyCSCCodeGenerator::_add_code_line(std::string&& line) {
  if (indent_level > 0) line.insert(0, _indent());
  // Long lines (data) are built by appending and can hold up to twice their length; they
  // stay until the script is written, so the slack is given back now.
  if (line.capacity() - line.size() > kLineSlackKept) line.shrink_to_fit();
  scipy_code_lines.push_back(std::move(line));
}

void SciPyCSCCodeGenerator::_add_rendered_line(ScriptLines::Renderer render, int group) {
  if (indent_level > 0) {
    render = [indent = _indent(), render = std::move(render)](ScriptText& out) {
      out += indent;
      render(out);
    };
  }
  scipy_code_lines.push_rendered(std::move(render), group);
}

void SciPyCSCCodeGenerator::_warn(const std::string& text, const Value& line) {
  const Value at = line.truthy() ? line : lineno_of(building);
  const std::string warning = at.truthy() ? "Line " + host::str(at) + ": " + text : text;
  (logger ? *logger : colmatrix_logger()).warning(warning);
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
}

void SciPyCSCCodeGenerator::_warn_number(const char* kind, const std::string& text) {
  if (_numbers_warned.emplace(kind, host::str(lineno_of(building))).second) _warn(text);
}

void SciPyCSCCodeGenerator::_warn_if_slipping_past(double big_m, double separation) {
  if (solver_numbers::slips_past_separation(big_m, separation))
    _warn_number("big-M separation", solver_numbers::separation_warning(big_m, separation));
}

std::string SciPyCSCCodeGenerator::_warnings_line(const std::string& record) const {
  if (warnings.empty()) return "";
  host::Items texts;
  for (const std::string& text : warnings) texts.emplace_back(text);
  return record + "['warnings'] = " + host::repr(Value::list(std::move(texts)));
}

SemanticError SciPyCSCCodeGenerator::_not_found_error(const Value& what, const Value& name) const {
  return SemanticError("Not found: " + host::str(what) + " '" + host::str(name) + "'");
}

SemanticError SciPyCSCCodeGenerator::_unsupported_type_error(const Value& context, const Value& typ) const {
  return SemanticError(with_hint("Unsupported " + host::str(context) + " type: " + host::str(typ), Hint::Unsupported));
}

SemanticError SciPyCSCCodeGenerator::_unsupported_operator_error(const Value& context, const Value& op) const {
  return SemanticError(
      with_hint("Unsupported operator in " + host::str(context) + ": " + host::str(op), Hint::Unsupported));
}

std::string SciPyCSCCodeGenerator::generate_code() {
  _write_script();
  std::string text;
  scipy_code_lines.write(text, nullptr, nullptr, compact_from);
  return text;
}

void SciPyCSCCodeGenerator::write_code(const std::function<void(std::string_view)>& sink, ListValues* lists) {
  _write_script();
  std::string chunk;
  scipy_code_lines.write(
      chunk,
      [&sink](std::string& text) {
        sink(text);
        text.clear();
      },
      lists, compact_from);
  scipy_code_lines.clear();
}

// The script computes with floats, in which an integer beyond 2^53 loses its last digits:
// sums, differences and comparisons of such integers (identifiers, time stamps) may come out
// wrong, so the record says so, naming where they stand.
void SciPyCSCCodeGenerator::_warn_of_inexact_integers() {
  const auto warn = [this](const std::string& where, std::int64_t number) {
    _warn(where + " the integer " + std::to_string(number) +
          ", beyond 2^53: the matrix back end computes with it as a float, in which it loses its last digits, "
          "so sums, differences and comparisons of it may be off. Hint: solve with --solver gurobi, which "
          "computes with it exactly, or write an identifier as a string.");
  };
  if (data_dict.is_dict()) {
    for (const auto& entry : data_dict.as_dict())
      if (const std::optional<std::int64_t> number = inexact_integer(entry.value))
        warn("'" + host::str(entry.key) + "' holds", *number);
  }
  for (const char* part : {"objective", "constraints"}) {
    if (const Value* statements = ast.find(part))
      if (const std::optional<std::int64_t> number = inexact_literal(*statements))
        warn("The model's " + std::string(part) + " write", *number);
  }
}

void SciPyCSCCodeGenerator::_write_script() {
  _write_script_header();
  _warn_of_inexact_integers();
  _generate_data_declarations(data_dict);
  _add_code_line("");
  _add_code_line("# Build LP vectors/matrices");
  _build_variables();
  _build_objective();
  _build_constraints();
  if (var_names.empty()) {
    _write_no_variable_verdict();
    return;
  }
  _complete_column_vectors();
  scipy_code_lines.erase_group(kColumnVectorLines);
  _write_column_vectors();
  _write_solve_block();
}

void SciPyCSCCodeGenerator::_write_script_header() {
  for (const char* line : {"import numpy as np", "import time", "from scipy.optimize import linprog",
                           "from scipy.sparse import csr_matrix", "try:"})
    _add_code_line(line);
  ++indent_level;
  _add_code_line("results_container");
  --indent_level;
  _add_code_line("except NameError:");
  ++indent_level;
  _add_code_line("results_container = {}");
  --indent_level;
  const Value sense = sense_of(ast);
  if (!sense.is_str())
    throw host::TypeError("can only concatenate str (not \"" + std::string(host::kind_name(sense)) + "\") to str");
  // A sense word that is not a plain identifier still cannot end the literal early.
  _add_code_line("sense = " + host::repr(sense));
  _add_code_line("");
}

// Without columns the script makes no solver call: the rows are constants, so the model is
// feasible exactly when every constant row holds.
void SciPyCSCCodeGenerator::_write_no_variable_verdict() {
  bool feasible = std::all_of(b_eq.begin(), b_eq.end(), [](double v) { return constant_row_holds(true, v); }) &&
                  std::all_of(b_ub.begin(), b_ub.end(), [](double v) { return constant_row_holds(false, v); });
  _add_code_line("");
  _add_code_line("# No decision variables: short-circuit without linprog");
  _add_code_line("results = {}");
  if (const std::string warnings_line = _warnings_line("results"); !warnings_line.empty()) _add_code_line(warnings_line);
  if (feasible) {
    _add_code_line("results['status'] = 'OPTIMAL'");
    _add_code_line("results['objective_value'] = " + _script_float(_constant_objective_value()));
  } else {
    _add_code_line("results['status'] = 'INFEASIBLE'");
    _add_code_line("results['objective_value'] = None");
    // Every other record that is not optimal says why.
    _add_code_line("results['message'] = 'No decision variables: a constraint without variables does not hold'");
  }
  _add_code_line("results['solution'] = {}");
  _add_code_line("print('No decision variables: ' + results['status'])");
  // The answer is the objective's constant, which the run shows as a solve shows its optimum.
  if (feasible) _add_code_line("print(f\"Objective value: {results['objective_value']}\")");
  _add_code_line("results_container['scipy_output'] = results");
}

// The objective's constant as its build found it (0.0 for a feasibility model): a fault of
// the objective has stopped the build before.
double SciPyCSCCodeGenerator::_constant_objective_value() { return obj_const_offset; }

// Columns that no builder described become 0/1 integer columns.
void SciPyCSCCodeGenerator::_complete_column_vectors() {
  while (bounds.size() < var_names.size()) bounds.push_back({Value(0), Value(1)});
  if (!integrality) integrality.emplace();
  while (integrality->size() < var_names.size()) integrality->push_back(1);
}

void SciPyCSCCodeGenerator::_write_column_vectors() {
  _add_rendered_line(_var_names_line());
  _add_rendered_line(_bounds_line());
  _add_rendered_line(_integrality_line());
  _add_code_line("");
}

// The facts of the rows that the answer check of a model with integer columns reads (see
// kTrustedAnswerHelper): each block's origins and big-M rows, and the statements by line
// and label.
void SciPyCSCCodeGenerator::_write_row_facts() {
  const std::shared_ptr<const _ConstraintBuildState> kept =
      _kept_rows ? _kept_rows : std::make_shared<const _ConstraintBuildState>();
  host::Items statements;
  for (const Value& statement : kept->statements) {
    const tree::Statement labelled(statement);
    Value label = statement.is_dict() ? labelled.label() : Value();
    const Value label_template = statement.is_dict() ? labelled.label_template() : Value();
    if (label.is_none() && label_template.is_dict()) label = tree::LabelTemplate(label_template).name();
    statements.push_back(Value::list({lineno_of(statement), label}));
  }
  _add_code_line("_statements = " + host::repr(Value::list(std::move(statements))));
  auto int_list_line = [&](const char* name, const std::vector<std::int64_t> RowFacts::*member, bool equality) {
    _add_rendered_line([kept, name, member, equality](ScriptText& out) {
      out += name;
      _append_int_list_text(out, (equality ? kept->eq_facts : kept->ub_facts).*member, NumbersAs::Array);
    });
  };
  for (const bool equality : {false, true}) {
    int_list_line(equality ? "_eq_origins = " : "_ub_origins = ", &RowFacts::origins, equality);
    int_list_line(equality ? "_eq_big_m_rows = " : "_ub_big_m_rows = ", &RowFacts::big_m_rows, equality);
    _add_rendered_line([kept, equality](ScriptText& out) {
      out += equality ? "_eq_big_m_scales = " : "_ub_big_m_scales = ";
      _append_float_list_text(out, (equality ? kept->eq_facts : kept->ub_facts).big_m_scales, NumbersAs::Array);
    });
  }
}

void SciPyCSCCodeGenerator::_write_solve_block() {
  const bool integer_columns = std::any_of(integrality->begin(), integrality->end(), [](int v) { return v != 0; });
  if (integer_columns) _write_row_facts();
  const int base_level = indent_level;
  for (const ScriptLine& line :
       solve_block(results_varname, integer_columns, var_names.size(), _warnings_line(results_varname))) {
    indent_level = base_level + line.level;
    _add_code_line(line.text);
  }
  indent_level = base_level;
}

}  // namespace zolmo
