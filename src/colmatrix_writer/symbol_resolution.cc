// Symbol resolution and column naming: what a name with indices denotes (an iterator value,
// a column, a data value, an inline parameter), and the flat names of scalarised columns.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/literal.h"
#include "host/text.h"
#include "support/construct_table.h"

namespace zolmo {

namespace {

// The text before the first underscore.
std::string_view first_part(std::string_view text) { return text.substr(0, text.find('_')); }

using host::logging::Logger;
using tree::NodeKind;

// The printed form of an index list as messages show it; None for a name without indices.
std::string indices_text(const host::Items* indices) {
  return indices ? host::repr(Value::list(*indices)) : std::string("None");
}

std::string without_parentheses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '(' && c != ')') out += c;
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Element `position` of a sequence counted from 0. Positions outside the sequence are not
// found: a negative position would otherwise read from the far end of the data.
Value element_at(const Value& sequence, std::int64_t position) {
  if (sequence.is_str()) {
    host::Items chars = host::iteration_items(sequence);
    if (position < 0 || position >= static_cast<std::int64_t>(chars.size()))
      throw host::IndexError("string index out of range");
    return chars[position];
  }
  if (!sequence.is_sequence())
    throw host::TypeError("'" + std::string(host::kind_name(sequence)) + "' object is not subscriptable");
  const host::Items& items = sequence.items();
  if (position < 0 || position >= static_cast<std::int64_t>(items.size()))
    throw host::IndexError(std::string(host::kind_name(sequence)) + " index out of range");
  return items[position];
}

// A list standing for a map, alternating [key, value, ...] or as [[key, value], ...]; keys
// text, list or tuple, values numbers.
std::optional<Value> key_value_list_as_map(const host::Items& items) {
  auto is_key = [](const Value& k) { return k.is_str() || k.is_sequence(); };
  Value map = Value::dict();
  if (!items.empty() && items.size() % 2 == 0) {
    bool alternating = true;
    for (std::size_t i = 0; i < items.size() && alternating; i += 2)
      alternating = is_key(items[i]) && items[i + 1].is_number();
    if (alternating) {
      for (std::size_t i = 0; i < items.size(); i += 2)
        map.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(items[i]), items[i + 1]);
      return map;
    }
  }
  for (const Value& pair : items)
    if (!pair.is_sequence() || pair.items().size() != 2 || !is_key(pair.items()[0]) || !pair.items()[1].is_number())
      return std::nullopt;
  for (const Value& pair : items)
    map.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(pair.items()[0]), pair.items()[1]);
  return map;
}

// `value in members` as the host tests it.
bool is_member(const Value& value, const Value& members) {
  switch (members.kind()) {
    case host::Kind::List:
    case host::Kind::Tuple:
      for (const Value& m : members.items())
        if (m == value) return true;
      return false;
    case host::Kind::Dict:
      return members.as_dict().contains(value);
    case host::Kind::Str:
      if (!value.is_str())
        throw host::TypeError("'in <string>' requires string as left operand, not " +
                              std::string(host::kind_name(value)));
      return members.as_str().find(value.as_str()) != std::string::npos;
    default:
      throw host::TypeError("argument of type '" + std::string(host::kind_name(members)) + "' is not iterable");
  }
}

}  // namespace

void SciPyCSCCodeGenerator::_note_columns(const Value& name, std::size_t count) {
  if (_column_first_parts.registry != _var_indices.identity()) _column_first_parts = {_var_indices.identity(), 0, {}, {}};
  _column_first_parts.count += count;
  if (!name.is_str()) return;
  const std::string_view part = first_part(name.as_str());
  if (!_column_first_parts.parts.empty() && part == _column_first_parts.last) return;
  if (!_column_first_parts.parts.contains(part)) _column_first_parts.parts.emplace(part);
  _column_first_parts.last = part;
}

bool SciPyCSCCodeGenerator::_begins_as_no_column_does(std::string_view name) const {
  return column_count() == 0 || !_may_name_a_column(name);
}

bool SciPyCSCCodeGenerator::_may_name_a_column(std::string_view name) const {
  const bool complete = _column_first_parts.registry == _var_indices.identity() &&
                        _column_first_parts.count == column_count();
  return !complete || _column_first_parts.parts.contains(first_part(name));
}

// ---- lookup indexes ----

// Lookups that would otherwise scan every column or every key of a data map on each
// reference. Columns are registered in var_names and var_indices together, so var_names is
// read as the log of registrations and only new entries are indexed. While var_indices runs
// ahead of var_names (the variable builder fills var_names last), its keys are indexed
// instead, anew whenever their number changes.
struct SciPyCSCCodeGenerator::ResolutionIndexes {
  // Column names that contain parentheses, by their form without them, in registration order;
  // and whether any column name has a bracket.
  struct ParenthesisedNames {
    Value registry;  // the var_indices dict they were read for
    bool from_log = true;
    std::size_t read = 0;  // var_names entries, or var_indices keys, read so far
    const void* last_read = nullptr;
    std::unordered_map<std::string, std::vector<std::string>> by_plain_form;
    std::unordered_set<std::string> listed;
    bool bracketed = false;
    void add(const Value& name) {
      if (!name.is_str()) return;
      const std::string& text = name.as_str();
      if (text.find('[') != std::string::npos) bracketed = true;
      if (text.find_first_of("()") == std::string::npos || !listed.insert(text).second) return;
      by_plain_form[without_parentheses(text)].push_back(text);
    }
  } columns;

  // Whether a data map has a tuple among its keys.
  struct TupleKeyAnswer {
    Value map;  // keeps the map alive, so its address stays its own
    std::size_t size;
    bool has_tuple_key;
  };
  std::unordered_map<const void*, TupleKeyAnswer> tuple_keys;

