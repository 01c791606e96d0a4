// Decision-variable and type declarations: the declaration lookups, and the column registry
// (names, positions, bounds, integrality) with its section of the script.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/record_pool.h"

namespace zolmo {

namespace {

using tree::NodeKind;

// Whether `decl` is a record declaring a set of tuples.
bool declares_tuple_set(const Value& decl) { return decl.is_dict() && tree::is_tuple_set_kind(tree::node_kind(decl)); }

// Bounds and integrality of a column by its declared var_type; any other value is a free
// continuous column.
struct ColumnKind {
  std::array<Value, 2> bounds;
  int integer;
};

ColumnKind column_kind(const Value& var_type) {
  const std::string type = var_type.is_str() ? var_type.as_str() : std::string();
  if (type == "boolean") return {{Value(0), Value(1)}, 1};
  if (type == "int+") return {{Value(0), Value()}, 1};
  if (type == "int") return {{Value(), Value()}, 1};
  if (type == "float+") return {{Value(0), Value()}, 0};
  return {{Value(), Value()}, 0};
}

// Two elements whose flat names coincide (x["a_b"]["c"] and x["a"]["b_c"] are both x_a_b_c)
// would silently become one variable: the model is refused, naming both.
[[noreturn]] void refuse_shared_column(const SciPyCSCCodeGenerator& gen, std::size_t earlier,
                                       const std::string& later_element, const Value& name) {
  throw SemanticError("Unsupported variable names: " + gen._column_element(earlier) + " and " + later_element +
                      " would share the column '" + host::str(name) +
                      "'. Hint: rename the variables or set members so that joining a name and its "
                      "indices with '_' tells them apart.");
}

// Registers the column of one element of a declared variable (the element `combo` of the
// family `base`, no values for a scalar) in the working lists and in var_indices.
void register_column(SciPyCSCCodeGenerator& gen, const Value& name, const ColumnKind& kind,
                     ColumnNameList& var_names, std::vector<std::array<Value, 2>>& bounds,
                     std::vector<int>& integrality, const std::string& base, std::span<const Value> combo) {
  Value& position = gen.var_indices().as_dict().slot(name, Value());
  if (!position.is_none())
    refuse_shared_column(gen, static_cast<std::size_t>(position.as_int()),
                         SciPyCSCCodeGenerator::_element_text(base, combo), name);
  var_names.push_back(name);
  position = Value(static_cast<std::int64_t>(var_names.size() - 1));
  gen._note_column(name);
  bounds.push_back(kind.bounds);
  integrality.push_back(kind.integer);
}

// Registers a declaration's columns in the working lists as they come, and in var_indices
// all at once when the declaration is complete (the registry then fills its index in order,
// where a column at a time it would wait on memory for every column), or holds them back
// from var_indices when `hold_back` (see SciPyCSCCodeGenerator::_may_hold_back_columns).
class ColumnRegistration {
 public:
  ColumnRegistration(SciPyCSCCodeGenerator& gen, const ColumnKind& kind, ColumnNameList& var_names,
                     std::vector<std::array<Value, 2>>& bounds, std::vector<int>& integrality, bool hold_back)
      : gen_(gen), kind_(kind), var_names_(var_names), bounds_(bounds), integrality_(integrality),
        first_(var_names.size()), hold_back_(hold_back) {}

  void add(Value name) {
    var_names_.push_back(std::move(name));
    gen_._note_column(var_names_.back());
    push_kind();
  }
  // Adds a column whose name begins as the first one's does, up to its first underscore (a
  // declaration's flat names all begin with its own name), noted with the others at finish;
  // a registration takes all its columns by add, all by add_alike or all by add_waiting.
  void add_alike(Value name) {
    var_names_.push_back(std::move(name));
    ++alike_;
    push_kind();
  }
  // Adds the columns whose names `rule` makes, their names left to wait (see ColumnNameList).
  void add_waiting(ColumnNameList::Rule rule) {
    const std::size_t count = rule.count();
    var_names_.add_waiting(std::move(rule));
    alike_ += count;
    bounds_.insert(bounds_.end(), count, kind_.bounds);
    integrality_.insert(integrality_.end(), count, kind_.integer);
  }
  // Registers the columns added; the declaration's family must be the last one noted, so
  // that a name two of its elements share is refused naming both.
  void finish() {
    if (alike_ > 0) gen_._note_columns(var_names_.name_at(first_), alike_);
    if (hold_back_) return gen_._hold_back_columns(first_, var_names_.size() - first_);
    const std::span<const Value> added(var_names_.data() + first_, var_names_.size() - first_);
    const bool registered = gen_.var_indices().as_dict().insert_all_absent(
        added, [this](std::size_t i) { return Value(static_cast<std::int64_t>(first_ + i)); });
    if (!registered) refuse_first_shared_name(added);
  }

