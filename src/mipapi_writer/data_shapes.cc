// The data section's checks and normalisations of data: range-bound evaluation, the shape
// check of nested lists, range bounds of a dimension, keys and set members, dimension labels,
// the full-key test, flattening, and the final check of every parameter against its
// declared dimensions.
#include <limits>
#include <string>
#include <utility>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/data_section.h"
#include "support/data_shape_faults.h"
#include "support/fault_report.h"
#include "support/model_text.h"
#include "support/range_bound.h"

namespace zolmo::mipapi {

namespace {

// None counts as an empty list, so callers walk absent dimensions or members without a test of
// their own. A value that cannot be iterated, such as the integer 5, raises a TypeError.
Items items_of(const Value& list_or_none) { return list_or_none.is_none() ? Items() : host::iteration_items(list_or_none); }

// The prefix is copied, so entries that share one can each add their own component without
// disturbing the others. The result is a tuple because it serves as a dictionary key.
Value extended(const Items& prefix, const Value& component) {
  Items key = prefix;
  key.push_back(component);
  return Value::tuple(std::move(key));
}

// The declaration kinds that _resolve_set_elems accepts for a name the data does not hold. Inline
// ranges are not among them, so the name of a range resolves to no members there.
const std::initializer_list<NodeKind> kSetKinds = {NodeKind::TypedSet, NodeKind::TypedSetExternal,
                                                  NodeKind::SetDeclaration, NodeKind::SetOfTuples,
                                                  NodeKind::SetOfTuplesExternal};

// A list of the wrong length at `level` (from 0) with `remaining` dimensions from there on,
// worded as the front end words it: by range or set for a parameter of one dimension, by
// dimension number otherwise.
std::string length_message(const std::string& name, NodeKind dim_kind, const std::string& dim_name,
                           std::int64_t length, std::int64_t expected, std::size_t level, std::size_t remaining) {
  if (level == 0 && remaining == 1) {
    if (dim_kind == NodeKind::NamedSetDimension)
      return data_shape::set_length_message(name, length, dim_name, expected);
    return data_shape::range_length_message(name, length, dim_name, expected);
  }
  // Levels count from 0 in the code and from 1 in messages, so a short row at level 1 is reported
  // at dimension 2.
  return data_shape::dimension_length_message(name, length, dim_name, expected, static_cast<std::int64_t>(level) + 1);
}

}  // namespace

// ---- range bounds ----

std::int64_t DataSection::eval_expr(const Value& expr, const Value& names) {
  // The evaluator asks for names through this callback. A name the map lacks gives nullopt, and
  // the evaluator then raises its own error with the name in it.
  return range_bound::integer(expr, [&names](const std::string& name) -> std::optional<Value> {
    if (const Value* value = names.as_dict().find(Value(name))) return *value;
    return std::nullopt;
  });
}

// Reads names from working_data. check_shape calls eval_expr directly instead, because its names
// come from the map its caller passes.
std::int64_t DataSection::_eval_expr_bound(const Value& expr) const {
  return eval_expr(expr, working_data);
}

// Tries three sources in a fixed order: the dimension's own bounds, an inline range declaration of
// that name, then range data stored under the name. Having none of them is no error here, which
// lets domain_of go on to look for members.
std::optional<std::pair<std::int64_t, std::int64_t>> DataSection::find_range_bounds(const Value& rng_dim) const {
  const tree::Range dimension(rng_dim);
  const Value start = dimension.start();
  const Value end = dimension.end();
  // Both bounds must be expression records for the dimension's own bounds to count. With plain
  // integers, or with one bound alone, the name decides: a dimension R with start 1 and end 3 over
  // a declaration 2..4 yields 2..4.
  if (start.is_dict() && end.is_dict()) return std::pair(_eval_expr_bound(start), _eval_expr_bound(end));
  const Value name = dimension.name();
  const Value decl =
      name.is_str() ? gen._find_declaration_by_name(name.as_str(), {NodeKind::RangeDeclarationInline}) : Value();
  if (!decl.is_none()) {
    // The start is evaluated in a statement of its own because C++ leaves the order of call
    // arguments open. A fault in the start is thus raised before one in the end.
    const std::int64_t first = _eval_expr_bound(tree::Range(decl, tree::required).start());
    return std::pair(first, _eval_expr_bound(tree::Range(decl, tree::required).end()));
  }
  const Value* entry = working_data.as_dict().find(name);
  // Another kind of entry under the name, such as a list, gives no bounds. Range data holds plain
  // values, not expressions, and conversion drops the fraction towards zero, so -2.9 and 4.9
  // become -2 and 4.
  if (entry && tree::has_kind(*entry, NodeKind::RangeData)) {
    const std::int64_t first = host::to_int(tree::Range(*entry, tree::required).start());
    return std::pair(first, host::to_int(tree::Range(*entry, tree::required).end()));
  }
  return std::nullopt;
}

// For callers that cannot go on without bounds; a missing name appears in the message as 'None'.
std::pair<std::int64_t, std::int64_t> DataSection::get_range_bounds(const Value& rng_dim) const {
  if (auto bounds = find_range_bounds(rng_dim)) return *bounds;
  throw SemanticError("Named range '" + host::str(tree::Range(rng_dim).name()) + "' has no bounds.");
}

// ---- the shape check of nested lists ----

void DataSection::check_shape(const Value& param_data, const Value& dims_value, const Value& names,
                              const Value& param_name, std::int64_t dim) const {
  host::logging::Logger& logger = mipapi_logger();
  const std::string name = host::str(param_name);
  const Items dim_list = items_of(dims_value);
  // With the dimensions used up the recursion ends, and whatever data is left passes unexamined.
  // [[1], [2]] therefore fits a single set of two members.
  if (dim_list.empty()) {
    logger.debug([&] { return "shape " + name + ": reached scalar at dim " + std::to_string(dim); });
    return;
  }
  const tree::Range d(dim_list.front());
  const NodeKind kind = d.kind();
  std::optional<std::int64_t> expected;
  if (kind == NodeKind::NamedRangeDimension) {
    // The length comes from the range's declaration, not from the bounds copied into the
    // dimension. Without an inline declaration it stays unknown.
    const Value range_decl = gen._find_declaration_by_name(host::str(d.name()), {NodeKind::RangeDeclarationInline});
    if (!range_decl.is_none()) {
      const std::int64_t start = eval_expr(tree::Range(range_decl, tree::required).start(), names);
      const std::int64_t end = eval_expr(tree::Range(range_decl, tree::required).end(), names);
      // A range whose end lies below its start counts as length 0, so 3..-5 accepts just an empty
      // list.
      expected = host::inclusive_range_count(start, end);
    }
  } else if (kind == NodeKind::NamedSetDimension) {
    const Value entry = names.as_dict().get(d.name());
    if (!entry.is_none()) {
      // A set may be stored as a record with its members under elements. Those are counted then,
      // not the fields of the record.
      const bool record = entry.is_dict() && tree::TupleMember(entry).has_elements();
      expected = static_cast<std::int64_t>((record ? tree::TupleMember(entry).elements() : entry).size());
    }
  }
  // Maps count as scalars here, so a map where a row is expected raises the scalar error.
  const bool is_list = param_data.is_sequence();
  logger.debug([&] {
    return "shape " + name + ": dim " + std::to_string(dim + 1) + " expected_len=" +
           (expected ? std::to_string(*expected) : std::string("None")) +
           " actual=" + (is_list ? std::to_string(static_cast<std::int64_t>(param_data.size())) : std::string("scalar")) +
           " dim_type=" + host::str(d.type()) + " dim_name=" + host::str(d.name());
  });
  // An unknown length ends the check for everything below this level too, since the recursion
  // starts after this point. [[1], 7, 'x'] passes over an unknown set even if the next dimension
  // is a range of three.
  if (!expected) return;
  const std::string levels = std::to_string(static_cast<std::int64_t>(dim_list.size()));
  if (!is_list) {
    logger.debug([&] {
      return "shape error " + name + ": expected " + levels + "D array, got scalar at dim " + std::to_string(dim + 1);
    });
    throw SemanticError(
        data_shape::scalar_for_array_message(name, static_cast<std::int64_t>(dim_list.size()), dim + 1));
  }
  const std::int64_t length = static_cast<std::int64_t>(param_data.size());
  if (length != *expected) {
    const std::string dim_name = host::str(d.name());
    logger.debug([&] {
      return "shape error " + name + ": data length " + std::to_string(length) + " does not match declared dimension '" +
             dim_name + "' length " + std::to_string(*expected) + " at dim " + std::to_string(dim + 1);
    });
    throw SemanticError(
        length_message(name, kind, dim_name, length, *expected, static_cast<std::size_t>(dim), dim_list.size()));
  }
  if (dim_list.size() < 2) return;
  // One dimension is dropped for each step down while dim grows by one, so dim plus the remaining
  // count stays the declared number of dimensions. length_message relies on this to recognise a
  // parameter of one dimension.
  const Value rest = Value::list(Items(dim_list.begin() + 1, dim_list.end()));
  // Rows are visited in order and the first fault ends the walk: for rows of 2 and 4 values over a
  // range of three, the message names length 2.
  for (const Value& item : param_data.items()) check_shape(item, rest, names, param_name, dim + 1);
}

// ---- keys and set members ----

Value DataSection::_to_key(const Value& x) {
  // Nested lists become nested tuples at every depth, so that equal keys compare equal however
  // they were written: [1, [2, 3]] gives (1, (2, 3)). Maps and scalars come back unchanged, even
  // inside a sequence.
  if (!x.is_sequence()) return x;
  Items key;
  key.reserve(x.items().size());
  for (const Value& item : x.items()) key.push_back(_to_key(item));
  return Value::tuple(std::move(key));
}

// The elements field is unwrapped once and no deeper. Order and duplicates are kept, a map
// contributes its keys, and a string its characters.
Value DataSection::_normalize_set_elems(const Value& obj) {
  const Value members =
      obj.is_dict() && tree::TupleMember(obj).has_elements() ? tree::TupleMember(obj).elements() : obj;
  Items out;
  for (const Value& member : items_of(members)) out.push_back(_to_key(member));
  return Value::list(std::move(out));
}

Value DataSection::_resolve_set_elems(const Value& set_name) const {
  const Value stored = working_data.as_dict().get(set_name);
  // Only None sends the search on to the declarations. An empty list in the data is an answer and
  // hides the members a declaration of the same name may carry.
  if (!stored.is_none()) return _normalize_set_elems(stored);
  const Value decl = set_name.is_str() ? gen._find_declaration_by_name(set_name.as_str(), kSetKinds) : Value();
  if (decl.is_none()) return Value();
  const Value members = tree::Declaration(decl).value();
  // A declaration without a value gives None, which callers treat as unknown members, in contrast
  // to an empty list for a set known to have none.
  return members.is_none() ? Value() : _normalize_set_elems(members);
}

// ---- dimension labels ----

namespace {

// A named range without bounds of its own takes them where the range is declared, so that
// its labels never depend on what the front end copied into the dimension.
bool borrows_bounds(const Value& d) {
  return tree::has_kind(d, NodeKind::NamedRangeDimension) && !tree::Range(d).has_bounds();
}

}  // namespace

std::pair<std::int64_t, std::int64_t> DataSection::dimension_bounds(const Value& d) const {
  if (borrows_bounds(d)) return get_range_bounds(d);
  // Both bounds are required from here on, so a record that lacks one raises a KeyError naming the
  // field.
  const std::int64_t start = _eval_expr_bound(tree::Range(d, tree::required).start());
  return {start, _eval_expr_bound(tree::Range(d, tree::required).end())};
}

Value DataSection::range_labels(const Value& d) const {
  const auto [start, end] = dimension_bounds(d);
  Items labels;
  for (std::int64_t v = start; v <= end; ++v) {
    labels.emplace_back(v);
    // Leaves before the increment when v is the largest integer. Otherwise ++v would overflow,
    // which is undefined for signed integers, and v <= end could not end the loop.
    if (v == std::numeric_limits<std::int64_t>::max()) break;
  }
  return Value::list(std::move(labels));
}

namespace {

bool is_range_dimension(NodeKind kind) { return kind == NodeKind::NamedRangeDimension || kind == NodeKind::RangeIndex; }

}  // namespace

// None means the labels are unknown, which differs from the empty list of an empty range or set.
// _pos_to_label and spanned_dimensions both test for a list for this reason.
Value DataSection::_dim_labels(const Value& d) const {
  const NodeKind kind = tree::node_kind(d);
  if (kind == NodeKind::NamedSetDimension) {
    const Value members = _resolve_set_elems(tree::Range(d).name());
    return members.is_none() ? Value() : Value::list(members.items());
  }
  if (is_range_dimension(kind)) return range_labels(d);
  return Value();
}

// Just ranges have a start to count from. The None returned for a set keeps _pos_to_label from
// making up numeric labels for it.
Value DataSection::_dim_start(const Value& d) const {
  if (borrows_bounds(d)) return Value(get_range_bounds(d).first);
  if (is_range_dimension(tree::node_kind(d))) return Value(_eval_expr_bound(tree::Range(d, tree::required).start()));
  return Value();
}

Value DataSection::_pos_to_label(std::size_t dim_idx, std::size_t j, std::optional<std::size_t> provided_len) const {
  // Both per-dimension lists must be filled in step with dims before labels are asked for.
  if (dim_idx >= labels_per_dim.size() || dim_idx >= starts_per_dim.size())
    throw host::IndexError("list index out of range");
  const Value& labels = labels_per_dim[dim_idx];
  const auto position = static_cast<std::int64_t>(j);
  // Labels are used when the data has as many positions as the dimension has labels. If the caller
  // gives no count, it is enough that j lies within the list.
  if (labels.is_list() && (!provided_len || labels.items().size() == *provided_len) && j < labels.items().size())
    return labels.items()[j];
  const Value& start = starts_per_dim[dim_idx];
  // A range can still number positions when the counts differ: with start 1, position 4 of five
  // becomes 5 although the range has three labels. The checked addition refuses a sum beyond 64
  // bits.
  if (start.is_int()) return Value(host::checked_add(start.as_int(), position));
  // Positions of another count than a set's members name no member: a label made up here
  // would reach the script and the messages as a key the data never held.
  if (labels.is_list()) throw host::ValueError("the data's positions do not match the members of the set");
  // Reached when the dimension has neither a label list nor an integer start; positions are then
  // numbered from 1, so position 1 becomes 2.
  return Value(position + 1);
}

// ---- flattening ----

// A key that is no label of its dimension but a tuple of as many fields as it and the
// dimensions after it (<<"a","b">,"x"> over a set of pairs and a set of names) indexes them
// all: the number of dimensions it spans, 0 for any other key.
std::size_t DataSection::spanned_dimensions(const Value& key, std::size_t dim_idx) const {
  if (dim_idx >= labels_per_dim.size()) return 0;
  const auto is_label = [&]() {
    const Value& labels = labels_per_dim[dim_idx];
    if (!labels.is_list()) return false;
    // Looked up by hash: a map keyed by the members of a large set asks once per key.
    auto [lookup, made] = label_lookups_.try_emplace(labels.identity(), LabelLookup{labels, Value::dict()});
    // The member dictionary is filled on the first question about a label list and reused
    // afterwards. The cache goes by the list's identity, so a list must not change once it has
    // been looked up.
    if (made) {
      for (const Value& label : labels.items()) lookup->second.members.as_dict().set(label, Value(true));
    }
    return lookup->second.members.as_dict().contains(key);
  };
  // The number of dimensions left is passed along with the key, since a key can stand for no more
  // than those.
  const std::size_t span = data_shape::key_span(key, labels_per_dim.size() - dim_idx, is_label);
  // A span of one is an ordinary component, so it is reported as 0 and _flatten needs a special
  // path just for keys that cover several dimensions.
  return span > 1 ? span : 0;
}

// Adds to dict_val without clearing it, so the caller must start with an empty dictionary. It also
// needs dims, labels_per_dim and starts_per_dim to describe the same parameter.
void DataSection::_flatten(const Value& node, std::size_t dim_idx, const Items& prefix) {
  // At the last dimension the value is stored as it is, even if it is a list: [1, [2, 3], 4] in
  // row 'a' puts [2, 3] under ('a', 2). Finding such values is left to the declared shape check.
  const bool last = dim_idx + 1 >= dims.size();
  auto place = [&](const Value& component, const Value& value) {
    if (last)
      dict_val.as_dict().set(extended(prefix, component), value);
    else
      _flatten(value, dim_idx + 1, extended(prefix, component).items());
  };
  if (node.is_dict()) {
    for (const host::Dict::Entry& entry : node.as_dict()) {
      const Value key = _to_key(entry.key);
      const std::size_t spanned = spanned_dimensions(key, dim_idx);
      if (spanned == 0) {
        place(key, entry.value);
        continue;
      }
      // The fields of a spanning key go in one by one, not as a nested tuple, so its entry looks
      // like one reached level by level.
      Items path = prefix;
      path.insert(path.end(), key.items().begin(), key.items().end());
      // When the key covers the remaining dimensions its value is a leaf. Otherwise flattening
      // resumes at the first dimension the key does not cover.
      if (dim_idx + spanned == dims.size()) {
        dict_val.as_dict().set(Value::tuple(std::move(path)), entry.value);
      } else {
        _flatten(entry.value, dim_idx + spanned, path);
      }
    }
  } else if (node.is_sequence()) {
    const Items& items = node.items();
    for (std::size_t j = 0; j < items.size(); ++j) place(_pos_to_label(dim_idx, j, items.size()), items[j]);
  } else {
    // A lone value above or at the last level counts as a list of one. Over a range from 1 the row
    // 7 becomes key 1, while over a set of three members it is refused by _pos_to_label.
    place(_pos_to_label(dim_idx, 0, 1), node);
  }
}

namespace {

// One position vector is shared by the whole walk, so a consumer that wants to keep a position
// must copy it. Maps are leaves here, and an empty list produces no call.
bool walk_positions(const Value& arr, Items& pos, const DataSection::PositionConsumer& consume) {
  if (!arr.is_sequence()) return consume(pos, arr);
  const Items& items = arr.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    pos.emplace_back(static_cast<std::int64_t>(i));
    const bool go_on = walk_positions(items[i], pos, consume);
    // The position is restored before the result is looked at, so it is balanced on an early stop
    // as well.
    pos.pop_back();
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

// A scalar at the root is consumed once with an empty position. False means the consumer asked to
// stop.
bool DataSection::_flatten_positions(const Value& arr, const PositionConsumer& consume) {
  Items pos;
  return walk_positions(arr, pos, consume);
}

// ---- the full-key test ----

bool DataSection::_is_full_key(const Value& k) const {
  // A key needs one component per dimension; with no dimensions just the empty sequence is full.
  if (!k.is_sequence() || k.items().size() != dims.size()) return false;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const Value& d = dims[i];
    bool tuple_dimension = false;
    if (tree::Range(d).record_kind() == NodeKind::NamedSetDimension) {
      // The kind of the declaration decides whether members are tuples; the members themselves are
      // not read. A set without a declaration counts as one of plain members.
      const Value decl = gen._find_declaration_by_name(host::str(tree::Range(d).name()));
      tuple_dimension = !decl.is_none() && tree::is_tuple_set_kind(tree::node_kind(decl));
    }
    // A sequence is required over a set of tuples and refused elsewhere. The width of the tuple is
    // not compared, so (1, 2, 3) passes over a set of pairs.
    if (k.items()[i].is_sequence() != tuple_dimension) return false;
  }
  return true;
}

// ---- every parameter against its declared dimensions ----

namespace {

// The index values of one dimension: a set's members or a range's integers; unknown where
// neither can be found, which leaves that dimension unchecked.
class Domain {
 public:
  static Domain range(std::int64_t start, std::int64_t end) {
    Domain d;
    d.known_ = true;
    d.start_ = start;
    d.end_ = end;
    // The difference is taken unsigned because the distance between two signed bounds can exceed
    // the signed range. 2..4 gives 3, and a reversed range gives 0.
    d.size_ = end < start ? 0 : static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start) + 1;
    return d;
  }
  static Domain members(const Value& list) {
    Domain d;
    d.known_ = true;
    d.members_ = list.items();
    d.lookup_ = Value::dict();
    // The members become dictionary keys so that contains is a hash lookup and not a scan for each
    // entry of the data.
    for (const Value& m : d.members_) d.lookup_.as_dict().set(m, Value());
    d.size_ = d.lookup_.as_dict().size();
    return d;
  }

