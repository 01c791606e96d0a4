// Index evaluation and iterator expansion: index texts, range bounds, iterator domains and
// their combinations, and the generator's doors into the shared expression evaluator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "colmatrix_writer/expression_evaluator.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/literal.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/model_text.h"
#include "support/range_bound.h"
#include "support/record_pool.h"

namespace zolmo {

namespace {

using tree::NodeKind;

// The kind _find_decl is asked for when a name may be a declared range.
const Value kRangeDeclInline(tree::kind_text(NodeKind::RangeDeclarationInline));

// A set stored as {"elements": [...]} stands for its elements.
Value unwrap_elements(const Value& set_value) {
  if (set_value.is_dict())
    if (const Value* elements = set_value.find("elements")) return *elements;
  return set_value;
}

// ---- index text arithmetic ----

// The restricted arithmetic of index texts: numbers, True/False, names, tuples, unary minus,
// + - * and //. Any other construct, and any failure, makes the reading fail (nullopt).
class IndexArithmetic {
 public:
  IndexArithmetic(std::string_view text, const EvalEnv& env, const Value& data) : text_(text), env_(env), data_(data) {}

  // The index value of a text `word` that is one ASCII word, as the three readings would
  // give it: True, False and None as literals, a numeric iterator or data value of that
  // name, else the text itself (`word`, shared). nullopt for any other text.
  static std::optional<Value> bare_word_value(const Value& word, const EvalEnv& env, const Value& data) {
    const std::string& text = word.as_str();
    if (text.empty() || is_digit(text.front())) return std::nullopt;
    for (char c : text)
      if (!is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_') return std::nullopt;
    if (text == "True") return Value(true);
    if (text == "False") return Value(false);
    if (text == "None") return Value();
    if (SciPyCSCCodeGenerator::_is_python_keyword(text)) return word;
    if (std::optional<Value> value = numeric_name_value(text, env, data)) return value;
    return word;
  }

  std::optional<Value> read() {
    // The host's parser refuses an indented expression.
    if (text_.empty() || is_blank(text_.front())) return std::nullopt;
    try {
      Value result = expression_list(false);
      skip_blanks();
      if (pos_ != text_.size()) return std::nullopt;
      return result;
    } catch (const Refused&) {
      return std::nullopt;
    } catch (const host::Exception&) {
      return std::nullopt;
    }
  }

 private:
  struct Refused {};
  [[noreturn]] static void refuse() { throw Refused{}; }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

  void skip_blanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (is_blank(c) || (c == '\n' && depth_ > 0)) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '\n' && text_.find_first_not_of(" \t\f\n", pos_) == std::string_view::npos) {
        pos_ = text_.size();
      } else {
        return;
      }
    }
  }
  bool take(std::string_view token) {
    skip_blanks();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  bool at(char c) {
    skip_blanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // Comma-separated expressions: a tuple when a comma is present.
  Value expression_list(bool allow_empty) {
    if (allow_empty && at(')')) return Value::tuple({});
    Value first = sum();
    if (!at(',')) return first;
    host::Items items{first};
    while (take(",")) {
      if (at(')') || (skip_blanks(), pos_ == text_.size())) break;
      items.push_back(sum());
    }
    return Value::tuple(std::move(items));
  }

  Value sum() {
    Value left = product();
    for (;;) {
      if (at('+')) {
        ++pos_;
        left = arithmetic("+", left, product());
      } else if (at('-')) {
        ++pos_;
        left = arithmetic("-", left, product());
      } else {
        return left;
      }
    }
  }

  Value product() {
    Value left = factor();
    for (;;) {
      if (take("//")) {
        left = arithmetic("//", left, factor());
      } else if (at('*') && text_.substr(pos_, 2) != "**") {
        ++pos_;
        left = arithmetic("*", left, factor());
      } else {
        if (at('/') || at('%') || at('@') || at('<') || at('>') || at('&') || at('|') || at('^') || at('*') ||
            at('=') || at('!') || at('.') || at('[') || at('('))
          refuse();
        return left;
      }
    }
  }

  Value factor() {
    if (at('-')) {
      ++pos_;
      Value operand = factor();
      if (!operand.is_number()) refuse();
      return constant_arithmetic::negate(operand);
    }
    if (at('+') || at('~')) refuse();
    return atom();
  }

  Value atom() {
    skip_blanks();
    if (pos_ >= text_.size()) refuse();
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      ++depth_;
      Value inner = expression_list(true);
      if (!at(')')) refuse();
      ++pos_;
      --depth_;
      return inner;
    }
    if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) return number();
    if (is_name_start(c)) return name();
    refuse();
  }