 private:
  // Finds the first added name that an earlier column holds, as a column at a time would.
  [[noreturn]] void refuse_first_shared_name(std::span<const Value> added) const {
    const host::Dict& registry = gen_.var_indices().as_dict();
    host::Dict seen;
    for (std::size_t i = 0; i < added.size(); ++i) {
      const std::size_t later = first_ + i;
      const Value* earlier = registry.find(added[i]);
      if (!earlier) earlier = seen.find(added[i]);
      if (earlier)
        refuse_shared_column(gen_, static_cast<std::size_t>(earlier->as_int()), gen_._column_element(later), added[i]);
      seen.set(added[i], Value(static_cast<std::int64_t>(later)));
    }
    throw host::RuntimeError("a column name repeats, yet none is found again");
  }

  void push_kind() {
    bounds_.push_back(kind_.bounds);
    integrality_.push_back(kind_.integer);
  }

  SciPyCSCCodeGenerator& gen_;
  const ColumnKind& kind_;
  ColumnNameList& var_names_;
  std::vector<std::array<Value, 2>>& bounds_;
  std::vector<int>& integrality_;
  const std::size_t first_;
  const bool hold_back_;
  std::size_t alike_ = 0;
};

// Room for `count` more columns in the working lists (their names unless they wait) and,
// unless they are held back, in var_indices. The column lists of a large model hold most of
// generation's memory: sized once, they keep no spare capacity, and the registry neither
// moves its entries nor rebuilds its index while filled.
void reserve_columns(SciPyCSCCodeGenerator& gen, std::size_t count, ColumnNameList& var_names,
                     std::vector<std::array<Value, 2>>& bounds, std::vector<int>& integrality, bool held_back,
                     bool names_wait = false) {
  if (!names_wait) var_names.reserve(var_names.size() + count);
  bounds.reserve(bounds.size() + count);
  integrality.reserve(integrality.size() + count);
  if (held_back) return;
  host::Dict& registry = gen.var_indices().as_dict();
  registry.reserve(registry.size() + count);
}

// Points the generator's held-back columns at the variable builder's working list of names
// while it is filled, and registers them before the list goes when the build fails, as the
// build would have registered them on the way.
class HeldBackNamesScope {
 public:
  HeldBackNamesScope(SciPyCSCCodeGenerator& gen, const ColumnNameList& names) : gen_(gen), names_(names) {
    gen_.var_indices();  // a build before this one may have held columns back from var_names
    gen_._held_back_names = &names_;
  }
  ~HeldBackNamesScope() {
    if (gen_._held_back_names != &names_) return;
    try {
      gen_.var_indices();
    } catch (...) {
      // Only memory can run out here; the failure on its way out is the one to report.
    }
    gen_._held_back_names = &gen_.var_names;
  }
  HeldBackNamesScope(const HeldBackNamesScope&) = delete;
  HeldBackNamesScope& operator=(const HeldBackNamesScope&) = delete;

 private:
  SciPyCSCCodeGenerator& gen_;
  const ColumnNameList& names_;
};

// An integer column takes whole values only, so a fractional bound (a row `2*x <= 3` bounds
// x by 1.5) closes in to the whole number inside it. HiGHS's presolve gives wrong optima when
// an integer column keeps a fractional bound. Bounds that would cross are left for the solver
// to find the column infeasible.
void round_integer_bounds_inward(std::vector<std::array<Value, 2>>& bounds, const std::vector<int>& integrality) {
  const auto fractional = [](const Value& bound) {
    return bound.is_float() && std::isfinite(bound.as_float()) && bound.as_float() != std::floor(bound.as_float());
  };
  // A bound within the solver's tolerance of a whole number is taken as that number.
  const auto slack = [](double value) { return 1e-9 * std::max(1.0, std::fabs(value)); };
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    std::array<Value, 2>& column = bounds[i];
    if (integrality[i] != 1 || (!fractional(column[0]) && !fractional(column[1]))) continue;
    std::array<Value, 2> rounded = column;
    if (fractional(column[0])) rounded[0] = Value(std::ceil(column[0].as_float() - slack(column[0].as_float())));
    if (fractional(column[1])) rounded[1] = Value(std::floor(column[1].as_float() + slack(column[1].as_float())));
    const bool crossed = rounded[0].is_number() && rounded[1].is_number() &&
                         host::to_float(rounded[0]) > host::to_float(rounded[1]);
    if (!crossed) column = rounded;
  }
}

// The ASCII letters and digits, by byte.
constexpr std::array<bool, 128> kAsciiAlnum = [] {
  std::array<bool, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  return table;
}();

// str.isalnum() of `text` with its underscores left out, for the alias comments. Non-ASCII
// letters and digits count; the host's full table of letters is not at hand, so other
// printable non-ASCII characters count as well.
bool is_alnum_without_underscores(std::string_view text) {
  bool any = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // A column name is mostly ASCII: its bytes are its code points.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      if (byte == '_') continue;
      if (!kAsciiAlnum[byte]) return false;
    } else {
      const char32_t cp = host::next_code_point(text, pos);
      if (!host::is_printable(cp) || host::is_space(cp)) return false;
    }
    any = true;
  }
  return any;
}