  void refresh_columns(const ColumnNameList& var_names, const Value& var_indices) {
    ParenthesisedNames& c = columns;
    const host::Dict& registry = var_indices.as_dict();
    const bool from_log = registry.size() <= var_names.size();
    bool stale = c.registry.identity() != var_indices.identity() || c.from_log != from_log;
    if (from_log)
      stale = stale || c.read > var_names.size() || (c.read > 0 && var_names[c.read - 1].identity() != c.last_read);
    else
      stale = stale || c.read != registry.size();
    if (stale) {
      c = ParenthesisedNames();
      c.registry = var_indices;
      c.from_log = from_log;
    }
    if (!from_log) {
      if (c.read == registry.size() && !stale) return;
      for (const host::Dict::Entry& entry : registry) c.add(entry.key);
      c.read = registry.size();
      return;
    }
    for (; c.read < var_names.size(); ++c.read) c.add(var_names[c.read]);
    if (c.read > 0) c.last_read = var_names[c.read - 1].identity();
  }

  bool has_tuple_key(const Value& map) {
    auto found = tuple_keys.find(map.identity());
    const host::Dict& dict = map.as_dict();
    if (found != tuple_keys.end() && found->second.size == dict.size()) return found->second.has_tuple_key;
    bool answer = false;
    for (const host::Dict::Entry& entry : dict)
      if (entry.key.is_tuple()) {
        answer = true;
        break;
      }
    tuple_keys[map.identity()] = TupleKeyAnswer{map, dict.size(), answer};
    return answer;
  }

  // `value in members` and the position of `value` among the members of the set
  // `set_name`, through a lookup built once per list: every reference to data over a set
  // finds its position, which member by member would cost the set's size each time.
  struct MemberLookup {
    Value members;         // the list the keys were read from
    std::size_t size = 0;  // its length then: a list that grew is read again
    Value positions;       // dict: member -> its first position, None when a member cannot be a key
  };
  std::unordered_map<std::string, MemberLookup> member_lookups;

  const MemberLookup& lookup_of(const std::string& set_name, const Value& members) {
    MemberLookup& lookup = member_lookups[set_name];
    if (lookup.members.identity() != members.identity() || lookup.size != members.items().size()) {
      lookup.members = members;
      lookup.size = members.items().size();
      lookup.positions = Value::dict();
      const host::Items& list = members.items();
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (!list[k].is_hashable()) {
          lookup.positions = Value();
          break;
        }
        if (!lookup.positions.as_dict().contains(list[k]))
          lookup.positions.as_dict().set(list[k], Value(static_cast<std::int64_t>(k)));
      }
    }
    return lookup;
  }

  bool contains_member(const std::string& set_name, const Value& members, const Value& value) {
    if (!members.is_list()) return is_member(value, members);
    return member_position(set_name, members, value).has_value();
  }

  std::optional<std::int64_t> member_position(const std::string& set_name, const Value& members, const Value& value) {
    const Value& positions = lookup_of(set_name, members).positions;
    if (positions.is_none()) {
      const host::Items& list = members.items();
      for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] == value) return static_cast<std::int64_t>(k);
      return std::nullopt;
    }
    if (!value.is_hashable()) return std::nullopt;
    const Value* found = positions.as_dict().find(value);
    return found ? std::optional<std::int64_t>(found->as_int()) : std::nullopt;
  }
};

namespace {

SciPyCSCCodeGenerator::ResolutionIndexes& indexes_of(std::shared_ptr<SciPyCSCCodeGenerator::ResolutionIndexes>& slot) {
  if (!slot) slot = std::make_shared<SciPyCSCCodeGenerator::ResolutionIndexes>();
  return *slot;
}

// The first registered column that differs from `vname` only in parentheses and begins with
// `prefix`, as a walk over the columns in registration order would find it.
std::optional<std::string> column_ignoring_parentheses(SciPyCSCCodeGenerator& gen, const std::string& prefix,
                                                       const std::string& vname) {
  const host::Dict& registry = gen.var_indices().as_dict();
  SciPyCSCCodeGenerator::ResolutionIndexes& indexes = indexes_of(gen._resolution_indexes);
  indexes.refresh_columns(gen.var_names, gen.var_indices());
  // Without parentheses on either side there is nothing to match (the common case, as every
  // data parameter looked up with indices passes here first).
  if (indexes.columns.by_plain_form.empty() && vname.find_first_of("()") == std::string::npos) return std::nullopt;
  const std::string plain = without_parentheses(vname);
  std::optional<std::string> parenthesised;
  if (auto bucket = indexes.columns.by_plain_form.find(plain); bucket != indexes.columns.by_plain_form.end())
    for (const std::string& key : bucket->second)
      if (starts_with(key, prefix) && registry.contains(key)) {
        parenthesised = key;
        break;
      }
  // Without parentheses the candidate is `vname` itself, which the caller found no column.
  const bool plain_is_column = plain != vname && starts_with(plain, prefix) && registry.contains(plain);
  if (!parenthesised) return plain_is_column ? std::optional<std::string>(plain) : std::nullopt;
  if (!plain_is_column) return parenthesised;
  // Both forms are columns (a rare collision): the one registered first wins.
  for (const host::Dict::Entry& entry : registry)
    if (entry.key == Value(plain) || entry.key == Value(*parenthesised)) return entry.key.as_str();
  return parenthesised;
}

// The members a named set dimension is checked against; nullopt when neither the data nor
// the declaration lists them.
std::optional<Value> declared_set_members(SciPyCSCCodeGenerator& gen, const Value& set_name) {
  Value set_decl = gen._find_decl(set_name);
  if (const Value* stored = gen.data_dict.as_dict().find(set_name)) {
    if (stored->is_dict() && tree::TupleMember(*stored).has_elements()) return tree::TupleMember(*stored).elements();
    return *stored;
  }
  if (!set_decl.truthy()) return std::nullopt;
  const tree::Declaration declaration(set_decl);
  const NodeKind kind = declaration.record_kind();
  if (kind == NodeKind::TypedSet) {
    Value members = declaration.value();
    return members.truthy() ? members : Value::list();
  }
  if (tree::is_tuple_set_kind(kind) && declaration.value().truthy()) {
    host::Items tuples;
    for (const Value& record : host::iteration_items(declaration.value()))
      tuples.push_back(Value::tuple(host::iteration_items(tree::TupleMember(record, tree::required).elements())));
    return Value::list(std::move(tuples));
  }
  return std::nullopt;
}

// Raises SemanticError naming every index of `name` that lies outside the declared domain
// of its dimension; a parameter or a tuple array only `with_parameters` (once its lookup has
// failed: data that is found needs no check). Other failures propagate; the caller takes them
// as "no check".
void check_declared_domain(SciPyCSCCodeGenerator& gen, const std::string& name, const host::Items& norm_indices,
                           bool with_parameters) {
  Value decl = gen._find_decl(Value(name));
  if (!decl.truthy()) return;
  const tree::Declaration declaration(decl);
  const NodeKind kind = declaration.record_kind();
  const bool data = with_parameters && (tree::is_parameter_kind(kind) ||
                                        tree::is_any(kind, {NodeKind::TupleArray, NodeKind::TupleArrayExternal}));
  if (kind != NodeKind::DvarIndexed && !data) return;
  const host::Items dims = declaration.has_dimensions() ? host::iteration_items(declaration.dimensions()) : host::Items();
  if (dims.size() != norm_indices.size()) return;
  const constructs::DimensionDomains domains{
      [&gen](const Value& dim) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        const tree::Range range(dim, tree::required);
        if (tree::has_kind(dim, NodeKind::RangeIndex)) {
          const Value start = gen._eval_bound(range.start());
          const Value end = gen._eval_bound(range.end());
          return std::pair(host::to_int(start), host::to_int(end));
        }
        Value source = gen._named_range_source(range.name());
        if (source.is_none()) return std::nullopt;
        const Value start = gen._named_range_bound(source, "start");
        const Value end = gen._named_range_bound(source, "end");
        return std::pair(host::to_int(start), host::to_int(end));
      },
      [&gen](const Value& set_name, const Value& value) -> std::optional<bool> {
        std::optional<Value> members = declared_set_members(gen, set_name);
        if (!members) return std::nullopt;
        return indexes_of(gen._resolution_indexes).contains_member(host::str(set_name), *members, value);
      }};
  const std::vector<constructs::DomainMiss> misses = constructs::domain_misses(domains, norm_indices, dims);
  if (misses.empty()) return;
  const std::string message = constructs::outside_domain_message(name, norm_indices, misses);
  colmatrix_logger().debug("[resolve_variable] " + message);
  throw SemanticError(message);
}

}  // namespace

