/*
 * Drives the check of a parsed model from declarations to finished tree, and holds the name rules
 * the other stages call on. A run takes the declarations in source order, then matches the data
 * entries against the symbols they left, then converts the objective and the constraints, and last
 * assembles the result. Names resolve only against symbols already added, so a declaration cannot
 * use one that stands below it. The run moves some of its results out of the checker, which
 * therefore serves a single run.
 */
#include "frontend/checker.h"

#include <algorithm>
#include <string_view>

#include "frontend/checker_internal.h"
#include "frontend/parse_support.h"
#include "frontend/suggestions.h"

namespace zolmo::frontend {

namespace {

// Names that a generated script binds or calls itself: a model name equal to one of them
// would rebind it in the script (a parameter named `sense` would flip the objective).
constexpr std::string_view kReservedNames[] = {
    // the script language's keywords and literals
    "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del",
    "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
    "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    // modules and names of the scripts' headers and solve blocks
    "np", "time", "linprog", "csr_matrix", "gp", "GRB", "itertools", "math", "results_container", "sense",
    "model",
    // built-ins the scripts call
    "range", "len", "min", "max", "sum", "abs", "isinstance", "enumerate", "print", "str", "int", "float", "dict",
    "list", "tuple", "getattr", "zip", "eval", "globals", "Exception", "NameError", "AttributeError", "LookupError",
    "TypeError", "ZeroDivisionError", "repr",
    // the exception a solver-API script refuses a model with when it meets a fault of the data
    "ModelError"};

// Stems of the auxiliary names the generators invent.
constexpr std::string_view kReservedStems[] = {"xor_flag", "or_flag",  "cmp_flag",         "cmp_sum",
                                                "cmp_aux",  "neq_flag", "implication_flag", "implication_sign"};

// cmp_b12_, and_b3_, ...: the generators' reified boolean names.
bool is_reified_stem(std::string_view name) {
  for (std::string_view stem : {"cmp", "and", "or", "not", "lit"}) {
    // The stem is known to fit, so substr cannot throw; a name that ends early yields a shorter
    // piece, which compares unequal.
    if (!name.starts_with(stem) || name.substr(stem.size(), 2) != "_b") continue;
    std::size_t pos = stem.size() + 2;
    std::size_t digits = pos;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // At least one digit and a closing underscore are needed: for cmp_b12_ the digits start at 5
    // and stop at 7, where the underscore stands. The names cmp_b_ and cmp_b12 stay free for
    // models.
    if (digits > pos && digits < name.size() && name[digits] == '_') return true;
  }
  return false;
}

bool is_reserved(std::string_view name) {
  if (name.starts_with("_") || is_reified_stem(name)) return true;
  for (std::string_view reserved : kReservedNames) {
    if (name == reserved) return true;
  }
  for (std::string_view stem : kReservedStems) {
    // A prefix is enough here, so cmp_summary is refused because it starts with cmp_sum.
    if (name.starts_with(stem)) return true;
  }
  return false;
}

bool is_identifier(std::string_view name) {
  // The empty test comes first, as name[0] is read after it. The explicit ranges accept ASCII
  // letters only, whatever the locale.
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The statement of `statements`, or of the foralls among them, that `label` names.
const StmtSyntax* statement_labelled(const std::vector<StmtSyntax>& statements, const std::string& label) {
  for (const StmtSyntax& s : statements) {
    if (s.label == label) return &s;
    // Depth first: a statement's own label is compared before those in its body, so the first
    // match in text order wins.
    if (const StmtSyntax* inner = statement_labelled(s.body, label)) return inner;
  }
  return nullptr;
}

// A tuple-typed declaration with dimensions may be a tuple array.
bool may_be_tuple_array(const DeclSyntax& d) {
  // Types are not resolved when this is asked, so any type name that is not scalar counts.
  return d.kind == DeclKind::Value && !d.dims.empty() && !is_scalar_type(d.type);
}

}  // namespace

Type element_type(const std::string& element) {
  if (element == "int" || element == "float") return {Base::Number, ""};
  if (element == "string") return {Base::String, ""};
  if (element == "boolean") return {Base::Boolean, ""};
  if (element.empty()) return {Base::Any, ""};
  // Any other name is taken for a tuple type without a lookup.
  return {Base::Tuple, element};
}

bool is_scalar_type(const std::string& type) {
  return type == "int" || type == "float" || type == "string" || type == "boolean" || type == "int+" ||
         type == "float+";
}

bool is_comparison_operator(const std::string& op) {
  return op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// Members of a plain set have no known type, so Any passes here instead of being refused as no
// number.
bool numeric_compatible(const Type& t) {
  return t.base == Base::Number || t.base == Base::Boolean || t.base == Base::Any;
}

Value deep_copy(const Value& v) {
  if (v.is_dict()) {
    Value copy = Value::dict();
    // Entries keep their order, and only the values are rebuilt; the keys go over as they are.
    for (const auto& entry : v.as_dict()) copy.as_dict().set(entry.key, deep_copy(entry.value));
    return copy;
  }
  if (v.is_list()) {
    host::Items items;
    items.reserve(v.items().size());
    for (const Value& item : v.items()) items.push_back(deep_copy(item));
    return Value::list(std::move(items));
  }
  return v;
}

Value record(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dict(entries); }

Checker::Checker(const ModelSyntax& model, const DataText& data) : model_(model), data_(data) {
  // Symbols are handed out by reference and pointer, which a reallocation would leave dangling.
  // One slot per declaration suffices as long as each adds at most one symbol.
  symbols_.reserve(model.declarations.size());
  for (const DeclSyntax& d : model.declarations) {
    declared_names_.insert(d.name);
    // A set S keeps S_index and S_data for the script. Collecting these before any check lets a
    // clash be found even when the set is declared below the clashing name.
    if (d.kind == DeclKind::Set || may_be_tuple_array(d)) {
      set_suffix_names_.insert(d.name + "_index");
      set_suffix_names_.insert(d.name + "_data");
    }
  }
}

CheckedModel Checker::run() {
  for (const DeclSyntax& d : model_.declarations) {
    declaring_ = &d;
    check_declaration(d);
  }
  declaring_ = nullptr;
  for (const DataEntry& entry : data_.entries) {
    const Symbol* symbol = find_symbol(entry.name);
    if (!symbol) {
      throw SemanticError(Value(with_hint("Undeclared symbol '" + entry.name + "' in .dat file" +
                                              did_you_mean(entry.name, known_names()),
                                          Hint::UnknownName)),
                          Value(), DataPlace{data_.file, entry.lineno});
    }
    // A declaration that accepts data has left its value in data_values_ by now, so a declared
    // name without one takes no data. Ranges are exempt, since they may take data without such a
    // value.
    if (!data_values_.count(entry.name) && symbol->kind != SymbolKind::Range) {
      throw data_fault(with_hint("Unsupported data for '" + entry.name +
                                     "': only parameters, sets, ranges and tuple arrays take data",
                                 Hint::Unsupported),
                       symbol->line, entry);
    }
  }
  check_objective();
  check_constraints();

  Value constraints = Value::list();
  // Statements from variable bounds come before the written constraints.
  for (Value& s : bound_statements_) constraints.list_items().push_back(std::move(s));
  for (const Value& s : constraints_.items()) constraints.list_items().push_back(s);
  CheckedModel checked;
  checked.tree = record({{"declarations", declarations_}, {"objective", objective_}, {"constraints", constraints}});
  checked.data = Value::dict();
  for (const DataEntry& entry : data_.entries) {
    auto it = data_values_.find(entry.name);
    // Entries without a checked value, as a range may be, stay out of the dictionary, but their
    // place is still recorded below.
    if (it != data_values_.end()) checked.data.as_dict().set(Value(entry.name), it->second);
    checked.data_places.emplace(entry.name, DataPlace{data_.file, entry.lineno});
  }
  // Every name listed here must have its value in data_values_, or at() throws.
  for (const std::string& name : model_data_names_) checked.data.as_dict().set(Value(name), data_values_.at(name));
  checked.inlined_dexprs = std::move(inlined_dexprs_);
  return checked;
}

const Symbol* Checker::find_symbol(const std::string& name) const {
  auto it = symbol_index_.find(name);
  return it == symbol_index_.end() ? nullptr : &symbols_[it->second];
}

const Symbol& Checker::symbol_or_fail(const std::string& name, int line) const {
  const Symbol* symbol = find_symbol(name);
  if (!symbol) refuse_unknown_name(name, line);
  // The refusal above does not return, so the pointer is not null here.
  return *symbol;
}

// A name without a symbol may yet be declared further down, or be a constraint's label,
// which is no value, or a word of other tools (`infinity`, `maxint`); else it is most likely
// a misspelt name.
void Checker::refuse_unknown_name(const std::string& name, int line) const {
  const std::string undeclared = "Undeclared symbol '" + name + "'";
  for (const DeclSyntax& d : model_.declarations) {
    if (d.name != name) continue;
    // Addresses are compared, not names, to tell a declaration that uses itself from one declared
    // further down.
    if (&d == declaring_) fail(undeclared + ": its own declaration uses it", line);
    fail(undeclared + ": it is declared on line " + std::to_string(d.line) +
             ", after its use Hint: declare it before the declarations that use it.",
         line);
  }
  if (const StmtSyntax* labelled = statement_labelled(model_.constraints, name)) {
    fail("Unsupported use of '" + name + "': it labels the constraint on line " + std::to_string(labelled->line) +
             ", and a label is no value Hint: write the expression itself, or declare it as a dexpr.",
         line);
  }
  if (std::optional<SemanticError> habit = habit_fault(name, line)) throw *habit;
  fail(undeclared + did_you_mean(name, known_names()), line, Hint::UnknownName);
}

std::vector<std::string> Checker::known_names() const {
  std::vector<std::string> names;
  for (const DeclSyntax& d : model_.declarations) names.push_back(d.name);
  // The ceiling defaults to the largest size, so it is cut to the scope. With floor 1, ceiling 3
  // and five iterators, entries 1 and 2 are offered.
  const std::size_t end = std::min(scope_ceiling_, scope_.size());
  for (std::size_t i = scope_floor_; i < end; ++i) names.push_back(scope_[i].name);
  return names;
}

Symbol& Checker::add_symbol(Symbol symbol) {
  // The name is read before the symbol is moved, and the size before the push is the new symbol's
  // position. emplace keeps an earlier entry, so duplicates must be refused beforehand.
  symbol_index_.emplace(symbol.name, symbols_.size());
  symbols_.push_back(std::move(symbol));
  return symbols_.back();
}

bool Checker::is_kept_by_script(const std::string& name) const {
  return is_reserved(name) || set_suffix_names_.count(name) > 0;
}

// A name the script keeps is no construct to rewrite: the user only has to pick another.
void Checker::check_identifier(const std::string& name, int line) const {
  // Tested before the spelling, so _x is reported as reserved and not as malformed.
  if (is_kept_by_script(name)) {
    const std::string other = name + "_";
    // The suggestion must pass the same test: sum leads to sum_, but cmp_sum_ is still reserved by
    // its stem, so no example is given.
    const std::string example = is_kept_by_script(other) ? "" : ", for example '" + other + "'";
    fail("Unsupported name '" + name + "': it is reserved by the generated script Hint: rename it" + example +
             " (grammars/Zolmo grammar.md, section 8, lists the names the script keeps for itself).",
         line);
  }
  if (!is_identifier(name))
    fail("Unsupported name '" + name + "': names are letters, digits and _", line, Hint::Unsupported);
}

void Checker::check_declared_name(const std::string& name, int line) const {
  check_identifier(name, line);
  if (const Symbol* earlier = find_symbol(name)) {
    fail("Duplicate declaration of '" + name + "': it is already declared on line " + std::to_string(earlier->line),
         line);
  }
}

void Checker::check_iterator_name(const std::string& name, int line) const {
  static constexpr const char* kRenameIterator = " Hint: give the iterator a name of its own.";
  check_identifier(name, line);
  // Uses the names collected up front, not the symbols, so a declaration further down clashes as
  // well.
  if (declared_names_.count(name)) {
    fail("Unsupported iterator name '" + name + "': it is also the name of a declaration" + kRenameIterator, line);
  }
  if (find_iterator(name)) {
    fail("Unsupported iterator name '" + name + "': an enclosing iterator has the same name" + kRenameIterator, line);
  }
}

// The checker holds references to both arguments, which outlive it because it is a temporary of
// this call.
CheckedModel check_model(const ModelSyntax& model, const DataText& data) { return Checker(model, data).run(); }

}  // namespace zolmo::frontend