  // A numeric literal counts as its int() inside index arithmetic.
  Value number() {
    std::size_t begin = pos_;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() &&
        std::string_view("xXoObB").find(text_[pos_ + 1]) != std::string_view::npos)
      return prefixed_integer();
    while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '_' || text_[pos_] == '.')) ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '_')) ++pos_;
    }
    // An imaginary literal has no int().
    if (pos_ < text_.size() && is_name_char(text_[pos_])) refuse();
    std::string_view spelled = text_.substr(begin, pos_ - begin);
    bool is_float = spelled.find_first_of(".eE") != std::string_view::npos;
    if (!is_float) {
      // Decimal integers have no leading zeros, except zero itself.
      if (spelled.size() > 1 && spelled[0] == '0' && spelled.find_first_not_of("0_") != std::string_view::npos)
        refuse();
      std::optional<std::int64_t> value = host::parse_int(spelled);
      if (!value) refuse();
      return Value(*value);
    }
    std::optional<double> value = host::parse_float(spelled);
    if (!value) refuse();
    return Value(host::to_int(Value(*value)));
  }

  Value prefixed_integer() {
    int base = 0;
    switch (text_[pos_ + 1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      default:
        base = 2;
        break;
    }
    pos_ += 2;
    std::int64_t value = 0;
    bool digits = false, underscore_allowed = true;
    for (; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '_' && underscore_allowed) {
        underscore_allowed = false;
        continue;
      }
      int d = digit_value(c);
      if (d < 0 || d >= base) break;
      value = host::checked_add(host::checked_mul(value, base), d);
      digits = true;
      underscore_allowed = true;
    }
    if (!digits || !underscore_allowed || (pos_ < text_.size() && is_name_char(text_[pos_]))) refuse();
    return Value(value);
  }

  static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Value name() {
    std::size_t begin = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    std::string_view word = text_.substr(begin, pos_ - begin);
    if (word == "True") return Value(1);
    if (word == "False") return Value(0);
    if (SciPyCSCCodeGenerator::_is_python_keyword(word)) refuse();
    if (std::optional<Value> value = numeric_name_value(word, env_, data_)) return *value;
    refuse();
  }

  // The value of a name in index arithmetic: its iterator value, else its data value (an
  // iterator's name is never looked up in the data), when that is a number; whole floats
  // as integers. nullopt for anything else.
  static std::optional<Value> numeric_name_value(std::string_view word, const EvalEnv& env, const Value& data) {
    const Value* bound = env.find(word);
    if (!bound) bound = data.as_dict().find(word);
    if (!bound) return std::nullopt;
    const Value& value = *bound;
    if (value.is_integral()) return Value(value.as_int());
    if (!value.is_float()) return std::nullopt;
    if (std::optional<std::int64_t> whole = host::integral_value(value.as_float())) return Value(*whole);
    return value;
  }

  static Value arithmetic(std::string_view op, const Value& left, const Value& right) {
    if (!left.is_number() || !right.is_number()) refuse();
    return *constant_arithmetic::apply(op, left, right);
  }

  std::string_view text_;
  const EvalEnv& env_;
  const Value& data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// The members of a declared set that the data do not hold: the first declaration of one of
// the five set kinds decides how data and inline members combine.
Value declared_set_members(SciPyCSCCodeGenerator& gen, const Value& set_name) {
  for (const Value& decl : host::iteration_items(tree::ModelTree(gen.ast, tree::required).declarations())) {
    const tree::Declaration declaration(decl);
    const NodeKind kind = declaration.record_kind();
    bool named = false;
    if (tree::is_tuple_set_kind(kind) || kind == NodeKind::SetDeclaration)
      named = tree::Declaration(decl, tree::required).name() == set_name;
    else if (tree::is_any(kind, {NodeKind::TypedSet, NodeKind::TypedSetExternal}))
      named = declaration.name() == set_name;
    if (!named) continue;
    if (tree::is_tuple_set_kind(kind)) return TupleSetHelper::get_tuple_set(set_name, gen.ast, gen.data_dict);
    Value inline_members = declaration.value();
    return inline_members.truthy() ? inline_members : Value::list();
  }
  throw gen._not_found_error("range or set", set_name);
}