  bool known() const { return known_; }
  std::uint64_t size() const { return size_; }
  bool contains(const Value& v) const {
    // A dictionary in lookup_ marks a set, its absence a range. Hashability is tested first, so an
    // unhashable value counts as foreign and is not looked up.
    if (lookup_.is_dict()) return v.is_hashable() && lookup_.as_dict().contains(v);
    if (!v.is_number()) return false;
    // A float matches a range when it is integral, so the key 2.0 stands for 2, while 2.5 belongs
    // to no range.
    const std::optional<std::int64_t> n = v.is_float() ? host::integral_value(v.as_float()) : v.as_int();
    return n && *n >= start_ && *n <= end_;
  }
  // The index value at position j, below size(); every value of the domain for j from 0 on.
  Value at(std::uint64_t j) const {
    if (lookup_.is_dict()) return members_[j];
    // The sum is formed unsigned to avoid signed overflow on the way; start -2 with j 3 still
    // gives 1.
    return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(start_) + j));
  }
  // How messages name a range written in the declaration itself.
  std::string range_text() const { return std::to_string(start_) + ".." + std::to_string(end_); }

 private:
  bool known_ = false;
  std::int64_t start_ = 0, end_ = -1;
  std::uint64_t size_ = 0;
  Items members_;
  Value lookup_;  // dict of the members, for a set
};