// ---- the resolution chain ----

LookupResult SciPyCSCCodeGenerator::_lookup_var_or_param(const std::string& name, const host::Items* indices,
                                                         const EvalEnv& env, bool default_zero_if_missing) {
  // Read at every call: a resolver installed for the span of one sum serves every lookup.
  return _resolve_param_value(name, indices, env, default_zero_if_missing);
}

LookupResult DefaultParamResolver::operator()(const std::string& name, const host::Items* indices,
                                              const EvalEnv& env, bool default_zero_if_missing) const {
  return gen->resolve_param_value_default(name, indices, env, default_zero_if_missing);
}

ResolverSlot& ResolverSlot::operator=(ParamResolver resolver) {
  resolver_ = std::move(resolver);
  const DefaultParamResolver* own = resolver_.target<DefaultParamResolver>();
  owner_ = own ? own->gen : nullptr;
  return *this;
}

LookupResult SciPyCSCCodeGenerator::resolve_param_value_default(const std::string& name, const host::Items* indices,
                                                                const EvalEnv& env, bool default_zero_if_missing) {
  if (!indices)
    if (const Value* bound = env.find(name)) return {false, *bound, false};
  if (std::optional<LookupResult> column = _resolve_variable(name, indices)) return *column;
  try {
    return _resolve_parameter(name, indices, env, default_zero_if_missing);
  } catch (const SemanticError&) {
  }
  try {
    return _resolve_ast_parameter(name, indices);
  } catch (const SemanticError&) {
  }
  if (!default_zero_if_missing) {
    std::string message =
        "Parameter or variable '" + name + "' with indices " + indices_text(indices) + " not found in environment.";
    // The caller reports the fault with its line; a log line here would reach the user first.
    colmatrix_logger().debug("[resolve_param_value] SemanticError: " + message);
    throw SemanticError(with_hint(message, Hint::UnknownName));
  }
  if (!indices) return {false, Value(name), true};
  std::string placeholder = name;
  for (const Value& idx : *indices) placeholder += "[" + host::str(idx) + "]";
  return {false, Value(placeholder), true};
}

SciPyCSCCodeGenerator::ColumnBlock& SciPyCSCCodeGenerator::_new_column_block(const std::string& name) {
  // The places kept for the blocks may be of a block this one replaces at its address.
  _kept_domain_places.clear();
  return _column_blocks[name];
}

const SciPyCSCCodeGenerator::ColumnBlock* SciPyCSCCodeGenerator::_column_block(const std::string& name) const {
  const auto found = _column_blocks.find(name);
  return found == _column_blocks.end() ? nullptr : &found->second;
}

const Value* SciPyCSCCodeGenerator::_block_column(const std::string& name, std::span<const Value> indices) const {
  const ColumnBlock* block = _column_block(name);
  return block ? _block_column(*block, indices) : nullptr;
}

namespace {

// A member's text with whole numbers as integers, inside tuples too: members equal as values
// share it, and a text keeps its quotes, so "1" and 1 stay apart.
std::string value_text(const Value& member) {
  if (!member.is_tuple()) return host::repr(constructs::index_value(member));
  host::Items parts;
  for (const Value& part : member.items()) parts.push_back(constructs::index_value(part));
  return host::repr(Value::tuple(std::move(parts)));
}

}  // namespace