// Whether `node` reads a name that `env` binds.
bool reads_binding(const Value& node, const EvalEnv& env) {
  return any_record(node, [&env](const Value& record) {
    if (!tree::has_kind(record, NodeKind::Name)) return false;
    const Value name = tree::Name(record).name();
    return name.is_str() && env.contains(name.as_str());
  });
}

// Whether an iterator's domain may change with the values in `env`: only a range's bounds
// read them, named ranges and sets are the same whatever is bound.
bool range_reads_binding(const Value& range, const EvalEnv& env) {
  return tree::has_kind(range, NodeKind::RangeSpecifier) && reads_binding(range, env);
}

// The domain of one iterator under the values bound so far: a range that reads them
// (`varies`) is read for these values, as whole numbers; sets come from the data first, then
// from their declarations.
host::Items dynamic_domain(SciPyCSCCodeGenerator& gen, const Value& it, const EvalEnv& env, bool varies) {
  Value rng = tree::IteratorSpec(it).range();
  if (!rng.truthy()) rng = Value::dict();
  const tree::Range range(rng);
  const NodeKind kind = range.record_kind();
  if (kind == NodeKind::RangeSpecifier) {
    const auto end_of = [&](const Value& bound) {
      return (varies ? gen._eval_bound_dynamic(bound, env) : gen._eval_bound(bound)).as_int();
    };
    const std::int64_t start = end_of(range.start());
    return gen._int_range(start, end_of(range.end()));
  }
  if (!tree::is_any(kind, {NodeKind::NamedRange, NodeKind::NamedSet, NodeKind::NamedSetDimension}))
    throw gen._unsupported_type_error("iterator range type", range.type());
  const Value set_name = range.name();
  if (Value source = gen._named_range_source(set_name); !source.is_none()) {
    std::int64_t start = host::to_int(gen._named_range_bound(source, "start"));
    std::int64_t end = host::to_int(gen._named_range_bound(source, "end"));
    return gen._int_range(start, end);
  }
  const Value members = unwrap_elements(gen.data_dict.as_dict().get(set_name));
  return host::iteration_items(members.is_none() ? declared_set_members(gen, set_name) : members);
}

}  // namespace

// ---- shared helpers ----

bool SciPyCSCCodeGenerator::_is_python_keyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  for (std::string_view k : kKeywords)
    if (host::same_text(word, k)) return true;
  return false;
}

// External ranges arrive as range records in the data; reading them here keeps iterators,
// declarations and lookups over such a range from going empty or reading the record's keys.
Value SciPyCSCCodeGenerator::_named_range_source(const Value& name) {
  Value decl = _find_decl(name, kRangeDeclInline);
  if (decl.truthy()) return decl;
  Value record = data_dict.as_dict().get(name);
  if (tree::has_kind(record, NodeKind::RangeData)) return record;
  return Value();
}

Value SciPyCSCCodeGenerator::_named_range_bound(const Value& source, const char* which) {
  if (tree::Range(source).record_kind() == NodeKind::RangeDeclarationInline) return _eval_bound(source.at(which));
  return source.at(which);
}

SizeLimitExceeded::SizeLimitExceeded(std::uint64_t limit, Value building)
    : limit_(limit),
      building_(std::move(building)),
      text_("Model too large: its loops run beyond the limit of " + std::to_string(limit) + " index combinations") {}

host::Items SciPyCSCCodeGenerator::_int_range(std::int64_t start, std::int64_t end) {
  const std::uint64_t count = host::inclusive_range_length(start, end);
  if (count > size_limit) throw SizeLimitExceeded(size_limit, building);
  host::Items values;
  values.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) values.emplace_back(start + static_cast<std::int64_t>(k));
  return values;
}

