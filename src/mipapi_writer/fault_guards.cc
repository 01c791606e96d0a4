// Faults of the model met on the data. A read whose index the data alone decides (c[3],
// c[n + 1]) and that every solve makes is checked here, and one outside the declared
// dimensions refuses the model with the statement's line. The script reads the rest of the
// data where it runs, so a read outside a parameter's data or a variable family's indices
// through a loop variable (d[i + 1] past the last i, d[a] with a from another set) and an
// ordering of values without an order (1 < "a") and a divisor of 0 where a loop variable or
// data read in a loop gives it show only then: a statement that may meet
// such a fault stands in a try whose handler, the script's _refuse, refuses the model with
// the statement's line, as the matrix generator does when it writes its script. The try
// costs nothing until a statement raises.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/convert.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/data_section.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "support/model_text.h"

namespace zolmo {

using namespace mipapi;

namespace {

// ModelError and _refuse, written once after the script's other helpers, with the words of
// the refusals on read that the generators use. _refuse tries the statement's reads (the
// name, and per index its text as the script reads it, the test that it lies in its declared
// dimension and that dimension's domain as a refusal names it) in the innermost frame of the
// script that raised, so that loop variables of sums are found too; the first read with an
// index outside its domain is the one that missed. A division by zero is the first of the
// statement's divisions whose divisor is 0 there, named with its loop variables' values. A
// TypeError other than an ordering, or a division the statement does not list, is the
// script's own and goes on as it was, so that a fault of the script never reads as one of
// the model.
constexpr const char* kRefusalHelpers = R"PY(class ModelError(Exception):
    # A fault of the model met while the script builds it; its text begins with the
    # model's line.
    pass

_MODEL_FAULTS = (LookupError, TypeError, ZeroDivisionError)

def _kind(type_name):
    return _KIND_WORDS.get(type_name) or _FAULT_WORDS['other_kind'].format(type_name)

def _index_value(value):
    # An index as the refusals show it: a truth value or a whole float as its integer.
    if value is True or value is False or (isinstance(value, float) and value.is_integer()):
        return int(value)
    return value

def _fault_frame(fault):
    # The innermost frame of the script that the fault passed through.
    frame = None
    trace = fault.__traceback__
    while trace is not None:
        if trace.tb_frame.f_globals is globals():
            frame = trace.tb_frame
        trace = trace.tb_next
    return frame

def _refuse_division(fault, line, frame, divisions):
    # The first of the statement's divisions whose divisor is 0 where it stopped.
    for start, divisor, loops, after in divisions:
        try:
            if eval(divisor, frame.f_globals, frame.f_locals) != 0:
                continue
            values = {name: eval(text, frame.f_globals, frame.f_locals) for name, text in loops}
        except Exception:
            continue
        where = _FAULT_WORDS['loop_values'].format(values) if values else ''
        raise ModelError(f'Line {line}: {start}{where}{after}') from None
    raise fault

def _refuse(fault, line, *reads, divisions=()):
    # The statement on the model's line stopped on fault.
    if isinstance(fault, TypeError):
        words = str(fault).split("'")
        if len(words) != 7 or words[2] != ' not supported between instances of ':
            raise fault
        raise ModelError(f'Line {line}: ' + _FAULT_WORDS['unordered'].format(
            _kind(words[3]), _kind(words[5]), words[1])) from None
    frame = _fault_frame(fault)
    if isinstance(fault, ZeroDivisionError):
        _refuse_division(fault, line, frame, divisions)
    for name, indexes in reads:
        try:
            values = [_index_value(eval(index, frame.f_globals, frame.f_locals)) for index, _, _ in indexes]
            misses = [_FAULT_WORDS['domain_miss'].format(value, domain)
                      for value, (_, inside, domain) in zip(values, indexes)
                      if inside is not None and not eval(inside, frame.f_globals, frame.f_locals)]
        except Exception:
            continue
        if misses:
            raise ModelError(f'Line {line}: ' + _FAULT_WORDS['outside_domain'].format(
                f'{values!r}', name, '; '.join(misses))) from None
    raise ModelError(f'Line {line}: ' + _FAULT_WORDS['outside_data'].format(
        f'{fault.__class__.__name__}: {fault}')) from None
)PY";

// The refusals' words as the script's two tables: the templates by name, the kinds' words by
// type name.
std::string refusal_words() {
  std::string text = "_FAULT_WORDS = {\n";
  for (const auto& [fault, name] : constructs::read_faults())
    text += "    " + host::repr(Value(std::string(name))) + ": " +
            host::repr(Value(std::string(constructs::read_fault_template(fault)))) + ",\n";
  text += "}\n_KIND_WORDS = {";
  bool first = true;
  for (const auto& [type, words] : constructs::kind_words()) {
    text += std::string(first ? "" : ", ") + host::repr(Value(std::string(type))) + ": " +
            host::repr(Value(std::string(words)));
    first = false;
  }
  return text + "}\n\n";
}

// Numbers, texts and the rest (tuples) order among their own kind only.
int order_kind(const Value& member) {
  if (member.is_number()) return 0;
  if (member.is_str()) return 1;
  return 2;
}

bool mixes_kinds(const Value& members) {
  const host::Items& items = items_or_empty(members);
  return std::any_of(items.begin(), items.end(),
                     [&](const Value& member) { return order_kind(member) != order_kind(items.front()); });
}

// The value of an index expression that the data alone decides: numbers and texts written
// out, scalars of the data, whole-number arithmetic over them and tuples of them; nullopt
// for anything else (a read of a parameter, a field of a tuple). The expressions it is asked
// of (declared bounds, reads outside every loop) name no loop variable.
std::optional<Value> ground_value(const GurobiCodeGenerator& gen, const Value& node) {
  if (!node.is_dict()) return std::nullopt;
  switch (tree::node_kind(node)) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral: {
      const Value value = tree::Literal(node).value();
      if (value.is_number() || value.is_str()) return value;
      return std::nullopt;
    }
    case NodeKind::Name:
    case NodeKind::NameReferenceIndex: {
      const Value name = tree::bare_name(node);
      if (!name.is_str()) return std::nullopt;
      const Value value = gen.data_dict.as_dict().get(name);
      if (value.is_integral() || value.is_str()) return value;
      return std::nullopt;
    }
    case NodeKind::ParenthesizedExpression:
      return ground_value(gen, tree::Parenthesized(node).inner());
    case NodeKind::Uminus: {
      const std::optional<Value> value = ground_value(gen, tree::Unary(node).operand());
      if (!value || !value->is_integral()) return std::nullopt;
      return constant_arithmetic::negate(*value);
    }
    case NodeKind::Binop: {
      const tree::Binary binop(node);
      if (!is_one_of(binop.op(), {"+", "-", "*"})) return std::nullopt;
      const std::optional<Value> left = ground_value(gen, binop.left());
      const std::optional<Value> right = ground_value(gen, binop.right());
      if (!left || !right || !left->is_integral() || !right->is_integral()) return std::nullopt;
      return constant_arithmetic::apply(binop.op().as_str(), *left, *right);
    }
    case NodeKind::TupleLiteral: {
      host::Items elements;
      for (const Value& element : items_or_empty(tree::TupleLiteral(node).elements())) {
        std::optional<Value> value = ground_value(gen, element);
        if (!value) return std::nullopt;
        elements.push_back(std::move(*value));
      }
      return Value::tuple(std::move(elements));
    }
    default:
      return std::nullopt;
  }
}