const Value* SciPyCSCCodeGenerator::_column_by_value(const std::string& name, std::span<const Value> indices) const {
  // Made once per name, a name of no family included: misses of a name that the flat-name
  // lookups let through meet a hash lookup only.
  auto [entry, made] = _member_places_by_value.try_emplace(name);
  MemberPlacesByValue& places = entry->second;
  if (made) {
    const auto family = std::find_if(_column_families.begin(), _column_families.end(),
                                     [&](const ColumnFamily& candidate) { return candidate.base == name; });
    if (family == _column_families.end()) return nullptr;
    places.family = static_cast<std::size_t>(family - _column_families.begin());
    for (const host::Items& members : family->dims) {
      auto& dimension = places.dims.emplace_back();
      for (std::size_t place = 0; place < members.size(); ++place) dimension.emplace(value_text(members[place]), place);
    }
  }
  if (places.dims.empty() || places.dims.size() != indices.size()) return nullptr;
  const ColumnFamily& family = _column_families[places.family];
  std::size_t offset = 0;
  for (std::size_t d = 0; d < indices.size(); ++d) {
    const auto found = places.dims[d].find(value_text(indices[d]));
    if (found == places.dims[d].end()) return nullptr;
    offset = offset * family.dims[d].size() + found->second;
  }
  const std::size_t position = family.first + offset;
  return position < var_names.size() ? &var_names[position] : nullptr;
}

LookupResult SciPyCSCCodeGenerator::_block_column_result(const Value& column) const {
  colmatrix_logger().debug([&] { return "[resolve_variable] Found indexed variable: " + column.as_str(); });
  return LookupResult{true, column, false, &column - var_names.data()};
}

namespace {

// The slot of `member`'s text object among a dimension's seen members: a table of at least
// twice as many slots as the dimension has members, made on first use.
SciPyCSCCodeGenerator::ColumnBlock::SeenMember& seen_slot(std::vector<SciPyCSCCodeGenerator::ColumnBlock::SeenMember>& seen,
                                                          std::size_t members, const Value& member) {
  constexpr std::size_t kMostSlots = 1 << 16;
  if (seen.empty()) {
    std::size_t slots = 8;
    while (slots < 2 * members && slots < kMostSlots) slots *= 2;
    seen.resize(slots);
  }
  // Text objects lie at least 32 bytes apart.
  const auto address = reinterpret_cast<std::uintptr_t>(member.identity());
  return seen[(address >> 5) & (seen.size() - 1)];
}

// The values of a span by address, for the lookups that take their indices so.
FewInPlace<const Value*, 4> pointers_to(std::span<const Value> values) {
  FewInPlace<const Value*, 4> pointers;
  for (const Value& value : values) pointers.push_back(&value);
  return pointers;
}

// The place of the text `member` in set dimension `d` of `block`; -1 when it is none of its
// members. The member after the one met last, or that one again, is tried first, then the
// members met before by their texts' addresses, then the members' texts.
std::ptrdiff_t member_place(const SciPyCSCCodeGenerator::ColumnBlock& block, std::size_t d, const Value& member) {
  const host::Items& in_order = block.member_values[d];
  std::size_t& last = block.last_place[d];
  if (last + 1 < in_order.size() && member.is(in_order[last + 1])) return static_cast<std::ptrdiff_t>(++last);
  if (last < in_order.size() && member.is(in_order[last])) return static_cast<std::ptrdiff_t>(last);
  SciPyCSCCodeGenerator::ColumnBlock::SeenMember& seen = seen_slot(block.seen[d], block.members[d].size(), member);
  if (!member.is(seen.text)) {
    const auto found = block.members[d].find(std::string_view(member.as_str()));
    if (found == block.members[d].end()) return -1;
    seen = {member, found->second};
  }
  last = seen.place;
  return static_cast<std::ptrdiff_t>(seen.place);
}

}  // namespace

const Value* SciPyCSCCodeGenerator::_block_column(const ColumnBlock& block, std::span<const Value> indices) const {
  return _block_column(block, pointers_to(indices).view());
}

const Value* SciPyCSCCodeGenerator::_block_column(const ColumnBlock& block, std::span<const Value* const> indices) const {
  if (indices.size() != block.extents.size()) return nullptr;
  std::size_t offset = 0;
  for (std::size_t d = 0; d < indices.size(); ++d) {
    const std::int64_t step = _block_place(block, d, *indices[d]);
    if (step < 0) return nullptr;
    offset = offset * static_cast<std::size_t>(block.extents[d]) + static_cast<std::size_t>(step);
  }
  const std::size_t position = block.first + offset;
  return position < var_names.size() ? &var_names[position] : nullptr;
}

std::int64_t SciPyCSCCodeGenerator::_block_place(const ColumnBlock& block, std::size_t dim, const Value& index) const {
  if (block.members[dim].empty()) {
    if (!index.is_int()) return -1;
    const std::int64_t step = index.as_int() - block.starts[dim];
    return step >= 0 && step < block.extents[dim] ? step : -1;
  }
  if (index.is_str()) {
    const std::size_t dims = block.extents.size();
    if (block.seen.size() != dims) block.seen.resize(dims);
    if (block.last_place.size() != dims) block.last_place.resize(dims);
    return static_cast<std::int64_t>(member_place(block, dim, index));
  }
  const auto found = block.members[dim].find(host::str(index));
  return found == block.members[dim].end() ? -1 : static_cast<std::int64_t>(found->second);
}