// The build walks a loop up to a few times (bound tightening, the constraint build, big-M
// sizing), so the combinations it may visit are a multiple of the limit, which the front end
// compares with each loop's combinations once.
constexpr std::uint64_t kLoopPasses = 4;

void SciPyCSCCodeGenerator::_count_iterations(std::uint64_t count) {
  const std::uint64_t budget =
      size_limit > std::numeric_limits<std::uint64_t>::max() / kLoopPasses ? std::numeric_limits<std::uint64_t>::max()
                                                                           : size_limit * kLoopPasses;
  if (count > budget - iterations_visited) throw SizeLimitExceeded(size_limit, building);
  iterations_visited += count;
  stop_if_requested(stop);
}

// ---- index texts ----

Value SciPyCSCCodeGenerator::_eval_index(const Value& idx, const EvalEnv& env) {
  if (!idx.is_str()) return idx;
  const std::string& text = idx.as_str();
  // A bare word, the common set member, needs none of the readers' failures to be decided.
  if (std::optional<Value> word = IndexArithmetic::bare_word_value(idx, env, data_dict)) return *word;
  try {
    return host::literal_eval(text.substr(std::min(text.find_first_not_of(" \t"), text.size())));
  } catch (const host::Exception&) {
  }
  if (std::optional<Value> value = IndexArithmetic(text, env, data_dict).read()) {
    if (value->is_float())
      if (std::optional<std::int64_t> whole = host::integral_value(value->as_float())) return Value(*whole);
    return *value;
  }
  try {
    if (std::optional<std::int64_t> value = host::parse_int(text)) return Value(*value);
  } catch (const host::Exception&) {
  }
  return idx;
}

// ---- range bounds ----

// Both read a bound as the front end checked it: a ground bound with the host's arithmetic,
// a bound that reads the iterators bound before it as whole numbers, for their values.
Value SciPyCSCCodeGenerator::_eval_bound(const Node& expr) {
  const Value& data = data_dict;
  return Value(range_bound::integer(expr, [&data](const std::string& name) -> std::optional<Value> {
    if (const Value* value = data.as_dict().find(Value(name))) return *value;
    return std::nullopt;
  }));
}

Value SciPyCSCCodeGenerator::_eval_bound_dynamic(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  return Value(range_bound::dependent_integer(expr, [&](const std::string& name) -> std::optional<Value> {
    if (const Value* bound = env.find(name)) return *bound;
    if (const Value* value = data_dict.as_dict().find(Value(name)); value && value->is_number()) return *value;
    // A named range used as a bound stands for its upper end.
    if (Value source = _named_range_source(Value(name)); !source.is_none()) return _named_range_bound(source, "end");
    return std::nullopt;
  }));
}

// ---- dependent enumeration ----

std::vector<std::pair<EvalEnv, Value>> SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value& iterators,
                                                                                         const EvalEnv& outer_env) {
  std::vector<std::pair<EvalEnv, Value>> results;
  _for_each_iteration(iterators, outer_env, [&results](const EvalEnv& env, const host::Items& values) {
    results.emplace_back(env, Value::tuple(values));
  });
  return results;
}