// Where the index part of an underscore-form column x_1_2 starts, when that part is
// alphanumeric and the column has an alias comment; 0 when it has none. Read in one pass:
// a large model asks for each of its million columns.
std::size_t alias_cut(const Value& column) {
  if (!column.is_str()) return 0;
  const std::string_view name = column.as_str();
  std::size_t cut = 0;
  while (cut < name.size() && name[cut] != '_') {
    // A bracket after the cut fails the alphanumeric test below.
    if (name[cut] == '[') return 0;
    ++cut;
  }
  if (cut == 0 || cut == name.size()) return 0;
  return is_alnum_without_underscores(name.substr(cut + 1)) ? cut : 0;
}

// "# Alias: x['1_2']" for the column x_1_2.
// Written for each of a large model's million columns: the fixed pieces go with their
// lengths, which no call then measures.
void append_alias_comment(std::string& out, std::string_view name, std::size_t cut) {
  using namespace std::string_view_literals;
  out += "# Alias: "sv;
  out += name.substr(0, cut);
  out += "['"sv;
  out += name.substr(cut + 1);
  out += "']"sv;
}

// A column name whose literal is its text between single quotes: plain ASCII without
// quotes or backslashes, which the literal would escape or quote otherwise.
bool is_quoted_alone(const Value& name) { return name.is_str() && is_plain_text(name.as_str()); }

// A member whose text is ASCII letters and digits only (a whole number from 0 up, or such
// a text, never empty).
bool is_alphanumeric_member(const Value& member) {
  if (member.is_int()) return member.as_int() >= 0;
  if (!member.is_str() || member.as_str().empty()) return false;
  const std::string_view text = member.as_str();
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && kAsciiAlnum[byte];
  });
}

// Columns whose names share their alias cut and their quoting, which the first one's tells.
struct NameRun {
  std::size_t first;
  std::size_t count;
};

// Calls `visit` with the columns in runs of names alike until it returns false: the columns
// of a declaration whose members are all alphanumeric make one run, as its names (its own
// name, an underscore and the members' texts joined by underscores) all cut where its first
// name does and are all quoted alone if its first is; any other column is a run of its own.
// A large model's million names are then told by one.
template <class Visit>
void for_each_name_run(const ColumnNameList& names, const std::vector<SciPyCSCCodeGenerator::ColumnFamily>& families,
                       Visit&& visit) {
  const auto columns_of = [](const SciPyCSCCodeGenerator::ColumnFamily& family) {
    std::size_t columns = 1;
    for (const host::Items& members : family.dims) columns *= members.size();
    return columns;
  };
  const auto alike = [](const SciPyCSCCodeGenerator::ColumnFamily& family) {
    return !family.dims.empty() && std::all_of(family.dims.begin(), family.dims.end(), [](const host::Items& members) {
      return std::all_of(members.begin(), members.end(), is_alphanumeric_member);
    });
  };
  std::size_t f = 0;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t run = 1;
    for (; f < families.size() && families[f].first <= i; ++f) {
      const std::size_t columns = columns_of(families[f]);
      if (families[f].first < i || columns == 0) continue;
      if (alike(families[f]) && columns <= names.size() - i) run = columns;
      ++f;
      break;
    }
    if (!visit(NameRun{i, run})) return;
    i += run;
  }
}

void append_bound_text(std::string& out, const Value& bound) {
  if (bound.is_float())
    SciPyCSCCodeGenerator::_append_script_float(out, bound.as_float());
  else
    host::append_str(out, bound);
}

// Bounds NumPy's text reader reads as linprog reads them: numbers, and None as NaN.
bool is_compact_bound(const Value& bound) { return bound.is_none() || bound.is_float() || bound.is_int(); }

double compact_bound(const Value& bound) {
  return bound.is_none() ? std::numeric_limits<double>::quiet_NaN() : bound.as_number();
}

// Hands `count` values to `put` in runs of `Number` (`value(i)` gives value i), as a taker
// of lists reads them from lists that hold another type.
template <class Number, class ValueAt, class Put>
void hand_over_in_runs(std::size_t count, ValueAt&& value, Put&& put) {
  std::array<Number, 4096> run;
  for (std::size_t from = 0; from < count; from += run.size()) {
    const std::size_t items = std::min(run.size(), count - from);
    for (std::size_t i = 0; i < items; ++i) run[i] = value(from + i);
    put(run.data(), items);
  }
}