std::optional<LookupResult> SciPyCSCCodeGenerator::_resolve_variable(const std::string& name,
                                                                     const host::Items* indices) {
  Logger& log = colmatrix_logger();
  // A column found is answered with the registry's own name object, which carries its
  // hash: the coefficient maps and the row builder then look it up without hashing again.
  // The registry is read only where a name is looked up in it: a data parameter's name that
  // begins as no column's does never is.
  if (!indices) {
    if (const host::Dict::Entry* column = var_indices().as_dict().find_entry(name)) {
      log.debug([&] { return "[resolve_variable] Found scalar variable: " + name; });
      return LookupResult{true, column->key, false, column->value.as_int()};
    }
    log.debug([&] { return "[resolve_variable] Scalar variable not found: " + name; });
    return std::nullopt;
  }
  host::Items norm_indices;
  norm_indices.reserve(indices->size());
  for (const Value& v : *indices) norm_indices.push_back(constructs::index_value(v));
  if (const Value* column = _block_column(name, norm_indices)) return _block_column_result(*column);
  log.debug([&] {
    return "[resolve_variable] Trying indexed variable: " + _underscore_name(name, norm_indices) +
           " (indices=" + host::repr(Value::list(norm_indices)) + ")";
  });
  // The flat name and its forms without parentheses all begin as `name` does; the data
  // parameters, looked up here first, rarely share that beginning with a column.
  if (_may_name_a_column(name)) {
    const std::string vname = _underscore_name(name, norm_indices);
    if (const host::Dict::Entry* column = var_indices().as_dict().find_entry(vname)) {
      log.debug([&] { return "[resolve_variable] Found indexed variable: " + vname; });
      return LookupResult{true, column->key, false, column->value.as_int()};
    }
    if (std::optional<std::string> column = column_ignoring_parentheses(*this, name + "_", vname)) {
      log.debug([&] { return "[resolve_variable] Found symbolic indexed variable: " + *column; });
      return LookupResult{true, Value(*column), false};
    }
    if (const Value* column = _column_by_value(name, norm_indices)) return _block_column_result(*column);
  }
  _check_declared_domain(name, norm_indices, false);
  log.debug([&] {
    return "[resolve_variable] Indexed variable not found: " + _underscore_name(name, norm_indices) +
           " (indices=" + indices_text(indices) + ")";
  });
  return std::nullopt;
}

void SciPyCSCCodeGenerator::_check_declared_domain(const std::string& name, const host::Items& indices,
                                                   bool with_parameters) {
  host::Items norm_indices;
  norm_indices.reserve(indices.size());
  for (const Value& v : indices) norm_indices.push_back(constructs::index_value(v));
  try {
    check_declared_domain(*this, name, norm_indices, with_parameters);
  } catch (const SemanticError&) {
    throw;
  } catch (const host::Exception&) {
    // A malformed declaration only disables the check.
  }
}

// ---- data parameters ----

namespace {

// How list data of `name` is addressed along its dimension `i`: the members of a set by
// their positions in the set's order, a range's members by their distance from its start.
// A dimension the declaration cannot tell counts from 1.
struct ListAxis {
  std::int64_t start = 1;
  std::optional<Value> members;  // a set's members
  std::string set_name;
};

ListAxis list_axis(SciPyCSCCodeGenerator& gen, const std::string& name, std::size_t i) {
  ListAxis axis;
  try {
    Value decl = gen._find_decl(Value(name));
    if (!decl.truthy()) return axis;
    Value dims = tree::Declaration(decl).dimensions();
    if (!dims.is_list() || i >= dims.items().size()) return axis;
    const tree::Range dim(dims.items()[i], tree::required);
    switch (tree::Range(dims.items()[i]).record_kind()) {
      case NodeKind::RangeIndex: axis.start = host::to_int(gen._eval_bound(dim.start())); break;
      case NodeKind::NamedRangeDimension: {
        Value source = gen._named_range_source(dim.name());
        if (!source.is_none()) axis.start = host::to_int(gen._named_range_bound(source, "start"));
        break;
      }
      case NodeKind::NamedSetDimension: {
        std::optional<Value> members = declared_set_members(gen, dim.name());
        if (members && members->is_list()) {
          axis.members = *members;
          axis.set_name = host::str(dim.name());
        }
        break;
      }
      default: break;
    }
  } catch (const host::Exception&) {
  }
  return axis;
}

// An index as data is keyed by it: whole floats as integers.
Value whole_index(const Value& v) {
  if (v.is_float())
    if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return Value(*whole);
  return v;
}

// The position of `index` in list data along `axis`; nullopt when it has none there.
std::optional<std::int64_t> list_position(SciPyCSCCodeGenerator& gen, const ListAxis& axis, const Value& index,
                                          const EvalEnv& env, const std::string& name) {
  if (axis.members) {
    SciPyCSCCodeGenerator::ResolutionIndexes& indexes = indexes_of(gen._resolution_indexes);
    std::optional<std::int64_t> position = indexes.member_position(axis.set_name, *axis.members, whole_index(index));
    if (!position && index.is_str())
      position = indexes.member_position(axis.set_name, *axis.members, whole_index(gen._eval_index(index, env)));
    return position;
  }
  Value number = whole_index(index.is_str() ? gen._eval_index(index, env) : index);
  if (!number.is_integral())
    throw host::ValueError("Index '" + host::str(index) + "' could not be resolved to int (got " + host::repr(number) +
                           ") for param '" + name + "' with env=" + host::str(env.to_value()));
  return host::checked_sub(number.as_int(), axis.start);
}

// The entry of map data for an index: the index as it is, else (a text) as the index
// reader reads it. KeyError when neither is a key.
const Value& map_entry(SciPyCSCCodeGenerator& gen, const Value& map, const Value& index, const EvalEnv& env) {
  if (index.is_hashable())
    if (const Value* found = map.as_dict().find(whole_index(index))) return *found;
  if (index.is_str())
    if (const Value* found = map.as_dict().find(whole_index(gen._eval_index(index, env)))) return *found;
  throw host::KeyError(host::repr(index));
}

// What a value found through indices answers: numbers as floats; text, maps, lists and
// tuples as they are; nullopt (not found) for anything else.
std::optional<LookupResult> found_value(Logger& log, const Value& v) {
  if (v.is_number()) {
    log.debug([&] { return "[resolve_parameter] Found numeric param: " + host::str(v); });
    return LookupResult{false, Value(v.as_number()), false};
  }
  if (v.is_str()) {
    log.debug([&] { return "[resolve_parameter] Found scalar indexed param: " + host::repr(v); });
    return LookupResult{false, v, false};
  }
  if (v.is_dict()) {
    log.debug([&] { return "[resolve_parameter] Found dict param: " + host::str(v); });
    return LookupResult{false, v, false};
  }
  if (v.is_sequence()) {
    log.debug([&] { return "[resolve_parameter] Found list/tuple param: " + host::str(v); });
    return LookupResult{false, v, false};
  }
  return std::nullopt;
}

// The data value `val` of `name` read with the index values, one dimension after the
// other: a map by key (the remaining indices as one tuple key when the map has tuple keys),
// a list by the index's position along its dimension. Errors mean "not found" to the caller.
std::optional<LookupResult> indexed_lookup(SciPyCSCCodeGenerator& gen, const std::string& name, const Value& val,
                                           const host::Items& indices, const EvalEnv& env) {
  Logger& log = colmatrix_logger();
  Value v = val;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const Value& idx = indices[i];
    log.debug([&] {
      return "[resolve_parameter] Index: idx=" + host::str(idx) + ", v=" + host::str(v) + ", env=" + host::str(env.to_value());
    });
    if (v.is_dict()) {
      // A tuple key may cover several of the indices: the longest run that is a key wins.
      std::size_t covered = 0;
      if (indexes_of(gen._resolution_indexes).has_tuple_key(v)) {
        for (std::size_t end = indices.size(); end >= i + 2 && covered == 0; --end) {
          host::Items run;
          for (std::size_t k = i; k < end; ++k) run.push_back(whole_index(indices[k]));
          if (const Value* found = v.as_dict().find(Value::tuple(std::move(run)))) {
            v = *found;
            covered = end - i;
          }
        }
      }
      if (covered == 0) {
        v = map_entry(gen, v, idx, env);
        covered = 1;
      }
      i += covered - 1;
      continue;
    }
    if (!v.is_sequence() && !v.is_str())
      throw host::TypeError("'" + std::string(host::kind_name(v)) + "' object is not subscriptable");
    const std::optional<std::int64_t> position = list_position(gen, list_axis(gen, name, i), idx, env, name);
    if (!position) throw host::IndexError("no position for " + host::repr(idx));
    log.debug([&] { return "[resolve_parameter] List lookup: v[" + std::to_string(*position) + "]"; });
    v = element_at(v, *position);
  }
  return found_value(log, v);
}

}  // namespace