Domain domain_of(const DataSection& section, const Value& d) {
  const tree::Range dimension(d);
  const NodeKind kind = dimension.kind();
  if (kind == NodeKind::RangeIndex) {
    const std::int64_t start = section._eval_expr_bound(tree::Range(d, tree::required).start());
    return Domain::range(start, section._eval_expr_bound(tree::Range(d, tree::required).end()));
  }
  if (kind == NodeKind::NamedRangeDimension) {
    // A named range without bounds is not given up yet: it falls through to the member lookup
    // below, so a list stored under its name supplies the index values.
    if (auto bounds = section.find_range_bounds(d)) return Domain::range(bounds->first, bounds->second);
  } else if (kind != NodeKind::NamedSetDimension) {
    return Domain();
  }
  const Value members = section._resolve_set_elems(dimension.name());
  return members.is_none() ? Domain() : Domain::members(members);
}

// Walks a parameter's data as the script holds it, level by level along the declared
// dimensions, and raises the first fault it meets.
class DeclaredShape {
 public:
  DeclaredShape(const DataSection& section, const Value& name, const Items& dims)
      : name_(host::str(name)), dims_(dims) {
    // Every domain is worked out before any data is looked at, so a fault in a bound is raised
    // ahead of faults in the data.
    for (const Value& d : dims) domains_.push_back(domain_of(section, d));
  }