void append_bounds_text(ScriptText& out, const std::vector<std::array<Value, 2>>& column_bounds) {
  const bool compact_bounds = std::all_of(column_bounds.begin(), column_bounds.end(), [](const auto& pair) {
    return is_compact_bound(pair[0]) && is_compact_bound(pair[1]);
  });
  if (compact_bounds) {
    // Bound i of the pairs laid end to end.
    const auto bound_at = [&column_bounds](std::size_t i) { return compact_bound(column_bounds[i / 2][i % 2]); };
    if (ListValues* taker = out.list_values(ListValues::Kind::BoundPairs, column_bounds.size())) {
      hand_over_in_runs<double>(2 * column_bounds.size(), bound_at,
                                [taker](const double* run, std::size_t count) { taker->floats(run, count); });
      taker->close();
      return;
    }
    if (out.compacts(2 * column_bounds.size())) {
      out.compact_numbers(2 * column_bounds.size(), NumbersAs::Pairs, bound_at);
      return;
    }
  }
  out.list(column_bounds.size(), [&column_bounds](std::string& text, std::size_t i) {
    text += '[';
    append_bound_text(text, column_bounds[i][0]);
    text += ", ";
    append_bound_text(text, column_bounds[i][1]);
    text += ']';
  });
}

void append_int_list_text(ScriptText& out, const std::vector<int>& flags) {
  if (ListValues* taker = out.list_values(ListValues::Kind::Ints, flags.size())) {
    hand_over_in_runs<std::int64_t>(
        flags.size(), [&flags](std::size_t i) { return flags[i]; },
        [taker](const std::int64_t* run, std::size_t count) { taker->ints(run, count); });
    taker->close();
    return;
  }
  if (out.compacts(flags.size())) {
    out.compact_numbers(flags.size(), NumbersAs::Array, [&flags](std::size_t i) { return std::int64_t{flags[i]}; });
    return;
  }
  out.list(flags.size(), [&flags](std::string& text, std::size_t i) {
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, flags[i]).ptr);
  });
}

using MemberPlaces = decltype(SciPyCSCCodeGenerator::ColumnBlock::members)::value_type;

// Each member's text form and its place among `members`; nullopt when two members share a
// text, whose columns a block could not tell apart.
std::optional<MemberPlaces> member_places(const host::Items& members) {
  MemberPlaces places;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (!places.emplace(host::str(members[i]), i).second) return std::nullopt;
  return places;
}

// The rule of the flat names (base_i_j, as _underscore_name writes them) of every combination
// of the value lists, the first list outermost and the last varying fastest. Each member's
// text is made once: a large declaration has a million combinations of a few thousand
// members.
ColumnNameList::Rule flat_names(const std::string& base, const std::vector<host::Items>& lists) {
  ColumnNameList::Rule rule{base, std::vector<std::vector<std::string>>(lists.size())};
  for (std::size_t k = 0; k < lists.size(); ++k) {
    rule.texts[k].reserve(lists[k].size());
    for (const Value& member : lists[k]) rule.texts[k].push_back(host::str(member));
  }
  return rule;
}
}  // namespace

// ---- declaration lookups ----

struct SciPyCSCCodeGenerator::DeclarationIndex {
  Value declarations;  // the list indexed; held so that its address stays its own
  std::size_t size = 0;
  std::unordered_map<std::string, std::vector<Value>> by_name;
};

namespace {

// The declarations named `name`, in order, read from an index of `declarations` that is
// kept in `slot`; nullptr when the lookup must walk the list itself (the name is no text,
// or the list is no list of records, whose faults the walk reports where it meets them).
const std::vector<Value>* declarations_named(const Value& declarations, const Value& name,
                                             std::shared_ptr<SciPyCSCCodeGenerator::DeclarationIndex>& slot) {
  if (!name.is_str() || !declarations.is_list()) return nullptr;
  const host::Items& items = declarations.items();
  if (!slot || !slot->declarations.is(declarations) || slot->size != items.size()) {
    if (!std::all_of(items.begin(), items.end(), [](const Value& d) { return d.is_dict(); })) return nullptr;
    auto index = std::make_shared<SciPyCSCCodeGenerator::DeclarationIndex>();
    index->declarations = declarations;
    index->size = items.size();
    for (const Value& decl : items) {
      const Value decl_name = tree::Declaration(decl).name();
      if (decl_name.is_str()) index->by_name[decl_name.as_str()].push_back(decl);
    }
    slot = std::move(index);
  }
  static const std::vector<Value> kNone;
  auto found = slot->by_name.find(name.as_str());
  return found == slot->by_name.end() ? &kNone : &found->second;
}

bool has_decl_type(const Value& decl, const Value& decl_type) {
  return decl_type.is_none() || tree::Declaration(decl).type() == decl_type;
}

}  // namespace

bool SciPyCSCCodeGenerator::_is_parameter_kind(const Value& type) {
  return type.is_str() && tree::is_parameter_kind(tree::kind_named(type.as_str()));
}