std::optional<double> SciPyCSCCodeGenerator::_keyed_data_number(const Value& data, std::span<const Value> indices) {
  return _keyed_data_number(data, pointers_to(indices).view());
}

std::optional<double> SciPyCSCCodeGenerator::_keyed_data_number(const Value& data, std::span<const Value* const> indices) {
  const Value* v = &data;
  for (const Value* index : indices) {
    v = _keyed_data_step(*v, *index);
    if (!v) return std::nullopt;
  }
  if (!v->is_number()) return std::nullopt;
  return v->as_number();
}

const Value* SciPyCSCCodeGenerator::_keyed_data_step(const Value& map, const Value& index) {
  const host::Dict* dict = _keyed_data_dict(map);
  return dict ? _keyed_data_entry(*dict, index) : nullptr;
}

const host::Dict* SciPyCSCCodeGenerator::_keyed_data_dict(const Value& map) {
  // indexed_lookup tries runs of indices as one key in a map with tuple keys first.
  if (!map.is_dict() || indexes_of(_resolution_indexes).has_tuple_key(map)) return nullptr;
  return &map.as_dict();
}

const Value* SciPyCSCCodeGenerator::_keyed_data_entry(const host::Dict& dict, const Value& index) {
  return index.is_hashable() ? dict.find(whole_index(index)) : nullptr;
}

const Value* SciPyCSCCodeGenerator::_param_data(const std::string& name) const {
  const host::Dict& data = data_dict.as_dict();
  if (const Value* by_map = data.find(name + "__map")) return by_map;
  return data.find(name);
}

LookupResult SciPyCSCCodeGenerator::_resolve_parameter(const std::string& name, const host::Items* indices,
                                                       const EvalEnv& env, bool default_zero_if_missing) {
  Logger& log = colmatrix_logger();
  // Asked once: the objective and the rows of a large model look parameters up millions of
  // times.
  const bool debugging = log.is_enabled_for(host::logging::DEBUG);
  host::Dict& data = data_dict.as_dict();
  Value val;
  if (const Value* stored = _param_data(name)) val = *stored;

  // A key/value list looked up with indices is replaced by the map it stands for.
  if (val.is_list() && indices) {
    try {
      if (std::optional<Value> converted = key_value_list_as_map(val.items())) {
        val = *converted;
        data.set(Value(name), val);
        log.debug([&] {
          return "[resolve_parameter] Converted flat KV list to dict for param '" + name + "': " + host::str(val);
        });
      }
    } catch (const host::Exception&) {
    }
  }
  if (debugging) {
    log.debug("[resolve_parameter] Lookup param: " + name + ", indices=" + indices_text(indices) +
              ", val=" + host::str(val) + ", env=" + host::str(env.to_value()));
  }

  if (!indices) {
    if (val.is_str() || val.is_bool()) {
      log.debug([&] { return "[resolve_parameter] Found scalar non-numeric param: " + host::repr(val); });
      return {false, val, false};
    }
    if (val.is_number()) {
      log.debug([&] { return "[resolve_parameter] Found scalar param: " + host::str(val); });
      return {false, Value(val.as_number()), false};
    }
  } else if (!val.is_none()) {
    try {
      if (std::optional<LookupResult> found = indexed_lookup(*this, name, val, *indices, env)) return *found;
    } catch (const host::Exception& e) {
      log.debug([&] { return std::string("[resolve_parameter] Exception during lookup: ") + e.what(); });
    }
  }
  if (debugging) log.debug("[resolve_parameter] Param not found: " + name + ", indices=" + indices_text(indices));
  if (default_zero_if_missing) return {false, Value(0.0), false};
  throw SemanticError(with_hint(
      "Parameter or variable '" + name + "' with indices " + indices_text(indices) + " not found in environment.",
      Hint::UnknownName));
}