// A member of a set as the script compares it: a tuple for a member of a set of tuples.
Value member_key(const Value& member) {
  const tree::TupleMember tuple(member);
  if (member.is_dict() && tuple.has_elements()) return Value::tuple(items_or_empty(tuple.elements()));
  if (member.is_list()) return Value::tuple(member.items());
  return member;
}

// The declared bounds of a range dimension: written in the dimension, or in the declaration
// of the range it names; read as every range bound is read.
std::optional<std::pair<std::int64_t, std::int64_t>> range_bounds(const GurobiCodeGenerator& gen,
                                                                   const Value& dimension) {
  const tree::Range written(dimension);
  Value bounds = dimension;
  if (!written.has_bounds()) {
    const Value name = written.name();
    if (!name.is_str()) return std::nullopt;
    bounds = gen._find_declaration_by_name(name.as_str(), {NodeKind::RangeDeclarationInline});
  }
  if (!bounds.is_dict()) return std::nullopt;
  try {
    const tree::Range range(bounds);
    return std::pair(DataSection::eval_expr(range.start(), gen.data_dict),
                     DataSection::eval_expr(range.end(), gen.data_dict));
  } catch (const host::Exception&) {
    return std::nullopt;
  }
}

// The members of the set a dimension names; nullopt where neither the model nor the data
// gives them.
std::optional<host::Items> set_members(const GurobiCodeGenerator& gen, const Value& set) {
  const Value decl = set.is_str() ? gen._find_declaration_by_name(set.as_str()) : Value();
  Value members = decl.is_dict() ? tree::Declaration(decl).value() : Value();
  if (!members.is_sequence()) members = gen.data_dict.as_dict().get(set);
  if (members.is_dict() && tree::TupleMember(members).has_elements()) members = tree::TupleMember(members).elements();
  if (!members.is_sequence()) return std::nullopt;
  host::Items keys;
  for (const Value& member : members.items()) keys.push_back(member_key(member));
  return keys;
}