Value SciPyCSCCodeGenerator::_find_decl(const Value& name, const Value& decl_type) const {
  const Value declarations = tree::ModelTree(ast, tree::required).declarations();
  if (const std::vector<Value>* named = declarations_named(declarations, name, _declaration_index)) {
    for (const Value& decl : *named)
      if (has_decl_type(decl, decl_type)) return decl;
    return Value();
  }
  host::Items storage;
  for (const Value& decl : host::iteration_items(declarations, storage))
    if (tree::Declaration(decl).name() == name && has_decl_type(decl, decl_type)) return decl;
  return Value();
}

std::vector<Value> SciPyCSCCodeGenerator::_find_decls(const Value& name, const Value& decl_type) const {
  if (!name.is_str()) throw host::TypeError(std::string("Argument 'name' must be a str, got ") + host::kind_name(name));
  if (!decl_type.is_none() && !decl_type.is_str())
    throw host::TypeError(std::string("Argument 'decl_type' must be a str or None, got ") + host::kind_name(decl_type));
  std::vector<Value> found;
  const tree::ModelTree model(ast);
  if (!model.has_declarations()) return found;
  const Value declarations = model.declarations();
  if (const std::vector<Value>* named = declarations_named(declarations, name, _declaration_index)) {
    for (const Value& decl : *named)
      if (has_decl_type(decl, decl_type)) found.push_back(decl);
    return found;
  }
  host::Items storage;
  for (const Value& decl : host::iteration_items(declarations, storage))
    if (tree::Declaration(decl).name() == name && has_decl_type(decl, decl_type)) found.push_back(decl);
  return found;
}

Value SciPyCSCCodeGenerator::_get_param_decl_map() const {
  Value map = Value::dict();
  host::Items storage;
  const tree::ModelTree model(ast);
  const Value declarations = model.declarations();
  if (model.has_declarations())
    for (const Value& decl : host::iteration_items(declarations, storage))
      if (tree::is_parameter_kind(tree::Declaration(decl).record_kind()))
        map.as_dict().set(tree::Declaration(decl, tree::required).name(), decl);
  return map;
}

Value SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(const Value& param_data) {
  if (!param_data.is_list()) return Value();
  const host::Items& items = param_data.items();
  if (items.empty() || items.size() % 2 != 0) return Value();
  for (std::size_t i = 0; i < items.size(); i += 2)
    if (!items[i].is_str() || !items[i + 1].is_number()) return Value();
  Value map = Value::dict();
  for (std::size_t i = 0; i < items.size(); i += 2) map.as_dict().set(items[i], items[i + 1]);
  return map;
}

// ---- the variable builder ----

void SciPyCSCCodeGenerator::_build_variables() {
  _add_code_line("# Variable definitions");
  ColumnNameList names;
  HeldBackNamesScope held_back_names(*this, names);
  std::vector<std::array<Value, 2>> column_bounds;
  std::vector<int> flags;
  const tree::ModelTree model(ast, tree::required);
  const Value declarations = model.declarations();
  tuple_types = Value::dict();
  _column_families.clear();
  _member_places_by_value.clear();
  for (const Value& decl : host::iteration_items(declarations)) {
    const NodeKind kind = tree::Declaration(decl).record_kind();
    if (tree::is_any(kind, {NodeKind::Dexpr, NodeKind::DexprIndexed})) continue;
    stop_if_requested(stop);
    building = decl;
    const Value type = tree::Declaration(decl, tree::required).type();
    at_line_of(decl, [&] {
      switch (kind) {
        case NodeKind::TupleType: _handle_tuple_type_declaration(decl); break;
        case NodeKind::SetOfTuples:
        case NodeKind::SetOfTuplesExternal:
        case NodeKind::TypedSet:
        case NodeKind::TypedSetExternal:
        case NodeKind::TupleArray:
        case NodeKind::TupleArrayExternal: _handle_set_of_tuples_declaration(decl, data_dict); break;
        case NodeKind::Dvar: _handle_scalar_variable_declaration(decl, names, column_bounds, flags); break;
        case NodeKind::DvarIndexed: _handle_indexed_variable_declaration(decl, names, column_bounds, flags); break;
        case NodeKind::RangeDeclarationInline:
        case NodeKind::RangeDeclarationExternal:
        case NodeKind::SetDeclaration: break;
        default:
          if (!tree::is_parameter_kind(kind))
            throw SemanticError(with_hint("Unsupported declaration type: " + host::str(type), Hint::Unsupported));
      }
    });
  }
  const Value constraints = model.has_constraints() ? model.constraints() : Value::list();
  _tighten_bounds_from_constraints(column_bounds, names, registered_var_indices(), constraints);
  round_integer_bounds_inward(column_bounds, flags);
  var_names = std::move(names);
  _held_back_names = &var_names;
  bounds = std::move(column_bounds);
  integrality = std::move(flags);
  _infer_bounds_for_big_m(constraints);

  _add_rendered_line(_var_names_line(), kColumnVectorLines);
  _add_alias_comments();
  _add_rendered_line(_bounds_line(), kColumnVectorLines);
  _add_rendered_line(_integrality_line(), kColumnVectorLines);
}