Value SciPyCSCCodeGenerator::normalize_index(const Value& idx) {
  if (!idx.is_sequence()) return idx;
  host::Items items;
  for (const Value& item : idx.items()) items.push_back(normalize_index(item));
  return Value::tuple(std::move(items));
}

// ---- inline model parameters ----

LookupResult SciPyCSCCodeGenerator::_resolve_ast_parameter(const std::string& name, const host::Items* indices) {
  for (const Value& decl : _find_decls(Value(name))) {
    const tree::Declaration parameter(decl, tree::required);
    const NodeKind kind = parameter.record_kind();
    if (kind == NodeKind::ParameterInline) return {false, Value(host::to_float(parameter.value())), false};
    if (!indices || kind != NodeKind::ParameterInlineIndexed) continue;
    // Read along the declared dimensions as data is; a position outside the lists skips the
    // declaration.
    try {
      std::optional<LookupResult> found = indexed_lookup(*this, name, parameter.value(), *indices, EvalEnv());
      if (found && found->value.is_number()) return *found;
    } catch (const host::Exception&) {
    }
  }
  throw SemanticError(with_hint("AST parameter '" + name + "' with indices " + indices_text(indices) + " not found.",
                                Hint::UnknownName));
}

// ---- column names ----

std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Node& expr, const EvalEnv& env,
                                                           const IndexEvaluator& eval_index_expr) {
  const tree::IndexedName reference(expr, tree::required);
  if (reference.record_kind() != NodeKind::IndexedName) return host::str(reference.name());
  const std::string base = host::str(reference.name());
  host::Items values;
  if (const tree::IndexedName listed(expr); listed.has_indices()) {
    for (const Value& dim : host::iteration_items(listed.indices())) {
      Value v;
      if (tree::Node(dim).record_kind() == NodeKind::NumberLiteralIndex) {
        v = tree::Literal(dim, tree::required).value();
      } else if (eval_index_expr) {
        v = eval_index_expr(dim, env).constant;
      } else if (Value iterator = tree::NameIndex(dim).name(); iterator.is_str()) {
        if (const Value* bound = env.find(iterator.as_str())) v = *bound;
      }
      if (v.is_tuple() && v.items().size() == 2 && v.items()[0].is_dict()) v = Value(v.items()[1]);
      values.push_back(v);
    }
  }
  const host::Dict& columns = var_indices().as_dict();
  const host::Dict& data = data_dict.as_dict();
  auto exists = [&](const std::string& candidate) { return columns.contains(candidate) || data.contains(candidate); };
  // The bracket forms are written only when some column or data name has a bracket: on a
  // large model their texts would otherwise be built for every reference, to no avail.
  ResolutionIndexes& indexes = indexes_of(_resolution_indexes);
  indexes.refresh_columns(var_names, var_indices());
  const bool bracketed = indexes.columns.bracketed || std::any_of(data.begin(), data.end(), [](const auto& entry) {
                           return entry.key.is_str() && entry.key.as_str().find('[') != std::string::npos;
                         });
  if (bracketed && values.size() == 1 && values[0].is_tuple()) {
    std::string candidate = base + "[" + host::repr(values[0]) + "]";
    if (exists(candidate)) return candidate;
  }
  std::string candidate;
  if (bracketed) {
    candidate = base + "[" + host::repr(Value::tuple(values)) + "]";
    if (exists(candidate)) return candidate;
  }
  if (!values.empty()) {
    candidate = _underscore_name(base, values);
    if (exists(candidate)) return candidate;
  }
  if (base.find('[') != std::string::npos && base.find(']') != std::string::npos) {
    std::string cleaned;
    for (char c : base) {
      if (c == '[' || c == ',')
        cleaned += '_';
      else if (c != ']' && c != '(' && c != ')' && c != ' ')
        cleaned += c;
    }
    candidate = _underscore_name(cleaned, values);
    if (exists(candidate)) return candidate;
  }
  return base;
}

namespace {

// One index value in the normalised underscore form: whole floats as integers, other
// values as their text with blanks as underscores and no quotes.
std::string varname_part(const Value& v) {
  if (v.is_float()) {
    double d = v.as_float();
    if (std::optional<std::int64_t> whole = host::integral_value(d)) return std::to_string(*whole);
    if (std::isfinite(d) && std::trunc(d) == d) {
      char digits[400];
      auto end = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed, 0).ptr;
      return std::string(digits, end);
    }
  }
  if (v.is_number()) return host::str(v);
  std::string text;
  for (char c : host::str(v)) {
    if (c == ' ')
      text += '_';
    else if (c != '\'' && c != '"')
      text += c;
  }
  return text;
}

}  // namespace

std::string SciPyCSCCodeGenerator::_underscore_name(const std::string& base, const host::Items& indices) {
  std::string name = base + "_";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i) name += '_';
    host::append_str(name, indices[i]);
  }
  return name;
}

std::string SciPyCSCCodeGenerator::_format_varname(const Value& base, const host::Items& indices,
                                                   bool is_tuple_indexed) {
  if (is_tuple_indexed) {
    if (indices.empty()) throw host::IndexError("list index out of range");
    return host::str(base) + "[" + host::repr(indices.front()) + "]";
  }
  std::string name = host::str(base) + "_";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i) name += '_';
    const Value& idx = indices[i];
    if (!idx.is_tuple()) {
      name += varname_part(idx);
      continue;
    }
    const host::Items& parts = idx.items();
    for (std::size_t j = 0; j < parts.size(); ++j) name += (j ? "_" : "") + varname_part(parts[j]);
  }
  return name;
}

Value SciPyCSCCodeGenerator::_normalize_index_for_varname(const Value& idx) { return idx; }

// ---- index extraction ----

bool SciPyCSCCodeGenerator::_is_number_literal_index(const Value& dim) {
  return tree::has_kind(dim, NodeKind::NumberLiteralIndex);
}