  // A dictionary keyed by one index value (one dimension) or by tuples of one per dimension.
  void check_keyed(const Value& dict) const {
    const std::size_t count = dims_.size();
    for (const host::Dict::Entry& entry : dict.as_dict()) {
      // With one dimension the key is itself the index value and is not unpacked. The key ('a',)
      // is thus foreign to a set holding 'a', while a pair can be a member of a set of pairs.
      const Items components = count == 1 ? Items{entry.key} : host::iteration_items(entry.key);
      // The value is examined before the key, so an entry with both faults is reported for its
      // value.
      check_single(entry.value, components);
      if (components.size() != count) throw foreign(components);
      for (std::size_t i = 0; i < count; ++i)
        if (domains_[i].known() && !domains_[i].contains(components[i])) throw foreign(components);
    }
    std::uint64_t product = 1;
    for (const Domain& domain : domains_) {
      // One unknown dimension makes the number of expected entries unknown, so completeness is not
      // checked at all.
      if (!domain.known()) return;
      // The product stops at the largest value instead of wrapping to a small number that would
      // hide missing entries. The test for size 0 also keeps the division from dividing by zero.
      product = domain.size() != 0 && product > std::numeric_limits<std::uint64_t>::max() / domain.size()
                    ? std::numeric_limits<std::uint64_t>::max()
                    : product * domain.size();
    }
    // The keys are distinct and were all found inside the domains, so fewer entries than the
    // product proves a gap. Five entries over a set of two and a range of three fall short of 6.
    if (dict.as_dict().size() < product) throw missing(first_missing_key(dict));
  }