void SciPyCSCCodeGenerator::_for_each_iteration(const Value& iterators, const EvalEnv& outer_env,
                                                const IterationVisitor& visit) {
  if (!iterators.is_list())
    throw host::TypeError(std::string("Argument 'iterators' must be a list, got ") + host::kind_name(iterators));
  const host::Items& specs = iterators.items();
  EvalEnv env = outer_env;
  host::Items acc;
  // A domain that reads none of the values bound before it is the same at every visit and
  // is computed once; the others are computed at each visit.
  std::vector<std::optional<bool>> varies(specs.size());
  std::vector<std::optional<host::Items>> fixed(specs.size());
  // Depth first, the first iterator outermost; each domain is computed under the values
  // chosen before it.
  auto rec = [&](auto& self, std::size_t idx) -> void {
    if (idx == specs.size()) {
      visit(env, acc);
      return;
    }
    const Value& it = specs[idx];
    if (!it.is_dict()) throw host::TypeError(std::string("iterator record must be a dict, got ") + host::kind_name(it));
    const tree::IteratorSpec spec(it);
    if (!varies[idx]) varies[idx] = range_reads_binding(spec.range(), env);
    host::Items varying;
    if (*varies[idx]) {
      varying = dynamic_domain(*this, it, env, true);
    } else if (!fixed[idx]) {
      fixed[idx] = dynamic_domain(*this, it, env, false);
    }
    const host::Items& domain = *varies[idx] ? varying : *fixed[idx];
    if (domain.empty()) return;
    const std::string it_name = spec.iterator().as_str();
    // An outer binding of the same name is put back after each value, so later domains and
    // later combinations still see it.
    std::optional<Value> outer;
    if (const Value* bound = env.find(it_name)) outer = *bound;
    // Bound once and then rebound in place: the inner iterators put their own bindings back
    // after each value, so this one keeps its place.
    std::size_t place = 0;
    for (const Value& v : domain) {
      _count_iterations();
      env.set(it_name, v, place);
      acc.push_back(v);
      self(self, idx + 1);
      acc.pop_back();
    }
    if (outer)
      env.set(it_name, *outer);
    else
      env.erase(it_name);
  };
  rec(rec, 0);
}

std::optional<std::vector<host::Items>> SciPyCSCCodeGenerator::_fixed_domains(const Value& iterators,
                                                                              const EvalEnv& env) {
  if (!iterators.is_list()) return std::nullopt;
  // The iterators before each one, bound to nothing in particular: a range that reads one
  // of them varies within the loops.
  EvalEnv earlier;
  std::vector<host::Items> domains;
  try {
    for (const Value& it : iterators.items()) {
      if (!it.is_dict()) return std::nullopt;
      const tree::IteratorSpec spec(it);
      const Value range = spec.range();
      const Value name = spec.iterator();
      if (!name.is_str() || range_reads_binding(range, earlier)) return std::nullopt;
      // A range that reads a value bound outside the loops has one domain for all of them.
      domains.push_back(dynamic_domain(*this, it, env, range_reads_binding(range, env)));
      if (domains.back().empty()) break;
      earlier.set(name.as_str(), Value());
    }
  } catch (const host::Exception&) {
    return std::nullopt;  // the loops meet the same fault and report it
  }
  return domains;
}

// ---- the doors into the shared evaluator ----

ExpressionEvaluator& SciPyCSCCodeGenerator::_evaluator() {
  if (!_expr_evaluator) _expr_evaluator = std::make_unique<ExpressionEvaluator>(*this);
  return *_expr_evaluator;
}

LinearForm SciPyCSCCodeGenerator::_eval_expr(const Node& expr, const EvalEnv& env) { return _evaluator().eval(expr, env); }

LinearForm SciPyCSCCodeGenerator::_eval_number(const Node& node, const EvalEnv& env) {
  return _evaluator()._eval_operand(node, env);
}

// The one decision on a filter for one combination of its iterators: keep it or drop it.
// A filter whose value is no truth value (a text, a tuple, nothing) decides nothing, and
// keeping or dropping the combination would both change the model without a word: the
// statement is refused instead, as the front end refuses such a filter and in its words.
bool SciPyCSCCodeGenerator::_filter_holds(const Node& filter, const EvalEnv& env) {
  if (const std::optional<double> known = _evaluator().ground_number(filter, env)) return *known != 0.0;
  const LinearForm form = _evaluator().eval(filter, env);
  if (!form.coefs.empty()) {
    throw SemanticError(Value(
        constructs::refusal_message(constructs::Refusal::FilterOverVariables, model_text::expression_text(filter))));
  }
  const Value& truth = form.constant;
  if (truth.is_number()) return truth.truthy();
  throw SemanticError(Value(constructs::hinted_refusal_message(
      constructs::Refusal::NotATruthValue,
      model_text::expression_text(filter) + " for " + host::str(env.to_value()) + " gives " + host::repr(truth))));
}

LinearForm SciPyCSCCodeGenerator::_eval_index_expr(const Node& dim_expr, const EvalEnv& env) {
  return _evaluator()._eval_index_expr(dim_expr, env);
}

}  // namespace zolmo