// The domains of declared dimensions as the model and the data the script holds give them.
constructs::DimensionDomains dimension_domains(const GurobiCodeGenerator& gen) {
  return {[&gen](const Value& dimension) { return range_bounds(gen, dimension); },
          [&gen](const Value& set, const Value& value) -> std::optional<bool> {
            const std::optional<host::Items> members = set_members(gen, set);
            if (!members) return std::nullopt;
            return std::find(members->begin(), members->end(), member_key(value)) != members->end();
          }};
}

// The index nodes of a read, one per declared dimension: p[<i, j>] of a parameter declared
// over two dimensions reads p[i, j].
host::Items read_indexes(const Value& read, const host::Items& declared) {
  const host::Items& written = items_or_empty(tree::IndexedName(read).indices());
  if (written.size() == 1 && declared.size() > 1 && tree::has_kind(written[0], NodeKind::TupleLiteral))
    return items_or_empty(tree::TupleLiteral(written[0]).elements());
  return written;
}

// The records that bind loop variables for what they hold: sums and foralls.
bool binds_loops(NodeKind kind) {
  return tree::is_any(kind, {NodeKind::Sum, NodeKind::MinAgg, NodeKind::MaxAgg, NodeKind::ForallConstraint});
}

// The loops a sum or a forall binds; None for any other record.
Value bound_loops(const Value& node) {
  const NodeKind kind = tree::node_kind(node);
  if (kind == NodeKind::ForallConstraint) return tree::Forall(node).iterators();
  return binds_loops(kind) ? tree::Aggregate(node).iterators() : Value();
}

// Refuses the first read of a statement whose index the data decides and that lies outside
// the declared dimensions of what it reads: the data leave no member of a dimension without
// a value, so such a read misses whatever the variables are. A division whose divisor the
// data decide as 0 is refused alike. Only reads that the statement
// makes whatever the data are looked at: not those in a forall's body or filter, a sum or
// aggregate (whose ranges may be empty) or one branch of a conditional; the script refuses
// those when it makes them.
class GroundReadCheck {
 public:
  GroundReadCheck(const GurobiCodeGenerator& gen, const Value& line) : gen_(gen), line_(line) {}

  void scan(const Value& node) {
    if (node.is_sequence()) {
      for (const Value& item : node.items()) scan(item);
      return;
    }
    const NodeKind kind = tree::node_kind(node);
    if (!node.is_dict() || binds_loops(kind)) return;
    if (kind == NodeKind::IndexedName) check(node);
    if (kind == NodeKind::Binop && is_text(tree::Binary(node).op(), "/")) check_division(node);
    if (kind == NodeKind::Conditional) return scan(tree::Conditional(node).condition());
    for (const auto& entry : node.as_dict()) {
      if (is_one_of(entry.key, {tree::key::label, tree::key::label_template})) continue;
      scan(entry.value);
    }
  }