  // Nested lists and maps, one level per dimension.
  void check_nested(const Value& node, Items& prefix) const {
    // The prefix doubles as the level counter, so it must come in empty and each push needs its
    // pop. After a throw it is left as it is.
    const std::size_t level = prefix.size();
    if (level == dims_.size()) return check_single(node, prefix);
    const Domain& domain = domains_[level];
    if (node.is_sequence()) {
      const Items& items = node.items();
      if (domain.known() && items.size() != domain.size()) throw wrong_length(level, items.size(), domain);
      for (std::size_t j = 0; j < items.size(); ++j) {
        // Messages name the index value the position stands for; where the domain is unknown,
        // positions are numbered from 1.
        prefix.push_back(domain.known() ? domain.at(j) : Value(static_cast<std::int64_t>(j) + 1));
        check_nested(items[j], prefix);
        prefix.pop_back();
      }
    } else if (node.is_dict()) {
      for (const host::Dict::Entry& entry : node.as_dict()) {
        prefix.push_back(DataSection::_to_key(entry.key));
        // Unlike in check_keyed, the key is judged before its value. Refusing foreign keys here is
        // also what makes the count below meaningful.
        if (domain.known() && !domain.contains(prefix.back())) throw foreign(prefix);
        check_nested(entry.value, prefix);
        prefix.pop_back();
      }
      if (domain.known() && node.as_dict().size() < domain.size()) {
        // The loop needs no end condition: every key belongs to the domain and there are fewer
        // keys than values, so some value is absent.
        for (std::uint64_t j = 0;; ++j) {
          if (node.as_dict().contains(domain.at(j))) continue;
          prefix.push_back(domain.at(j));
          throw missing(prefix);
        }
      }
    } else {
      // The message gives the dimensions still to come and the level from 1: a 4 in place of the
      // second row of a two-dimensional parameter is an expected 1D array at dimension 2.
      throw SemanticError(data_shape::scalar_for_array_message(
          name_, static_cast<std::int64_t>(dims_.size() - level), static_cast<std::int64_t>(level) + 1));
    }
  }

