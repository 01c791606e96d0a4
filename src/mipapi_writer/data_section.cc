// The data section of the solver-API script: one call runs fixed passes over the model's
// declarations and the data, each leaving state for the next, and writes tuple sets, typed
// sets, tuple arrays and parameters into the script as literals.
#include "mipapi_writer/data_section.h"

#include <string>
#include <utility>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/data_shape_faults.h"
#include "support/fault_report.h"
#include "support/record_pool.h"

namespace zolmo {

// The DataSection lives for this one call, so its caches and partial results end with it. What
// later stages can still read is what the passes leave in the generator, such as tuple_types,
// dict_params and the code lines.
void GurobiCodeGenerator::_generate_data_declarations(const Value& data_dict_arg) {
  mipapi::DataSection(*this, data_dict_arg).run();
}

namespace mipapi {

namespace {

bool is_parameter(const Value& decl) { return tree::is_parameter_kind(tree::node_kind(decl)); }

// A map key in tuple form: a list or tuple as a tuple of its items, anything else as the
// one-item tuple holding it.
Value tuple_form(const Value& key) { return key.is_sequence() ? Value::tuple(key.items()) : Value::tuple({key}); }

// A set member as a dictionary key of the row forms: a list or tuple as a tuple of its items,
// anything else unchanged.
Value member_key(const Value& member) { return member.is_sequence() ? Value::tuple(member.items()) : member; }

// (set name, range dimension) of a parameter declared over a named set and then a named
// range; nullopt for any other declaration.
std::optional<std::pair<Value, Value>> set_by_range(const Value& pdecl) {
  // Both the number and the order of dimensions matter: a set followed by a range matches, while a
  // range followed by a set, or a third dimension, gives nullopt, and the row forms then leave the
  // parameter alone.
  const Value dims_value = tree::Declaration(pdecl).dimensions();
  const Items dims = dims_value.is_none() ? Items() : host::iteration_items(dims_value);
  if (dims.size() != 2 || !tree::has_kind(dims[0], NodeKind::NamedSetDimension) ||
      !tree::has_kind(dims[1], NodeKind::NamedRangeDimension))
    return std::nullopt;
  return std::pair(tree::Range(dims[0]).name(), dims[1]);
}

}  // namespace

// Missing and empty dimensions both come back as an empty list, so callers can test the size
// without checking for None first.
Items dimensions_of(const Value& decl) {
  const Value dims = tree::Declaration(decl).dimensions();
  return dims.truthy() ? host::iteration_items(dims) : Items();
}

DataSection::DataSection(GurobiCodeGenerator& generator, const Value& data)
    : gen(generator), data_dict(data), working_data(Value::dict()), working_data_pref(Value::dict()),
      dict_val(Value::dict()) {}

// The order is load-bearing. The first two passes rewrite data_dict, so they must finish before
// build_working_data copies it. The three parameter passes go from nested lists to maps to the
// remaining forms, the first two recording what they wrote in already_emitted so that a later pass
// skips it. The shape check comes last because it reads the dictionaries those passes recorded.
void DataSection::run() {
  mipapi_logger().debug("Entering _generate_data_declarations");
  wrap_tuple_set_lists();
  validate_parameter_data();
  // Starts an empty set of names for this run. It has to exist before the first
  // write_parameter_dict call, which inserts through it without testing for it.
  gen.dict_params.emplace();
  write_declared_collections();
  build_working_data();
  gen._add_code_line("# Data from .dat file");
  check_one_dimensional_scalars();
  write_nested_lists();
  write_maps();
  // By now the first run has registered the tuple types, so a tuple array declared ahead of its
  // type, which that run passes over, can be written here. Sets are assigned a second time.
  write_declared_collections();
  write_remaining_parameters();
  check_declared_shapes();
}

bool DataSection::has_declarations() const { return gen.ast.is_dict() && tree::ModelTree(gen.ast).has_declarations(); }

// The list is taken from the tree on first use and kept, so the passes walk the same declarations
// and the returned reference stays usable while this object lives. Changes made to the tree after
// that first call are not seen.
const Items& DataSection::declarations() const {
  if (!declarations_) {
    declarations_.emplace(has_declarations() ? host::iteration_items(tree::ModelTree(gen.ast).declarations())
                                             : Items());
  }
  return *declarations_;
}

// Maps a parameter's name to its declaration. If two parameter declarations share a name, the
// later one replaces the earlier.
Value DataSection::parameter_declarations() const {
  Value map = Value::dict();
  for (const Value& decl : declarations())
    if (is_parameter(decl)) map.as_dict().set(tree::Declaration(decl).name(), decl);
  return map;
}

// ---- lines ----

void DataSection::write_assignment(const Value& name, const Value& value, LiteralStyle style) {
  // Checked before the literal is built, since rendering a large container is the costly part; a
  // request to stop is thus noticed between assignments.
  stop_if_requested(gen.stop);
  DataLiteral literal = data_literal(value, style, gen.compact_from);
  // The import is written just ahead of the first assignment that needs it and not repeated. A
  // script whose literals are all plain gets no import line.
  if (literal.reads_json && !json_imported_) {
    gen._add_code_line(kJsonImportLine);
    json_imported_ = true;
  }
  gen._add_code_line(host::str(name) + " = " + literal.text);
}

// Parameters go through here rather than straight to write_assignment because two records must
// follow the text: dict_params tells the generator that the name is a dictionary, and
// written_dicts_ gives check_declared_shapes the value as it was written.
void DataSection::write_parameter_dict(const Value& name, const Value& dict, LiteralStyle style) {
  write_assignment(name, dict, style);
  gen.dict_params->insert(host::str(name));
  written_dicts_[host::str(name)] = dict;
}

// Writes the members as a list, then a companion map from member to zero-based position. For a set
// S holding 'a' and 'b', S_index is {'a': 0, 'b': 1}. If a member is repeated, the comprehension
// keeps its last position.
void DataSection::write_typed_set(const Value& name, const Value& members) {
  write_assignment(name, Value::list(host::iteration_items(members)), LiteralStyle::Python);
  const std::string set = host::str(name);
  gen._add_code_line(set + "_index = {v:i for i,v in enumerate(" + set + ")}");
}

// ---- data validation ----

void DataSection::wrap_tuple_set_lists() {
  if (!has_declarations()) return;
  for (const Value& decl : declarations()) {
    if (!tree::is_tuple_set_kind(tree::node_kind(decl))) continue;
    const Value set_name = tree::Declaration(decl).name();
    // A bare list such as [(1, 2)] becomes {'elements': [(1, 2)]}, the record form. Data that is
    // already a record, or absent, is left as it is. The new record is built from the stored value
    // before set replaces that entry.
    const Value* stored = data_dict.as_dict().find(set_name);
    if (stored && stored->is_list())
      data_dict.as_dict().set(set_name, Value::dict({{Value(tree::key::elements), *stored}}));
  }
}

namespace {

// A list alternating texts and numbers, as some data sources give a keyed parameter.
bool is_flat_key_value_list(const Value& v) {
  // An empty list is refused, as is one of odd length, so the loop below can read items[i + 1]
  // without running past the end. ['a', 1, 'b', 2] passes; ['a', 1, 'b'] does not.
  if (!v.is_list() || v.items().empty() || v.items().size() % 2 != 0) return false;
  const Items& items = v.items();
  for (std::size_t i = 0; i < items.size(); i += 2)
    if (!items[i].is_str() || !items[i + 1].is_number()) return false;
  return true;
}

}  // namespace

// Handles dimensioned parameters in two ways: a flat key and value list is rewritten in data_dict
// as a map, and any other list or tuple has its shape checked against the declaration. Maps and
// absent values pass through untouched.
void DataSection::validate_parameter_data() {
  if (!has_declarations()) return;
  host::logging::Logger& logger = mipapi_logger();
  for (const Value& decl : declarations()) {
    const tree::Declaration parameter(decl);
    if (!is_parameter(decl) || !parameter.dimensions().truthy()) continue;
    const Value name = parameter.name();
    const Value param_data = data_dict.as_dict().get(name);
    // The debug record traces the stores beside a capacity parameter, whatever they hold.
    if (is_text(name, "Capacity") && data_dict.as_dict().contains("Stores")) {
      logger.debug([&] {
        const Value stores = data_dict.as_dict().at("Stores");
        // The size is asked just of kinds that have one; for a number or None the record says None
        // instead.
        const bool sized = stores.is_sequence() || stores.is_dict() || stores.is_str();
        return "[data_dict] Stores: " + host::str(stores) + " len=" + (sized ? std::to_string(stores.size()) : "None");
      });
    }
    if (is_flat_key_value_list(param_data)) {
      // Pairs are folded left to right, so a repeated key keeps its last value: ['a', 1, 'b', 2,
      // 'a', 3] gives 'a' the value 3 and 'b' the value 2.
      Value map = Value::dict();
      const Items& items = param_data.items();
      for (std::size_t i = 0; i < items.size(); i += 2) map.as_dict().set(items[i], items[i + 1]);
      data_dict.as_dict().set(name, map);
    } else if (param_data.is_sequence()) {
      check_shape(param_data, parameter.dimensions(), data_dict, name);
    }
  }
}

// ---- tuple types, tuple sets, typed sets and tuple arrays ----

void DataSection::write_declared_collections() {
  if (!has_declarations()) return;
  // Collections are written in declaration order, and that order shows in the script: a tuple
  // array's line names its index set, which must have been assigned above it.
  for (const Value& decl : declarations()) {
    const tree::Declaration declaration(decl);
    const NodeKind kind = declaration.kind();
    if (kind == NodeKind::TupleType) {
      const Value fields = declaration.fields();
      // Created on the first tuple type, so a model without any leaves it unset. write_tuple_array
      // tests for that before it looks up a type.
      if (!gen.tuple_types) gen.tuple_types = Value::dict();
      gen.tuple_types->as_dict().set(declaration.name(), fields);
    } else if (tree::is_tuple_set_kind(kind)) {
      const Value set_name = declaration.name();
      // An empty set is written too: every loop over it names it.
      write_assignment(set_name, TupleSetHelper::get_tuple_set(set_name, gen.ast, data_dict), LiteralStyle::Python);
    } else if (kind == NodeKind::TypedSet || kind == NodeKind::TypedSetExternal) {
      const Value set_name = declaration.name();
      Value vals = declaration.value();
      // A non-empty value in the declaration wins over the data; the data is consulted just when
      // the declaration gives nothing or an empty value.
      if (!vals.truthy()) {
        if (const Value* stored = data_dict.as_dict().find(set_name)) vals = *stored;
      }
      // With neither a declared nor a stored value the set is still written, as an empty list, so
      // that its name and its _index map exist in the script.
      write_typed_set(set_name, vals.is_none() ? Value::list() : vals);
    } else if (kind == NodeKind::TupleArray || kind == NodeKind::TupleArrayExternal) {
      write_tuple_array(decl);
    }
  }
}

namespace {

// Element k of a tuple-array row, read by position as the host reads it.
Value row_element(const Value& row, std::size_t k) {
  // A row given as a map is read through its integer keys 0, 1 and so on, not through the order of
  // its entries.
  if (row.is_dict()) return row.as_dict().at(Value(static_cast<std::int64_t>(k)));
  return host::iteration_items(row)[k];
}

}  // namespace

// Turns positional rows into records keyed by field name, writes them as a list under the array's
// name plus _data, then lets the script pair them with the index set.
void DataSection::write_tuple_array(const Value& decl) {
  const tree::Declaration array_decl(decl);
  const Value name = array_decl.name();
  const Value tuple_type = array_decl.tuple_type();
  const Value index_set = array_decl.index_set();
  const Value rows = data_dict.as_dict().get(name);
  // Without data, or while the tuple type is not registered, nothing is written and no error is
  // raised.
  if (rows.is_none() || !gen.tuple_types || !gen.tuple_types->as_dict().contains(tuple_type)) return;
  Items field_names;
  for (const Value& field : host::iteration_items(gen.tuple_types->as_dict().at(tuple_type)))
    field_names.push_back(tree::TupleField(field).name());
  Items records;
  for (const Value& row : host::iteration_items(rows)) {
    Value record = Value::dict();
    const std::size_t length = row.size();
    // Stops at the shorter of the two: fields a, b, c with the row (1, 2) give {'a': 1, 'b': 2},
    // and elements beyond the last field are ignored.
    for (std::size_t k = 0; k < field_names.size() && k < length; ++k)
      record.as_dict().set(field_names[k], row_element(row, k));
    records.push_back(record);
  }
  const std::string array = host::str(name);
  // In the JSON style a tuple inside a record is read back by the script as a list.
  write_assignment(Value(array + "_data"), Value::list(std::move(records)), LiteralStyle::Json);
  // The pairing is by position, so the order of the index set decides which record belongs to
  // which index. Python's zip ends at the shorter side, leaving surplus indices or records out of
  // the dictionary.
  gen._add_code_line(array + " = {idx: rec for idx, rec in zip(" + host::str(index_set) + ", " + array + "_data)}");
}

// ---- working data ----

void DataSection::build_working_data() {
  // Works on a copy so that values taken from declarations do not appear in data_dict, which later
  // lookups still use to tell what the data itself supplied.
  working_data = data_dict.as_dict().copy();
  if (has_declarations()) {
    for (const Value& decl : declarations()) {
      const tree::Declaration declaration(decl);
      if (!tree::is_any(declaration.kind(), {NodeKind::TypedSet, NodeKind::TypedSetExternal, NodeKind::ParameterInline,
                                             NodeKind::ParameterInlineIndexed}))
        continue;
      const Value name = declaration.name();
      const Value value = declaration.value();
      // The data has priority: a declaration's value fills in just where the data has no entry
      // under that name, even if that entry is None or empty.
      if (!value.is_none() && !working_data.as_dict().contains(name)) working_data.as_dict().set(name, value);
    }
  }
  // This second copy is the one the parameter passes walk. An entry whose name ends in __map takes
  // the place of the plain one: with both cost and cost__map present, cost now holds the map. The
  // loop reads working_data and writes to the copy, so it never changes the dictionary it is
  // iterating.
  working_data_pref = working_data.as_dict().copy();
  static constexpr std::string_view kSuffix = "__map";
  for (const host::Dict::Entry& entry : working_data.as_dict()) {
    if (!entry.key.is_str() || !entry.key.as_str().ends_with(kSuffix)) continue;
    const std::string& key = entry.key.as_str();
    working_data_pref.as_dict().set(Value(key.substr(0, key.size() - kSuffix.size())), entry.value);
  }
}

// A parameter over one named set or range must have a single scalar per key. A map such as {'a':
// [1, 2]} raises an error naming the parameter, its dimension and the first offending key, before
// any parameter has been written.
void DataSection::check_one_dimensional_scalars() {
  const Value param_decl_map = parameter_declarations();
  for (const host::Dict::Entry& entry : param_decl_map.as_dict()) {
    // dims is a member, not a local: the passes reload it for the parameter at hand, and helpers
    // such as keys_index_first_tuple_set read it. It must be set before such a helper is called.
    dims = dimensions_of(entry.value);
    if (dims.size() != 1 ||
        !tree::is_any(tree::node_kind(dims[0]), {NodeKind::NamedSetDimension, NodeKind::NamedRangeDimension}))
      continue;
    const Value value = working_data_pref.as_dict().get(entry.key);
    if (!value.is_dict()) continue;
    for (const host::Dict::Entry& item : value.as_dict()) {
      if (!item.value.is_sequence() && !item.value.is_dict()) continue;
      const Value dim_name = tree::Range(dims[0]).name();
      throw SemanticError(data_shape::scalar_per_key_message(
          host::str(entry.key), dim_name.is_none() ? std::string() : host::str(dim_name), item.key));
    }
  }
}

// ---- parameters given as nested lists ----

void DataSection::write_nested_lists() {
  // Rewrites a nested list as one flat dictionary by replacing positions with labels. With a first
  // dimension of 'a', 'b' and a second of 1..3, the leaf at positions [1][2] gets the key ('b',
  // 3). Whatever cannot be labelled completely is left to the later passes.
  const Value param_decl_map = parameter_declarations();
  already_emitted.clear();
  for (const host::Dict::Entry& entry : working_data_pref.as_dict()) {
    const Value& name = entry.key;
    const Value& value = entry.value;
    const Value pdecl = param_decl_map.as_dict().get(name);
    if (!pdecl.truthy() || !pdecl.is_dict() || !value.is_sequence()) continue;
    dims = dimensions_of(pdecl);
    // Lists with a single dimension are left for write_one_dimensional, which has its own rules
    // for matching lengths.
    if (dims.size() < 2) continue;
    std::vector<Items> keys_per_dim;
    try {
      for (const Value& d : dims) {
        const NodeKind kind = tree::node_kind(d);
        if (kind == NodeKind::NamedRangeDimension || kind == NodeKind::RangeIndex) {
          keys_per_dim.push_back(range_labels(d).items());
        } else if (kind == NodeKind::NamedSetDimension) {
          const Value stored = working_data.as_dict().get(tree::Range(d).name());
          keys_per_dim.push_back(_normalize_set_elems(stored.is_none() ? Value::list() : stored).items());
        } else {
          // Leaving early makes keys_per_dim shorter than dims, and the size comparison below then
          // skips the parameter: a dimension of another kind has no labels to offer here.
          break;
        }
      }
    } catch (const host::Exception&) {
      // Labels that cannot be resolved are not an error at this point; the parameter stays
      // unwritten and the later passes try it.
      continue;
    }
    if (keys_per_dim.size() != dims.size()) continue;
    Value flat_dict = Value::dict();
    const bool complete = _flatten_positions(value, [&](const Items& pos, const Value& leaf) {
      // A leaf that sits at a depth other than the number of dimensions would give a key of the
      // wrong length, so the flattening is abandoned. The partial flat_dict is dropped, since
      // writing happens after the complete test.
      if (pos.size() != dims.size()) return false;
      Items key;
      for (std::size_t i = 0; i < pos.size(); ++i) {
        const auto position = static_cast<std::size_t>(pos[i].as_int());
        if (position >= keys_per_dim[i].size()) return false;
        key.push_back(keys_per_dim[i][position]);
      }
      flat_dict.as_dict().set(Value::tuple(std::move(key)), leaf);
      return true;
    });
    if (!complete) continue;
    write_parameter_dict(name, flat_dict, LiteralStyle::Python);
    mipapi_logger().info([&] {
      return "Emitting flattened dict for '" + host::str(name) + "' with " + std::to_string(flat_dict.size()) + " entries";
    });
    // Without this mark write_maps and write_remaining_parameters would process the same name
    // again.
    already_emitted.insert(host::str(name));
  }
}

// ---- parameters given as maps ----

void DataSection::for_each_unwritten(const std::function<void(const Value&, const Value&, const Value&)>& handle) {
  // The handler gets the name, the value and the parameter declaration, which is None for sets and
  // other data without one. Names are tested as the loop reaches them. Handlers may add to
  // already_emitted but must not change working_data_pref, which is being iterated.
  const Value param_decl_map = parameter_declarations();
  for (const host::Dict::Entry& entry : working_data_pref.as_dict()) {
    if (already_emitted.count(host::str(entry.key))) continue;
    handle(entry.key, entry.value, param_decl_map.as_dict().get(entry.key));
  }
}

void DataSection::write_maps() {
  for_each_unwritten([&](const Value& name, const Value& value, const Value& pdecl) {
    if (pdecl.is_none()) return;
    // Order matters: keys that already index the dimensions are tried first, and a refusal there
    // hands the map to the nested reading. If both refuse, the name stays unmarked and the last
    // pass sees it.
    if (value.is_dict() && (write_sequence_keyed(name, value, pdecl) || write_nested_map(name, value, pdecl))) {
      already_emitted.insert(host::str(name));
    } else if (value.is_sequence()) {
      // A sequence reaching this point was not flattened by write_nested_lists. It is checked
      // against working_data, which also holds values given in declarations, and is left for the
      // last pass to write.
      const Value dims_value = tree::Declaration(pdecl).dimensions();
      check_shape(value, dims_value.is_none() ? Value::list() : dims_value, working_data, name);
    }
  });
}

// Takes maps with at least one list or tuple key and decides whether such a key stands for one
// index per dimension or for a single member of a tuple set. Returning false means nothing was
// settled and write_nested_map should try.
bool DataSection::write_sequence_keyed(const Value& name, const Value& value, const Value& pdecl) {
  const host::Dict& map = value.as_dict();
  bool any_sequence_key = false;
  for (const host::Dict::Entry& e : map) any_sequence_key = any_sequence_key || e.key.is_sequence();
  if (!any_sequence_key) return false;
  dims = dimensions_of(pdecl);
  std::optional<std::size_t> key_length;
  for (const host::Dict::Entry& e : map) {
    // A scalar key counts as length one. All keys must agree and match the number of dimensions:
    // {(1, 2): 5, 3: 6} mixes lengths 2 and 1 and is refused.
    const std::size_t length = e.key.is_sequence() ? e.key.items().size() : 1;
    if (key_length && *key_length != length) return false;
    key_length = length;
  }
  if (key_length != dims.size()) return false;
  host::logging::Logger& logger = mipapi_logger();
  auto emit = [&](const Value& dict, const char* kind) {
    write_parameter_dict(name, dict, LiteralStyle::Python);
    logger.info([&] {
      return std::string("Emitting ") + kind + " for '" + host::str(name) + "' with " + std::to_string(dict.size()) +
             " entries";
    });
    return true;
  };
  try {
    bool has_list_vals = false;
    for (const host::Dict::Entry& e : map) has_list_vals = has_list_vals || e.value.is_sequence();
    bool all_full = true;
    for (const host::Dict::Entry& e : map) {
      if (!_is_full_key(e.key)) {
        all_full = false;
        break;
      }
    }
    Value norm = Value::dict();
    for (const host::Dict::Entry& e : map) norm.as_dict().set(tuple_form(e.key), e.value);
    if (!has_list_vals && all_full) return emit(norm, "normalized scalar mapping");
    // Here the key is a member of the first set and its value is a row across the second, so each
    // row is spread over that set's members. If the rows do not fit, control continues to the
    // tests below.
    if (has_list_vals && !all_full && dims.size() == 2 && tree::has_kind(dims[0], NodeKind::NamedSetDimension) &&
        tree::has_kind(dims[1], NodeKind::NamedSetDimension)) {
      if (std::optional<Value> flat = expanded_rows(value, tree::Range(dims[1]).name()))
        return emit(*flat, "expanded flat mapping");
    }
    // Must come before the fallback: when the keys are members of the first dimension's tuple set,
    // writing them as they stand would lose the other dimensions, so the nested-map reading has to
    // take over.
    if (keys_index_first_tuple_set(map)) return false;
    return emit(norm, "fallback normalized mapping");
  } catch (const host::Exception&) {
    return false;
  }
}

// A tuple of as many fields as the parameter has dimensions reads like one index per
// dimension; when every key is a member of the first dimension's set of tuples, each indexes
// that dimension alone, and rows or maps over the others follow (the nested-map rule).
bool DataSection::keys_index_first_tuple_set(const host::Dict& map) const {
  if (dims.size() < 2 || !tree::has_kind(dims[0], NodeKind::NamedSetDimension)) return false;
  const Value set_name = tree::Range(dims[0]).name();
  // A set name that is not text yields an empty declaration, which the kind test below then
  // rejects.
  const Value decl = set_name.is_str() ? gen._find_declaration_by_name(set_name.as_str()) : Value();
  if (!tree::is_tuple_set_kind(tree::node_kind(decl))) return false;
  const Value members = _resolve_set_elems(set_name);
  if (!members.is_list()) return false;
  // The members are gathered as dictionary keys so that each map key needs one lookup instead of a
  // scan of the set. One key outside the set is enough to refuse the reading.
  Value member_set = Value::dict();
  for (const Value& member : members.items()) member_set.as_dict().set(member, Value(true));
  for (const host::Dict::Entry& e : map)
    if (!member_set.as_dict().contains(_to_key(e.key))) return false;
  return true;
}

// Spreads rows over the second set by position. With members 'x' and 'y', {('a', 1): [5, 6]}
// becomes {(('a', 1), 'x'): 5, (('a', 1), 'y'): 6}; the first key stays a nested tuple.
std::optional<Value> DataSection::expanded_rows(const Value& value, const Value& set1_name) const {
  Value set1_elems;
  try {
    set1_elems = TupleSetHelper::get_tuple_set(set1_name, gen.ast, working_data);
  } catch (const host::Exception&) {
    return std::nullopt;
  }
  if (!set1_elems.truthy()) return std::nullopt;
  Items set1_norm;
  for (const Value& m : host::iteration_items(set1_elems)) set1_norm.push_back(member_key(m));
  Value flat = Value::dict();
  for (const host::Dict::Entry& e : value.as_dict()) {
    // One value that is not a row, or a row whose length differs from the set's, rejects the whole
    // map, so a partly expanded dictionary is never returned.
    if (!e.value.is_sequence() || e.value.items().size() != set1_norm.size()) return std::nullopt;
    const Value key = tuple_form(e.key);
    for (std::size_t idx = 0; idx < set1_norm.size(); ++idx)
      flat.as_dict().set(Value::tuple({key, set1_norm[idx]}), e.value.items()[idx]);
  }
  return flat;
}

// Prepares the shared state for _flatten, whose result is then taken from dict_val: labels and
// starts are rebuilt in step with dims, one entry per dimension, and dict_val is emptied so that
// nothing from an earlier parameter remains.
bool DataSection::write_nested_map(const Value& name, const Value& value, const Value& pdecl) {
  const Value dims_value = tree::Declaration(pdecl).dimensions();
  if (dims_value.is_none() || dims_value.size() <= 1) return false;
  dims = host::iteration_items(dims_value);
  labels_per_dim.clear();
  starts_per_dim.clear();
  for (const Value& d : dims) labels_per_dim.push_back(_dim_labels(d));
  for (const Value& d : dims) starts_per_dim.push_back(_dim_start(d));
  dict_val = Value::dict();
  try {
    _flatten(value, 0, {});
  } catch (const host::Exception&) {
    // The assignment is written after flattening has succeeded, so a failure here leaves no trace
    // in the script and the last pass can still try the parameter.
    return false;
  }
  if (dict_val.as_dict().empty()) return false;
  write_parameter_dict(name, dict_val, LiteralStyle::Python);
  return true;
}

// ---- the last pass: row forms, typed sets, one-dimensional dictionaries ----

void DataSection::write_remaining_parameters() {
  // Row forms are tried first and end the handling when they succeed. A name that belongs to a
  // typed set is then written as a set, and other declared parameters go to the one-dimensional
  // rules. Names written here are not marked, because no later pass consults already_emitted.
  for_each_unwritten([&](const Value& name, const Value& value, const Value& pdecl) {
    if (!pdecl.is_none() && (write_row_map(name, value, pdecl) || write_row_lists(name, value, pdecl))) return;
    if (!pdecl.is_none()) {
      mipapi_logger().debug([&] {
        return "_generate_data_declarations: Emitting parameter " + host::str(name) +
               " type=" + host::str(tree::Declaration(pdecl).type()) +
               " dims=" + host::str(tree::Declaration(pdecl).dimensions());
      });
    }
    if (name.is_str() &&
        !gen._find_declaration_by_name(name.as_str(), {NodeKind::TypedSet, NodeKind::TypedSetExternal}).is_none()) {
      write_typed_set(name, value);
    } else if (!pdecl.is_none()) {
      write_one_dimensional(name, value, pdecl);
    }
  });
}

bool DataSection::write_row_map(const Value& name, const Value& value, const Value& pdecl) {
  if (!value.is_dict()) return false;
  const auto declared = set_by_range(pdecl);
  if (!declared) return false;
  // One value that is not a list or tuple means this is not the row form, so the map is declined
  // before any length is judged.
  for (const host::Dict::Entry& e : value.as_dict())
    if (!e.value.is_sequence()) return false;
  const auto [start, end] = get_range_bounds(declared->second);
  const std::int64_t expected_len = host::inclusive_range_count(start, end);
  dict_val = Value::dict();
  for (const host::Dict::Entry& e : value.as_dict()) {
    const Items& row = e.value.items();
    // Once all values are known to be rows, a wrong length is treated as a data error and raised
    // rather than passed on to another reading.
    if (static_cast<std::int64_t>(row.size()) != expected_len) {
      throw SemanticError("Parameter '" + host::str(name) + "' row for key " + host::str(e.key) + " has length " +
                          std::to_string(row.size()) + "; expected " + std::to_string(expected_len) + ".");
    }
    const Value key_obj = member_key(e.key);
    // Subscripts are range values, while the row is read from zero. For the range 2..4 and key
    // 'a', the row [7, 8, 9] gives ('a', 2): 7, ('a', 3): 8 and ('a', 4): 9.
    for (std::int64_t p = start; p <= end; ++p) dict_val.as_dict().set(Value::tuple({key_obj, Value(p)}), row[p - start]);
  }
  write_parameter_dict(name, dict_val, LiteralStyle::Python);
  return true;
}

// Accepts two layouts over a set and a range: a list of (member, row) pairs, or bare rows in the
// order of the set's members. The pair layout is tried first because it names its members itself.
bool DataSection::write_row_lists(const Value& name, const Value& value, const Value& pdecl) {
  if (!value.is_list() || value.items().empty()) return false;
  const auto declared = set_by_range(pdecl);
  if (!declared) return false;
  const Value members = TupleSetHelper::get_tuple_set(declared->first, gen.ast, working_data);
  Items set_elems;
  if (members.truthy()) {
    for (const Value& m : host::iteration_items(members)) set_elems.push_back(member_key(m));
  }
  const auto [start, end] = get_range_bounds(declared->second);
  const std::int64_t expected_len = host::inclusive_range_count(start, end);
  const Items& rows = value.items();
  auto row_fits = [&](const Value& row) {
    return row.is_sequence() && static_cast<std::int64_t>(row.items().size()) == expected_len;
  };
  auto emit = [&](const char* kind) {
    write_parameter_dict(name, dict_val, LiteralStyle::Python);
    mipapi_logger().info([&] {
      return std::string("Emitting ") + kind + " flattened dict for '" + host::str(name) + "' with " +
             std::to_string(dict_val.size()) + " entries";
    });
    return true;
  };
  // Length two alone does not prove the pair layout, since a range of two values gives rows of two
  // as well. For [[5, 6], [7, 8]] the second item 6 is no row, so the attempt is dropped and the
  // row-major reading follows.
  bool pairs = true;
  for (const Value& item : rows) pairs = pairs && item.is_sequence() && item.items().size() == 2;
  if (pairs) {
    dict_val = Value::dict();
    bool taken = true;
    for (const Value& item : rows) {
      const Value& row = item.items()[1];
      if (!row_fits(row)) {
        taken = false;
        break;
      }
      const Value key_obj = member_key(item.items()[0]);
      for (std::size_t p = 0; p < row.items().size(); ++p)
        dict_val.as_dict().set(Value::tuple({key_obj, Value(start + static_cast<std::int64_t>(p))}), row.items()[p]);
    }
    if (taken && !dict_val.as_dict().empty()) return emit("tuple-range");
  }
  // Bare rows carry no keys, so there must be exactly one per set member, each as long as the
  // range; otherwise the form is declined without an error.
  if (set_elems.size() != rows.size()) return false;
  for (const Value& row : rows)
    if (!row_fits(row)) return false;
  // Starts afresh, as the pair attempt above may have left some entries behind.
  dict_val = Value::dict();
  // With members 'a', 'b' and the range 1..2, the rows [[5, 6], [7, 8]] give ('a', 1): 5, ('a',
  // 2): 6, ('b', 1): 7 and ('b', 2): 8.
  for (std::size_t i = 0; i < set_elems.size(); ++i)
    for (std::int64_t p = start; p <= end; ++p)
      dict_val.as_dict().set(Value::tuple({set_elems[i], Value(p)}), rows[i].items()[p - start]);
  return emit("row-major");
}

namespace {

// Members read by position from a set's data: the items of a list or tuple, the members of
// a record's 'elements' when `unwrap`, the keys of another map.
Items members_of(const Value& set_value, bool unwrap) {
  if (unwrap && set_value.is_dict() && tree::TupleMember(set_value).has_elements())
    return host::iteration_items(tree::TupleMember(set_value).elements());
  return host::iteration_items(set_value);
}

// Needs at least as many values as keys; the callers compare the sizes first. If a key is
// repeated, its last value stays.
Value keyed_by_position(const Items& keys, const Items& values) {
  Value dict = Value::dict();
  for (std::size_t i = 0; i < keys.size(); ++i) dict.as_dict().set(keys[i], values[i]);
  return dict;
}

}  // namespace

// Gives a plain list its keys from the single dimension: the members of a set, or the integers of
// a range. Empty lists, other kinds of value and parameters with more or fewer dimensions are left
// without output.
void DataSection::write_one_dimensional(const Value& name, const Value& value, const Value& pdecl) {
  if (!value.is_list() || value.items().empty()) return;
  const tree::Declaration parameter(pdecl);
  const Items one_dims = parameter.has_dimensions() ? host::iteration_items(parameter.dimensions()) : Items();
  if (one_dims.size() != 1) return;
  const Items& items = value.items();
  const Value& dim = one_dims[0];
  const NodeKind dim_kind = tree::node_kind(dim);
  if (dim_kind == NodeKind::NamedRangeDimension) {
    const Value range_name = tree::Range(dim).name();
    const std::string range_text = host::str(range_name);
    const Value* stored = data_dict.as_dict().find(range_name);
    // A dimension parsed as a named range may in fact name a typed set. When the data holds that
    // set, its members become the keys and a length mismatch is raised as an error.
    if (stored &&
        !gen._find_declaration_by_name(range_text, {NodeKind::TypedSet, NodeKind::TypedSetExternal}).is_none()) {
      const Items set_elems = members_of(*stored, false);
      if (set_elems.size() != items.size()) {
        throw SemanticError(data_shape::set_length_message(host::str(name), static_cast<std::int64_t>(items.size()),
                                                           range_text, static_cast<std::int64_t>(set_elems.size())));
      }
      write_parameter_dict(name, keyed_by_position(set_elems, items), LiteralStyle::Json);
      return;
    }
    const Value range_decl = gen._find_declaration_by_name(range_text, {NodeKind::RangeDeclarationInline});
    if (range_decl.is_none()) return;
    const Value start = tree::Declaration(range_decl).start();
    const Value end = tree::Declaration(range_decl).end();
    // The bounds are evaluated against working_data, so they can refer to values from the data as
    // well as to those given in declarations.
    const std::int64_t start_idx = eval_expr(start, working_data);
    const std::int64_t end_idx = eval_expr(end, working_data);
    const std::int64_t expected_len = host::inclusive_range_count(start_idx, end_idx);
    if (static_cast<std::int64_t>(items.size()) != expected_len) {
      throw SemanticError(data_shape::range_length_message(host::str(name), static_cast<std::int64_t>(items.size()),
                                                           range_text, expected_len));
    }
    dict_val = Value::dict();
    // Keys follow the declared range and not the list position: the list [5, 6, 7] over 2..4 is
    // written as {2: 5, 3: 6, 4: 7}.
    for (std::int64_t i = start_idx; i <= end_idx; ++i) dict_val.as_dict().set(Value(i), items[i - start_idx]);
    write_parameter_dict(name, dict_val, LiteralStyle::Json);
    return;
  }
  if (dim_kind != NodeKind::NamedSetDimension) return;
  const Value set_name = tree::Range(dim).name();
  const Value set_decl = gen._find_declaration_by_name(
      host::str(set_name), {NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal, NodeKind::TypedSet,
                            NodeKind::TypedSetExternal, NodeKind::SetDeclaration});
  if (!set_decl.is_none()) {
    Value set_elems;
    // Tuple sets are resolved through the helper; for the other kinds the stored data comes first
    // and the declared value is used when the data has no entry.
    if (tree::is_tuple_set_kind(tree::node_kind(set_decl))) {
      set_elems = TupleSetHelper::get_tuple_set(set_name, gen.ast, data_dict);
    } else if (const Value* stored = data_dict.as_dict().find(set_name)) {
      set_elems = *stored;
    } else {
      set_elems = tree::Declaration(set_decl).value();
    }
    if (!set_elems.is_none()) {
      const Items members = members_of(set_elems, true);
      // Unlike the range cases above, a mismatch here raises nothing: control falls through to the
      // set's raw data below.
      if (members.size() == items.size()) {
        write_parameter_dict(name, keyed_by_position(members, items), LiteralStyle::Python);
        return;
      }
    }
  }
  if (const Value* stored = data_dict.as_dict().find(set_name)) {
    const Items members = members_of(*stored, true);
    if (members.size() == items.size()) {
      write_parameter_dict(name, keyed_by_position(members, items), LiteralStyle::Json);
      return;
    }
  }
  // Reached when no source of members matches the list's length. A blank line is the sole output,
  // and as written_dicts_ gets no entry, check_declared_shapes examines the original list instead.
  gen._add_code_line("");
}

// ---- the final check ----

void DataSection::check_declared_shapes() {
  // Compares each dimensioned parameter with its declaration. A parameter written as a dictionary
  // is judged by that dictionary, with the flag true; otherwise the source value is judged, with
  // the flag false. Parameters with no value at all are passed over.
  const Value param_decl_map = parameter_declarations();
  for (const host::Dict::Entry& entry : param_decl_map.as_dict()) {
    const Items declared = dimensions_of(entry.value);
    if (declared.empty()) continue;
    const auto written = written_dicts_.find(host::str(entry.key));
    if (written != written_dicts_.end()) {
      check_declared_shape(entry.key, declared, written->second, true);
      continue;
    }
    const Value* value = working_data_pref.as_dict().find(entry.key);
    if (value && !value->is_none()) check_declared_shape(entry.key, declared, *value, false);
  }
}

}  // namespace mipapi
}  // namespace zolmo