 private:
  void check(const Value& read) const {
    const Value name = tree::IndexedName(read).name();
    const Value decl = name.is_str() ? gen_._find_declaration_by_name(name.as_str()) : Value();
    if (!decl.is_dict()) return;
    const host::Items& declared = items_or_empty(tree::Declaration(decl).dimensions());
    const host::Items indexes = read_indexes(read, declared);
    if (declared.empty() || indexes.size() != declared.size()) return;
    host::Items values;
    for (const Value& index : indexes) {
      std::optional<Value> value = ground_value(gen_, index);
      if (!value) return;
      values.push_back(constructs::index_value(*value));
    }
    const std::vector<constructs::DomainMiss> misses =
        constructs::domain_misses(dimension_domains(gen_), values, declared);
    if (misses.empty()) return;
    throw SemanticError(constructs::outside_domain_message(name.as_str(), values, misses), line_);
  }

  void check_division(const Value& division) const {
    const tree::Binary quotient(division);
    const Value divisor = quotient.right();
    const std::optional<double> value = gen_._ground_number(divisor);
    if (!value || *value != 0.0) return;
    const DataPlace* place = constructs::divisor_data_place(divisor, gen_.data_places);
    const std::string message = constructs::zero_divisor_message(
        model_text::expression_text(quotient.left()), model_text::expression_text(divisor), "", place != nullptr);
    if (!place) throw SemanticError(Value(message), line_);
    throw SemanticError(Value(message), line_, *place);
  }

  const GurobiCodeGenerator& gen_;
  const Value& line_;
};

// What in a statement may stop the script on the data. A read may miss unless every index
// is known to lie in its dimension's domain (the front end refuses data that leave a member
// of the domain without a value); an ordering may fail only where some set mixes kinds. A
// statement nested in the scanned one on another line is left out: it stands in a guard of
// its own.
class FaultScan {
 public:
  FaultScan(const GurobiCodeGenerator& gen, const Value& line, IteratorMap domains)
      : gen_(gen), line_(line), domains_(std::move(domains)) {}

  bool may_fault() const { return orders_ || !risky_reads_.empty() || !risky_divisions_.empty(); }
  // The reads that may miss, and the divisions whose divisor may be 0, by node.
  std::unordered_set<const void*>& risky_reads() { return risky_reads_; }
  std::unordered_set<const void*>& risky_divisions() { return risky_divisions_; }

  void scan(const Value& node) {
    if (node.is_sequence()) {
      for (const Value& item : node.items()) scan(item);
      return;
    }
    if (!node.is_dict()) return;
    const tree::Node record(node);
    if (record.has_lineno() && record.lineno() != line_) return;
    const NodeKind kind = record.kind();
    if (kind == NodeKind::IndexedName && read_may_miss(node)) risky_reads_.insert(node.identity());
    if (kind == NodeKind::Binop && is_text(tree::Binary(node).op(), "/") &&
        divisor_may_be_zero(tree::Binary(node).right()))
      risky_divisions_.insert(node.identity());
    if (orders_values(node) && gen_._sets_mix_kinds() && !gen_._expr_depends_on_decision_var(node)) orders_ = true;
    const Value iterators = bound_loops(node);
    if (!iterators.is_sequence()) return scan_parts(node);
    // Each range is read where the variables before it hold their values; the rest of the
    // node sees them all.
    AttributeScope<IteratorMap> outer(domains_);
    for (const Value& item : iterators.items()) {
      const tree::IteratorSpec spec(item);
      if (!item.is_dict() || spec.iterator().is_none()) continue;
      scan(spec.range());
      domains_.set(host::str(spec.iterator()), loop_domain(spec.range()));
    }
    scan_parts(node, tree::key::iterators);
  }

 private:
  void scan_parts(const Value& node, std::string_view skipped = "") {
    for (const auto& entry : node.as_dict())
      if (!is_text(entry.key, skipped)) scan(entry.value);
  }

  static bool orders_values(const Value& node) {
    const NodeKind kind = tree::node_kind(node);
    if (tree::is_any(kind, {NodeKind::Minl, NodeKind::Maxl, NodeKind::MinAgg, NodeKind::MaxAgg})) return true;
    return (kind == NodeKind::Binop || kind == NodeKind::Constraint) &&
           is_one_of(tree::Binary(node).op(), {"<", "<=", ">", ">="});
  }

  bool divisor_may_be_zero(const Value& divisor) const {
    const std::optional<double> value = gen_._ground_number(divisor);
    return !value || *value == 0.0;
  }