// One line per aliased column of the declarations, rendered as one block: a large model
// has as many of them as columns.
void SciPyCSCCodeGenerator::_add_alias_comments() {
  struct AliasedRun {
    NameRun columns;
    std::size_t cut;
  };
  std::vector<AliasedRun> aliased;
  for_each_name_run(var_names, _column_families, [&](const NameRun& run) {
    if (const std::size_t cut = alias_cut(var_names.name_at(run.first))) aliased.push_back({run, cut});
    return true;
  });
  if (aliased.empty()) return;
  scipy_code_lines.push_rendered([this, aliased = std::move(aliased), indent = _indent()](ScriptText& out) {
    // Where comments are dropped only their line ends are written.
    const bool comments = !out.drops_comments();
    bool first = true;
    std::string scratch;
    for (const AliasedRun& run : aliased) {
      for (std::size_t i = run.columns.first; i < run.columns.first + run.columns.count; ++i) {
        if (!first) out += '\n';
        first = false;
        if (comments) {
          out += indent;
          append_alias_comment(out.text(), var_names.text(i, scratch), run.cut);
        }
        out.checkpoint();
      }
    }
  });
}

ScriptLines::Renderer SciPyCSCCodeGenerator::_var_names_line() {
  return [this](ScriptText& out) {
    out += "var_names = ";
    bool quoted_alone = true;
    for_each_name_run(var_names, _column_families, [&](const NameRun& run) {
      return quoted_alone = is_quoted_alone(var_names.name_at(run.first));
    });
    if (quoted_alone) {
      if (ListValues* taker = out.list_values(ListValues::Kind::Names, var_names.size())) {
        var_names.for_each_batch(
            [taker](std::string_view texts, std::span<const std::size_t> ends) { taker->names(texts, ends); });
        taker->close();
        return;
      }
      if (out.compacts(var_names.size())) {
        out.compact_texts(var_names.size(), [this](std::size_t i) -> std::string_view { return var_names[i].as_str(); });
        return;
      }
    }
    out.list(var_names.size(), [this](std::string& text, std::size_t i) { host::append_repr(text, var_names[i]); });
  };
}

ScriptLines::Renderer SciPyCSCCodeGenerator::_bounds_line() {
  return [this](ScriptText& out) {
    out += "bounds = ";
    append_bounds_text(out, bounds);
  };
}

ScriptLines::Renderer SciPyCSCCodeGenerator::_integrality_line() {
  return [this](ScriptText& out) {
    if (!integrality) throw host::AttributeError("'SciPyCSCCodeGenerator' object has no attribute 'integrality'");
    out += "integrality = ";
    append_int_list_text(out, *integrality);
  };
}

std::string SciPyCSCCodeGenerator::_bounds_text(const std::vector<std::array<Value, 2>>& column_bounds) {
  std::string text;
  ScriptText out(text);
  append_bounds_text(out, column_bounds);
  return text;
}

std::string SciPyCSCCodeGenerator::_integrality_text(const std::vector<int>& flags) {
  std::string text;
  ScriptText out(text);
  append_int_list_text(out, flags);
  return text;
}

void SciPyCSCCodeGenerator::_handle_tuple_type_declaration(const Node& decl) {
  const tree::Declaration tuple_type(decl, tree::required);
  const Value fields = tuple_type.fields();
  if (!tuple_types) tuple_types = Value::dict();
  tuple_types->as_dict().set(tuple_type.name(), fields);
}

// Members of tuple sets and typed sets are read where they are used.
void SciPyCSCCodeGenerator::_handle_set_of_tuples_declaration(const Node&, const Value&) {}

void SciPyCSCCodeGenerator::_handle_scalar_variable_declaration(const Node& decl, ColumnNameList& names,
                                                                std::vector<std::array<Value, 2>>& column_bounds,
                                                                std::vector<int>& flags) {
  require_dict(decl, "decl");
  const Value name = tree::Declaration(decl, tree::required).name();
  _column_families.push_back({host::str(name), names.size(), {}});
  register_column(*this, name, column_kind(tree::Declaration(decl).var_type()), names, column_bounds, flags,
                  _column_families.back().base, {});
}