 private:
  void check_single(const Value& v, const Items& index) const {
    if (!v.is_sequence() && !v.is_dict()) return;
    throw SemanticError(data_shape::single_value_message(name_, index, v));
  }

  // The first index, in the order of the dimensions, that the dictionary lacks.
  Items first_missing_key(const Value& dict) const {
    // Works like an odometer with one position per dimension. It must be called just when an index
    // is missing and no domain is empty, which check_keyed ensures; otherwise the loop would not
    // end.
    std::vector<std::uint64_t> position(domains_.size(), 0);
    while (true) {
      Items components;
      for (std::size_t i = 0; i < domains_.size(); ++i) components.push_back(domains_[i].at(position[i]));
      const Value key = components.size() == 1 ? components[0] : Value::tuple(components);
      if (!dict.as_dict().contains(key)) return components;
      // The last dimension advances fastest; one that reaches its size returns to 0 and carries to
      // its left. With sizes 2 and 3, (0, 2) is followed by (1, 0).
      std::size_t i = domains_.size();
      while (i > 0 && ++position[i - 1] == domains_[i - 1].size()) position[--i] = 0;
    }
  }

  // The index as the data writes a key: "b", 3 or <"a","b"> for one dimension, <"b",3> for
  // several, <"b",...> for the first of several.
  std::string text_of(const Items& index) const {
    if (dims_.size() == 1 && index.size() == 1) return model_text::value_text(index[0]);
    std::string text = model_text::value_text(Value::tuple(index));
    // Inserts before the closing bracket, so <"b"> becomes <"b",...>.
    if (index.size() < dims_.size()) text.insert(text.size() - 1, ",...");
    return text;
  }