bool SciPyCSCCodeGenerator::_is_field_access_index(const Value& dim) {
  return tree::has_kind(dim, NodeKind::FieldAccessIndex);
}

Value SciPyCSCCodeGenerator::_extract_tuple_index(const Node& dim, const EvalEnv& env) {
  const tree::TupleLiteral tuple(dim);
  if (!dim.is_dict() || !tuple.has_elements()) return _eval_expr(dim, env).constant;
  host::Items values;
  for (const Value& e : host::iteration_items(tuple.elements())) {
    if (e.is_str()) {
      values.push_back(e);
    } else if (e.is_dict() && tree::NameIndex(e).has_name()) {
      const Value name = tree::NameIndex(e).name();
      const Value* bound = name.is_str() ? env.find(name.as_str()) : nullptr;
      values.push_back(bound ? *bound : name);
    } else {
      values.push_back(_eval_expr(e, env).constant);
    }
  }
  return Value::tuple(std::move(values));
}

Value SciPyCSCCodeGenerator::_extract_normal_index(const Node& dim, const EvalEnv& env) {
  Value idx = _eval_expr(dim, env).constant;
  if (!idx.is_str()) return idx;
  if (const Value* bound = env.find(idx.as_str())) return *bound;
  if (const Value* stored = data_dict.as_dict().find(idx)) return *stored;
  return idx;
}

Value SciPyCSCCodeGenerator::_extract_field_access_index(const Node& dim, const EvalEnv& env) {
  const tree::FieldAccess access(dim, tree::required);
  const Value base_expr = access.base();
  const Value field = access.field();
  Value base_val;
  if (tree::Node(base_expr, tree::required).record_kind() == NodeKind::Name) {
    const Value name = tree::Name(base_expr, tree::required).name();
    const Value* bound = name.is_str() ? env.find(name.as_str()) : nullptr;
    base_val = bound ? *bound : name;
  } else {
    base_val = _eval_expr(base_expr, env).constant;
  }
  if (base_val.is_sequence()) {
    const Value sem_type = tree::Node(base_expr).sem_type();
    if (tuple_types && tuple_types->as_dict().contains(sem_type)) {
      const host::Items fields = host::iteration_items(tuple_types->as_dict().at(sem_type));
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (tree::TupleField(fields[i], tree::required).name() == field) return element_at(base_val, static_cast<std::int64_t>(i));
    }
    return base_val.items().empty() ? Value() : base_val.items().front();
  }
  if (base_val.is_dict()) return base_val.as_dict().get(field);
  return Value();
}

// ---- tuple-indexed names and tuple fields ----

Value SciPyCSCCodeGenerator::_resolve_tuple_index_varname(const std::string& vname) {
  std::size_t bracket = vname.find('[');
  if (bracket != std::string::npos && !starts_with(vname, "'")) {
    std::string base = vname.substr(0, bracket);
    std::string key = vname.substr(bracket + 1);
    while (!key.empty() && key.back() == ']') key.pop_back();
    if (!key.empty() && key.front() == '(' && key.back() == ')') {
      Value key_tuple;
      try {
        key_tuple = host::literal_eval(key);
      } catch (const host::Exception&) {
        return Value();
      }
      if (const Value* position = var_indices().as_dict().find(base + "[" + host::repr(key_tuple) + "]"))
        return *position;
    }
  }
  throw SemanticError(with_hint("Variable '" + vname + "' not found in environment.", Hint::UnknownName));
}

Value SciPyCSCCodeGenerator::_resolve_tuple_field(const Value& tuple_type, const Value& field,
                                                  const Value& tuple_val) const {
  const std::optional<std::size_t> place = _tuple_field_place(tuple_type, field);
  return place ? _tuple_field_at(tuple_val, field, *place) : Value();
}

std::optional<std::size_t> SciPyCSCCodeGenerator::_tuple_field_place(const Value& tuple_type,
                                                                     const Value& field) const {
  const Value* type = tuple_types ? tuple_types->as_dict().find(tuple_type) : nullptr;
  if (!type) return std::nullopt;
  return _field_position(tuple_type, field, *type);
}

Value SciPyCSCCodeGenerator::_tuple_field_at(const Value& tuple_val, const Value& field, std::size_t place) const {
  if (tuple_val.is_tuple()) return element_at(tuple_val, static_cast<std::int64_t>(place));
  if (tuple_val.is_dict() && tuple_val.as_dict().contains(field)) return tuple_val.as_dict().at(field);
  return Value();
}

std::optional<std::size_t> SciPyCSCCodeGenerator::_field_position(const Value& tuple_type, const Value& field,
                                                                  const Value& fields) const {
  const bool held = tuple_type.identity() && field.identity() && fields.identity();
  if (held) {
    for (const FieldPlace& place : _field_places)
      if (place.type.is(tuple_type) && place.field.is(field) && place.fields.is(fields)) return place.position;
  }
  host::Items storage;
  const host::Items& specs = host::iteration_items(fields, storage);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (tree::TupleField(specs[i], tree::required).name() != field) continue;
    // A handful of fields are read row after row; a model reading more keeps the first.
    constexpr std::size_t kPlacesKept = 64;
    if (held && _field_places.size() < kPlacesKept) _field_places.push_back({tuple_type, field, fields, i});
    return i;
  }
  return std::nullopt;
}

bool SciPyCSCCodeGenerator::_is_tuple_indexed(const Value& decl) const {
  if (decl.is_none()) return false;
  const Value dimensions = tree::Declaration(decl).dimensions();
  host::Items storage;
  const host::Items& dims = dimensions.truthy() ? host::iteration_items(dimensions, storage) : storage;
  if (dims.size() != 1 || tree::Range(dims[0]).record_kind() != NodeKind::NamedSetDimension) return false;
  Value set_decl = _find_decl(tree::Range(dims[0]).name());
  return set_decl.truthy() && tree::is_tuple_set_kind(tree::Declaration(set_decl).record_kind());
}

}  // namespace zolmo