void SciPyCSCCodeGenerator::_handle_indexed_variable_declaration(const Node& decl, ColumnNameList& names,
                                                                 std::vector<std::array<Value, 2>>& column_bounds,
                                                                 std::vector<int>& flags) {
  require_dict(decl, "decl");
  host::logging::Logger& log = colmatrix_logger();
  const tree::Declaration variables(decl, tree::required);
  const Value name = variables.name();
  const Value dims = variables.dimensions();
  const Value vtype = tree::Declaration(decl).var_type();
  const std::string base = host::str(name);
  log.debug([&] {
    return "[SciPyCSCCodeGenerator] _handle_indexed_variable_declaration: name=" + base + ", dims=" + host::str(dims);
  });
  const host::Items dim_nodes = host::iteration_items(dims);
  const host::Dict& data = data_dict.as_dict();

  // A single set dimension: one column per member, a tuple member in bracket form.
  if (dim_nodes.size() == 1 && tree::Range(dim_nodes[0], tree::required).record_kind() == NodeKind::NamedSetDimension) {
    const Value set_name = tree::Range(dim_nodes[0], tree::required).name();
    Value set_decl = _find_decl(set_name);
    Value elements;
    if (declares_tuple_set(set_decl)) {
      elements = TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
    } else if (const Value* stored = data.find(set_name)) {
      elements = stored_set_members(*stored);
    } else if (set_decl.truthy()) {
      Value inline_members = tree::Declaration(set_decl).value();
      elements = inline_members.truthy() ? inline_members : Value::list();
    } else {
      elements = Value::list();
    }
    log.debug([&] {
      return "[SciPyCSCCodeGenerator] Elements for " + base + " over " + host::str(set_name) + ": " +
             host::str(elements);
    });
    const ColumnKind kind = column_kind(vtype);
    _column_families.push_back({base, names.size(), {host::iteration_items(elements)}});
    const host::Items& members = _column_families.back().dims[0];
    bool distinct_texts = false;
    if (std::none_of(members.begin(), members.end(), [](const Value& m) { return m.is_tuple(); })) {
      if (std::optional<MemberPlaces> places = member_places(members)) {
        ColumnBlock& block = _new_column_block(base);
        block = ColumnBlock{names.size(), {0}, {static_cast<std::int64_t>(members.size())}, {}, {}, {members}, {}};
        block.members.push_back(std::move(*places));
        distinct_texts = true;
      }
    }
    const bool hold_back = _may_hold_back_columns(base, _column_families.back().dims, distinct_texts, names);
    reserve_columns(*this, members.size(), names, column_bounds, flags, hold_back);
    ColumnRegistration registration(*this, kind, names, column_bounds, flags, hold_back);
    for (const Value& member : members)
      registration.add(member.is_tuple() ? Value(base + "[" + host::repr(member) + "]")
                                         : Value(base + "_" + host::str(member)));
    registration.finish();
    return;
  }

  log.debug([&] { return "[SciPyCSCCodeGenerator] Fallback for " + base + ", dims=" + host::str(dims); });
  std::vector<host::Items> dim_ranges;
  std::vector<std::string> symbolic_dim_ranges;
  ColumnBlock block;
  bool blockable = true;
  auto add_range = [&](const char* label, const Value& start_node, const Value& end_node, const Value& start_eval,
                       const Value& end_eval) {
    log.debug([&] {
      return std::string("[SciPyCSCCodeGenerator] ") + label + " for " + base + ": start=" + host::str(start_eval) +
             ", end=" + host::str(end_eval);
    });
    std::int64_t start = host::to_int(start_eval);
    std::int64_t end = host::to_int(end_eval);
    host::Items values = _int_range(start, end);
    block.starts.push_back(start);
    block.extents.push_back(static_cast<std::int64_t>(values.size()));
    block.members.emplace_back();
    block.member_values.emplace_back();
    dim_ranges.push_back(std::move(values));
    // A range record of the data gives plain numbers, not bound nodes.
    auto bound_text = [&](const Value& bound) {
      return bound.is_dict() ? _emit_symbolic_expr(bound) : host::str(bound);
    };
    std::string start_text = bound_text(start_node);
    std::string end_text = bound_text(end_node);
    symbolic_dim_ranges.push_back("range(" + start_text + ", " + end_text + " + 1)");
  };
  for (const Value& dim : dim_nodes) {
    const tree::Range range(dim, tree::required);
    const NodeKind kind = range.record_kind();
    if (kind == NodeKind::RangeIndex) {
      Value start_eval = _eval_bound(range.start());
      Value end_eval = _eval_bound(range.end());
      add_range("Range", range.start(), range.end(), start_eval, end_eval);
    } else if (kind == NodeKind::NamedRangeDimension) {
      Value source = _named_range_source(range.name());
      if (source.is_none()) throw _not_found_error("range", range.name());
      Value start_eval = _named_range_bound(source, "start");
      Value end_eval = _named_range_bound(source, "end");
      const tree::Range named(source, tree::required);
      add_range("Named range", named.start(), named.end(), start_eval, end_eval);
    } else if (kind == NodeKind::NamedSetDimension) {
      const Value set_name = range.name();
      Value set_decl = _find_decl(set_name);
      Value set_vals;
      if (declares_tuple_set(set_decl)) {
        set_vals = TupleSetHelper::get_tuple_set(set_name, ast, data_dict);
      } else {
        const Value* stored = data.find(set_name);
        set_vals = stored ? stored_set_members(*stored) : Value::list();
      }
      log.debug([&] { return "[SciPyCSCCodeGenerator] Named set for " + base + ": " + host::str(set_vals); });
      dim_ranges.push_back(host::iteration_items(set_vals));
      symbolic_dim_ranges.push_back(host::str(set_name));
      std::optional<MemberPlaces> places = member_places(dim_ranges.back());
      blockable = blockable && places;
      block.starts.push_back(0);
      block.extents.push_back(static_cast<std::int64_t>(dim_ranges.back().size()));
      block.members.push_back(places ? std::move(*places) : MemberPlaces());
      block.member_values.push_back(dim_ranges.back());
    }
  }

  std::string comment = "# OPL: dvar " + host::str(vtype) + " " + base + "[";
  for (std::size_t i = 0; i < symbolic_dim_ranges.size(); ++i) comment += (i ? ", " : "") + symbolic_dim_ranges[i];
  _add_code_line(comment + "]");

  block.first = names.size();
  if (blockable) _new_column_block(base) = std::move(block);
  const ColumnKind kind = column_kind(vtype);
  std::size_t columns = dim_ranges.empty() ? 0 : 1;
  for (const host::Items& range : dim_ranges) columns *= range.size();
  _column_families.push_back({base, names.size(), std::move(dim_ranges)});
  const bool hold_back = _may_hold_back_columns(base, _column_families.back().dims, blockable, names);
  // Asked once: the loop makes a column per combination, a million for a large model.
  const bool debugging = log.is_enabled_for(host::logging::DEBUG);
  // Held back from the registry, the names wait as well (unless each is logged as it is
  // made): a model whose rows find their columns by place reads none of them before the
  // script writes them from the rule.
  const bool names_wait = hold_back && !debugging;
  reserve_columns(*this, columns, names, column_bounds, flags, hold_back, names_wait);
  ColumnRegistration registration(*this, kind, names, column_bounds, flags, hold_back);
  ColumnNameList::Rule rule = flat_names(base, _column_families.back().dims);
  if (names_wait) {
    _count_iterations(rule.count());
    registration.add_waiting(std::move(rule));
  } else {
    rule.for_each([&](std::string_view flat_name) {
      _count_iterations();
      Value vname(flat_name);
      if (debugging) log.debug("[SciPyCSCCodeGenerator] Adding range-indexed variable: " + vname.as_str());
      registration.add_alike(std::move(vname));
    });
  }
  registration.finish();
}