  SemanticError missing(const Items& index) const {
    return SemanticError(data_shape::missing_entry_message(name_, index));
  }
  SemanticError foreign(const Items& index) const {
    return SemanticError("Parameter '" + name_ + "' has a value for index " + text_of(index) +
                         ", which is outside its declared dimensions.");
  }
  SemanticError wrong_length(std::size_t level, std::size_t length, const Domain& domain) const {
    // A range written directly in the declaration has no name, so its bounds stand in for one, as
    // in 1..3.
    const Value dim_name = tree::Range(dims_[level]).name();
    return SemanticError(length_message(name_, tree::node_kind(dims_[level]),
                                        dim_name.is_none() ? domain.range_text() : host::str(dim_name),
                                        static_cast<std::int64_t>(length), static_cast<std::int64_t>(domain.size()),
                                        level, dims_.size() - level));
  }

  std::string name_;
  // Held by reference, so the caller's list must outlive this object; domains_ runs parallel to
  // it.
  const Items& dims_;
  std::vector<Domain> domains_;
};

}  // namespace

// The flag tells how to read a dictionary's keys: as full index tuples, or as the values of the
// first dimension with further levels below. It cannot be seen from the data alone, since a set of
// pairs also has tuple keys.
void DataSection::check_declared_shape(const Value& name, const Items& declared_dims, const Value& data,
                                       bool keyed_by_full_index) const {
  const DeclaredShape shape(*this, name, declared_dims);
  if (keyed_by_full_index) return shape.check_keyed(data);
  Items prefix;
  shape.check_nested(data, prefix);
}

}  // namespace zolmo::mipapi