  bool read_may_miss(const Value& read) const {
    const tree::IndexedName reference(read);
    const Value name = reference.name();
    const Value decl = name.is_str() ? gen_._find_declaration_by_name(name.as_str()) : Value();
    const host::Items& declared = items_or_empty(decl.is_dict() ? tree::Declaration(decl).dimensions() : Value());
    const host::Items& written = items_or_empty(reference.indices());
    if (declared.empty() || declared.size() != written.size()) return true;
    for (std::size_t k = 0; k < written.size(); ++k)
      if (!index_in_domain(written[k], declared[k])) return true;
    return false;
  }

  // Whether an index lies in its dimension's domain whatever the data: a loop variable over
  // the very range or set the dimension is declared over, or a number or text (written, or
  // a scalar of the data) that is one of its members.
  bool index_in_domain(const Value& index, const Value& dimension) const {
    if (!index.is_dict() || !dimension.is_dict()) return false;
    Value value;
    const NodeKind kind = tree::node_kind(index);
    if (kind == NodeKind::NameReferenceIndex || kind == NodeKind::Name) {
      const Value variable = tree::bare_name(index);
      if (!variable.is_str()) return false;
      if (const std::string* domain = domains_.find(variable.as_str())) {
        return !domain->empty() &&
               (is_text(tree::Range(dimension).name(), *domain) || *domain == written_range_key(dimension));
      }
      value = gen_.data_dict.as_dict().get(variable);
    } else if (kind == NodeKind::NumberLiteralIndex || kind == NodeKind::StringLiteral) {
      value = tree::Literal(index).value();
    }
    return (value.is_number() || value.is_str()) && is_member(value, dimension);
  }

  bool is_member(const Value& value, const Value& dimension) const {
    return constructs::membership(dimension_domains(gen_), value, dimension) == constructs::Membership::Inside;
  }

  const GurobiCodeGenerator& gen_;
  const Value& line_;
  IteratorMap domains_;
  std::unordered_set<const void*> risky_reads_;
  std::unordered_set<const void*> risky_divisions_;
  bool orders_ = false;
};

}  // namespace

void GurobiCodeGenerator::_write_refusal_helpers() {
  _add_code_lines(refusal_words() + kRefusalHelpers);
}

void GurobiCodeGenerator::_write_guarded(const Node& node, const std::function<void()>& write) {
  if (_materialized_loop_depth.value_or(0) == 0) {
    try {
      GroundReadCheck(*this, _current_line).scan(node);
    } catch (const SemanticError& fault) {
      // A statement written before this one may stop the script on a fault of its own, which
      // the matrix generator meets first: the script refuses this one where it stands.
      if (!_guard_written) throw;
      // The script's refusal starts with the model's line alone: the data's place (of a
      // divisor) follows the message.
      std::string refusal = "Line " + host::str(_current_line) + ": " + fault.message();
      if (fault.data_place())
        refusal += constructs::read_fault_message(constructs::ReadFault::DivisorPlace,
                                                  {data_place_text(*fault.data_place())});
      _add_code_line("raise ModelError(" + host::repr(Value(refusal)) + ")");
      return;
    }
  }
  if (_current_line.is_none() || _current_line == _guarded_line) {
    write();
    return;
  }
  FaultScan faults(*this, _current_line, _loop_domains);
  faults.scan(node);
  if (!faults.may_fault()) {
    write();
    return;
  }
  AttributeScope line_scope(_guarded_line);
  AttributeScope reads_scope(_guarded_reads);
  _guarded_line = _current_line;
  _guarded_reads = GuardedReads{std::move(faults.risky_reads()), {}, std::move(faults.risky_divisions()), {}};
  _add_code_line("try:");
  const std::size_t try_line = gurobi_code_lines.size();
  ++indent_level;
  write();
  --indent_level;
  if (gurobi_code_lines.size() == try_line) {
    gurobi_code_lines.pop_back();
    return;
  }
  _guard_written = true;
  std::string call = "_refuse(_fault, " + host::str(_current_line);
  for (const std::string& read : _guarded_reads->texts) call += ", " + read;
  if (!_guarded_reads->division_texts.empty())
    call += ", divisions=(" + joined(_guarded_reads->division_texts, ", ") + ",)";
  _add_code_line("except _MODEL_FAULTS as _fault:");
  ++indent_level;
  _add_code_line(call + ")");
  --indent_level;
}