bool SciPyCSCCodeGenerator::_may_hold_back_columns(const std::string& base, const std::vector<host::Items>& dims,
                                                   bool distinct_texts, const ColumnNameList& names) const {
  if (_held_back_names != &names || !distinct_texts || dims.empty() || !_begins_as_no_column_does(base)) return false;
  const auto text_splits_apart = [](const Value& member) {
    if (member.is_int()) return true;
    if (member.is_str()) return member.as_str().find('_') == std::string::npos;
    return !member.is_tuple() && host::str(member).find('_') == std::string::npos;
  };
  for (const host::Items& members : dims)
    if (!std::all_of(members.begin(), members.end(), text_splits_apart)) return false;
  return true;
}

void SciPyCSCCodeGenerator::_hold_back_columns(std::size_t first, std::size_t count) {
  if (count == 0) return;
  _held_back.push_back({first, count});
  _held_back_columns += count;
}

void SciPyCSCCodeGenerator::_register_held_back_columns() const {
  const std::vector<HeldBackColumns> held = std::move(_held_back);
  _held_back.clear();
  _held_back_columns = 0;
  host::Dict& registry = _var_indices.as_dict();
  for (const HeldBackColumns& columns : held) {
    const std::span<const Value> names(_held_back_names->data() + columns.first, columns.count);
    const bool registered = registry.insert_all_absent(
        names, [&columns](std::size_t i) { return Value(static_cast<std::int64_t>(columns.first + i)); });
    if (!registered) throw host::RuntimeError("a column held back from the registry shares its name with another");
  }
}

std::string SciPyCSCCodeGenerator::_element_text(const std::string& base, std::span<const Value> indices) {
  std::string text = base;
  for (const Value& index : indices) text += "[" + host::repr(index) + "]";
  return text;
}

std::string SciPyCSCCodeGenerator::_column_element(std::size_t position) const {
  for (auto family = _column_families.rbegin(); family != _column_families.rend(); ++family) {
    if (position < family->first) continue;
    std::size_t columns = 1;
    for (const host::Items& values : family->dims) columns *= values.size();
    // Past the family's last column lie only the auxiliary columns of the logic.
    if (position - family->first >= columns) break;
    // The last index varies fastest: the offset is a number whose digits are the indices.
    std::size_t offset = position - family->first;
    host::Items indices(family->dims.size());
    for (std::size_t k = family->dims.size(); k-- > 0;) {
      const host::Items& values = family->dims[k];
      indices[k] = values[offset % values.size()];
      offset /= values.size();
    }
    return _element_text(family->base, indices);
  }
  return position < var_names.size() ? host::str(var_names[position]) : "column " + std::to_string(position);
}

}  // namespace zolmo