void GurobiCodeGenerator::_note_read(const Value& read, const std::string& name,
                                     const std::vector<std::string>& indexes) {
  if (!_guarded_reads || indexes.empty() || !_guarded_reads->nodes.count(read.identity())) return;
  const Value entry = Value::tuple({Value(name), _domain_tests(name, indexes)});
  std::vector<std::string>& texts = _guarded_reads->texts;
  const std::string text = host::repr(entry);
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

// The words of a zero divisor's refusal around the loop variables' values: the generic hint
// where the divisor reads no data of the data text, else the data's hint and place.
void GurobiCodeGenerator::_note_division(const Value& division, const std::string& divisor,
                                         const IteratorMap& current_iterators) {
  if (!_guarded_reads || !_guarded_reads->divisions.count(division.identity())) return;
  const tree::Binary quotient(division);
  const std::string left = model_text::expression_text(quotient.left());
  const std::string right = model_text::expression_text(quotient.right());
  const std::string start = constant_arithmetic::division_by_zero_message(left + " / " + right);
  std::string after;
  if (const DataPlace* place = constructs::divisor_data_place(quotient.right(), data_places)) {
    after = constructs::read_fault_message(constructs::ReadFault::DataDivisor, {right}) +
            constructs::read_fault_message(constructs::ReadFault::DivisorPlace, {data_place_text(*place)});
  } else {
    after = with_hint(start, Hint::DivisionByZero).substr(start.size());
  }
  host::Items loops;
  for (const IteratorMap::Binding& binding : current_iterators)
    loops.push_back(Value::tuple({Value(binding.first), Value(binding.second)}));
  const Value entry = Value::tuple({Value(start), Value(divisor), Value::tuple(std::move(loops)), Value(after)});
  std::vector<std::string>& texts = _guarded_reads->division_texts;
  const std::string text = host::repr(entry);
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

// Per index: its text, the test that it lies in the declared dimension of `name` (a set's
// members, a range's integers) and that dimension's domain as a refusal names it; None for
// both where the read has no such dimension. The tests tell a read that missed where the
// data are lists, which hold no keys to look an index up in.
Value GurobiCodeGenerator::_domain_tests(const std::string& name, const std::vector<std::string>& indexes) {
  const Value decl = _find_declaration_by_name(name);
  const host::Items& declared = items_or_empty(decl.is_dict() ? tree::Declaration(decl).dimensions() : Value());
  host::Items tests;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const Value dimension = declared.size() == indexes.size() ? declared[k] : Value();
    const std::optional<std::string> domain = constructs::domain_text(dimension_domains(*this), dimension);
    Value test;
    if (domain && tree::has_kind(dimension, NodeKind::NamedSetDimension)) {
      const std::optional<std::string> set = _emit_set_name_if_declared(*domain);
      if (set && !set->empty()) test = Value("(" + indexes[k] + ") in " + *set);
    } else if (domain) {
      const auto bounds = range_bounds(*this, dimension);
      test = Value("(" + indexes[k] + ") in range(" + std::to_string(bounds->first) + ", " +
                   std::to_string(bounds->second) + " + 1)");
    }
    tests.push_back(Value::tuple({Value(indexes[k]), test, test.is_none() ? Value() : Value(*domain)}));
  }
  return Value::tuple(std::move(tests));
}

bool GurobiCodeGenerator::_sets_mix_kinds() const {
  if (_mixed_sets) return *_mixed_sets;
  bool mixed = false;
  for (const Value& item : items_or_empty(tree::ModelTree(ast).declarations())) {
    const tree::Declaration decl(item);
    if (!tree::is_any(decl.kind(), {NodeKind::TypedSet, NodeKind::TypedSetExternal, NodeKind::SetDeclaration}))
      continue;
    Value members = decl.value();
    if (!members.is_sequence()) members = data_dict.as_dict().get(decl.name());
    mixed = mixed || mixes_kinds(members);
  }
  _mixed_sets = mixed;
  return mixed;
}

}  // namespace zolmo
