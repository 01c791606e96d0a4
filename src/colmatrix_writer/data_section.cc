// The data section of the script: checks the data against its declarations, rewrites
// two-dimensional data, sets, tuple sets and tuple arrays into the shapes the rest of the
// generator reads, and writes every data value into the script.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/compact_literals.h"
#include "support/data_shape_faults.h"
#include "support/range_bound.h"
#include "support/record_pool.h"

namespace zolmo {

namespace {

using Items = host::Items;
using tree::NodeKind;

// Whether `decl` is a record declaring parameters (TypeError for anything else, as a read by
// key raises).
bool declares_parameters(const Value& decl) { return tree::is_parameter_kind(tree::Declaration(decl).record_kind()); }

// A declaration's dimension nodes; none when the key is absent or empty.
Items dimensions_of(const Value& decl) {
  // Absent and empty dimensions both give an empty list, so callers can test the count and index
  // dims[0] or dims[1] only after that.
  Value dims = tree::Declaration(decl).dimensions();
  return dims.truthy() ? host::iteration_items(dims) : Items();
}

// Decides whether a list gets a companion "_index" line. A float, tuple or nested list among the
// members makes it false; an empty sequence passes, since no member fails the test. The value must
// be a sequence, which the callers check first.
bool is_member_list(const Value& v) {
  for (const Value& m : v.items())
    if (!m.is_str() && !m.is_integral()) return false;
  return true;
}

// ---- script text ----

bool has_non_finite(const Value& v) {
  // Recurses through nested containers and looks at dict keys as well as values, because a single
  // inf or nan at any depth makes the plain repr unreadable for the script.
  switch (v.kind()) {
    case host::Kind::Float:
      return !std::isfinite(v.as_float());
    case host::Kind::List:
    case host::Kind::Tuple:
      for (const Value& item : v.items())
        if (has_non_finite(item)) return true;
      return false;
    case host::Kind::Dict:
      for (const host::Dict::Entry& e : v.as_dict())
        if (has_non_finite(e.key) || has_non_finite(e.value)) return true;
      return false;
    default:
      return false;
  }
}

// Rebuilds the repr layout of lists, tuples and dicts by hand, recursing into the parts, so that a
// float deep inside can be written differently. Everything that is neither a container nor a float
// still goes through the ordinary repr.
void append_script_literal(std::string& out, const Value& v) {
  switch (v.kind()) {
    case host::Kind::Float:
      SciPyCSCCodeGenerator::_append_script_float(out, v.as_float());
      return;
    case host::Kind::List:
    case host::Kind::Tuple: {
      const Items& items = v.items();
      out += v.is_list() ? '[' : '(';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_script_literal(out, items[i]);
      }
      // A one-element tuple needs its trailing comma: "(3)" would be read back as the number 3,
      // "(3,)" as a tuple.
      if (v.is_tuple() && items.size() == 1) out += ',';
      out += v.is_list() ? ']' : ')';
      return;
    }
    case host::Kind::Dict: {
      out += '{';
      bool first = true;
      for (const host::Dict::Entry& e : v.as_dict()) {
        if (!first) out += ", ";
        first = false;
        append_script_literal(out, e.key);
        out += ": ";
        append_script_literal(out, e.value);
      }
      out += '}';
      return;
    }
    default:
      host::append_repr(out, v);
  }
}

// The value as the script reads it back: its repr, except that inf and nan, which have no
// literal of their own, are written as float('inf') and the like.
std::string script_literal(const Value& v) {
  // Finite values, the usual case, take the direct repr; the slower part-by-part writer runs just
  // when an inf or nan was found.
  if (!has_non_finite(v)) return host::repr(v);
  std::string out;
  append_script_literal(out, v);
  return out;
}

// The fewest characters of `v`'s literal when it is a display (list, tuple or dict) of
// numbers, texts, truth values and None, finite all: a literal that names nothing. nullopt
// for any other value.
std::optional<std::size_t> least_plain_display_size(const Value& v) {
  // A lower bound computed without rendering the text. For [1, 2.5, 'ab'] it adds 2 for the
  // brackets, 1 and 1 for the numbers, 4 for the quoted text and 4 for two separators, giving 12,
  // while the real literal has 14 characters.
  std::size_t size = 2;  // the brackets
  std::size_t parts = 0;
  // Adds one part's least size to the running total. False means the part rules out a plain
  // display, and the whole value then yields nullopt.
  auto add = [&](const Value& part) {
    switch (part.kind()) {
      case host::Kind::Str: size += part.as_str().size() + 2; break;
      case host::Kind::Float:
        // A non-finite float would be written as float('inf'), which names the function float, so
        // the literal would no longer be free of names.
        if (!std::isfinite(part.as_float())) return false;
        size += 1;
        break;
      case host::Kind::Int:
      case host::Kind::Bool:
      case host::Kind::None: size += 1; break;
      // Nested containers are measured by recursion; a kind that is neither a scalar listed above
      // nor a container comes back as nullopt and ends the count.
      default: {
        const std::optional<std::size_t> inner = least_plain_display_size(part);
        if (!inner) return false;
        size += *inner;
      }
    }
    return true;
  };
  switch (v.kind()) {
    case host::Kind::List:
    case host::Kind::Tuple:
      for (const Value& item : v.items())
        if (!add(item)) return std::nullopt;
      parts = v.items().size();
      break;
    case host::Kind::Dict:
      for (const host::Dict::Entry& e : v.as_dict()) {
        if (!add(e.key) || !add(e.value)) return std::nullopt;
        size += 2;  // ": "
      }
      parts = v.as_dict().size();
      break;
    default: return std::nullopt;
  }
  // With three parts there are two separators of two characters each, so 4 is added. The guard
  // keeps parts - 1 from wrapping around for an empty container, as the count is unsigned. The
  // extra comma of a one-element tuple is not counted, which a lower bound allows.
  return size + (parts > 1 ? 2 * (parts - 1) : 0);  // the ", " between parts
}

// The compact form of a large data value where the script takes one (compact_literals.h).
std::optional<CompactPieces> compact_data_literal(const ScriptText& out, const Value& value) {
  if (!takes_compact_form(value, out.compact_from())) return std::nullopt;
  return compact_container(value, false);
}

// Whether a data line may hand its literal to a destination that renders it only if the
// script reads it.
enum class Deferral { Allowed, Never };

// The line "name = literal" of a data value. A large table the matrices never read need not
// be written at all for a run, which takes such a literal to render only if it is read.
ScriptLines::Renderer data_line(std::string name, Value value, Deferral deferral = Deferral::Allowed) {
  // The renderer owns its name and value, so it can run after the DataSection that made it is
  // gone. It tries three forms in turn: the compact form, a deferred literal, then the full text.
  return [name = std::move(name), value = std::move(value), deferral](ScriptText& out) {
    if (std::optional<CompactPieces> compact = compact_data_literal(out, value)) {
      // The import is requested in this branch alone, so a script without compact literals does
      // not get it from here.
      out.import_once(kJsonImportLine);
      out += name;
      out += " = ";
      for (const std::string& piece : *compact) out.append_in_chunks(piece);
      return;
    }
    // The name and equals sign go out before the deferral is tried: whichever way the literal is
    // supplied, it completes this same line.
    out += name;
    out += " = ";
    // The literal is written in full below when deferral is ruled out, when the value is no plain
    // display, or when the destination declines the offer. The inner lambda takes its own copy of
    // the value because it may be called after this renderer has returned.
    if (deferral == Deferral::Allowed)
      if (const std::optional<std::size_t> least = least_plain_display_size(value))
        if (out.defer_literal(*least, [value] { return script_literal(value); })) return;
    out.append_in_chunks(script_literal(value));
  };
}

// Names the script itself reads after its data section: rebinding one would break the run
// or, for `sense`, silently flip the reported objective.
bool is_script_name(std::string_view word) {
  // Several entries are read by lines this section writes itself: enumerate by the "_index" lines,
  // zip by the tuple-array lines and float by literals such as float('inf'). A data entry bound to
  // one of these names would change what those lines call.
  static constexpr std::string_view kNames[] = {"np",    "time",  "linprog", "csr_matrix", "results_container",
                                                "sense", "float", "len",     "print",      "enumerate",
                                                "zip",   "abs",   "getattr", "str",        "Exception"};
  for (std::string_view n : kNames)
    if (word == n) return true;
  return false;
}

// Accepts ASCII letters, digits and underscores, with no digit in first place: "x1" passes, while
// "1x", "a-b" and the empty text do not.
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// `name` as it is bound in the script; SemanticError for a name the script cannot bind
// without breaking.
std::string script_name(const Value& name) {
  // The kind is tested first, so that as_str is read from a text value here and in the checks
  // below. Callers can therefore use name.as_str() once this function has returned.
  if (!name.is_str() || !is_identifier(name.as_str()))
    throw SemanticError(
        with_hint("Unsupported name " + host::repr(name) + ": it is not an identifier", Hint::Unsupported));
  if (SciPyCSCCodeGenerator::_is_python_keyword(name.as_str()) || is_script_name(name.as_str()))
    throw SemanticError(with_hint("Unsupported name '" + name.as_str() + "': it is reserved by the generated script",
                                  Hint::Unsupported));
  return name.as_str();
}

// ---- range bounds in the data section ----

// A bound of a range declaration or dimension as an integer, read as everywhere else, with
// the names of the data.
std::int64_t data_range_bound(const Value& expr, const Value& data) {
  // Names inside the bound expression are looked up in the data: with N stored as 5, a bound that
  // refers to N reads 5. A name the data lacks is handed back as nullopt and left to
  // range_bound::integer.
  return range_bound::integer(expr, [&data](const std::string& name) -> std::optional<Value> {
    if (const Value* value = data.as_dict().find(Value(name))) return *value;
    return std::nullopt;
  });
}

// ---- the section ----

// One run of the data section over one data dictionary.
class DataSection {
 public:
  // Keeps a reference to the caller's data, so the conversions change that dictionary in place,
  // and collects the declarations once for all the stages.
  DataSection(SciPyCSCCodeGenerator& gen, Value& data) : gen_(gen), data_(data) {
    const tree::ModelTree model(gen.ast);
    decls_ = model.has_declarations() ? host::iteration_items(model.declarations()) : Items();
  }

  // The order matters. Checks and conversions come before the writing stages so that the lines
  // show the converted values. The set-by-range conversion runs before the tuple-set one, which
  // takes lists alone and so skips entries already turned into dicts. Declared collections are
  // written before the data lines, which leave out tuple arrays on the assumption that they were
  // handled there.
  void run() {
    const Value param_decl_map = gen_._get_param_decl_map();
    check_scalar_values_per_key(param_decl_map);
    normalize_parameter_lists();
    convert_set_by_range();
    convert_two_sets();
    convert_tuple_set_by_range();
    write_declared_collections();
    write_data_lines(param_decl_map);
  }

 private:
  host::Dict& data() { return data_.as_dict(); }

  // ---- checks ----

  void check_scalar_values_per_key(const Value& param_decl_map) {
    // A parameter with one named dimension holds one scalar per key. Given {"A": [1, 2]}, the list
    // under "A" raises an error that names the parameter, the dimension and the key, with the line
    // of the parameter's declaration. Data that is not a dict is left to the length checks.
    for (const host::Dict::Entry& entry : param_decl_map.as_dict()) {
      Items dims = dimensions_of(entry.value);
      if (dims.size() != 1 || !tree::is_any(tree::Range(dims[0]).record_kind(),
                                            {NodeKind::NamedSetDimension, NodeKind::NamedRangeDimension}))
        continue;
      Value val = data().get(entry.key);
      if (!val.is_dict()) continue;
      for (const host::Dict::Entry& item : val.as_dict()) {
        if (!item.value.is_sequence() && !item.value.is_dict()) continue;
        const tree::Range dim(dims[0]);
        throw SemanticError(data_shape::scalar_per_key_message(host::str(entry.key),
                                                               dim.has_name() ? host::str(dim.name()) : std::string(),
                                                               item.key),
                            lineno_of(entry.value));
      }
    }
  }

  // Parameters without dimensions are skipped. For the others a flat key-value list is replaced by
  // the dict it stands for, and a sequence that is not of that form has its shape checked. This
  // runs before the two-dimensional conversions so that they meet the dict form.
  void normalize_parameter_lists() {
    for (const Value& decl : decls_) {
      if (!declares_parameters(decl) || dimensions_of(decl).empty()) continue;
      const Value name = tree::Declaration(decl, tree::required).name();
      Value param_data = data().get(name);
      Value converted = SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(param_data);
      // Storing into the data is harmless to this loop, which walks the declarations and not the
      // dictionary. An absent entry is None, not a sequence, and so passes both branches.
      if (!converted.is_none())
        data().set(name, converted);
      else if (param_data.is_sequence())
        at_line_of(decl, [&] { check_shape(param_data, tree::Declaration(decl).dimensions(), name); });
    }
  }

  // The number of members of a set value; 0 (unknown) for an absent or empty one.
  static std::size_t member_count(const Value& elems) {
    // A set value can be a tuple-member record, whose own keys must not be counted; its elements
    // are counted instead.
    if (elems.is_dict() && tree::TupleMember(elems).has_elements()) return tree::TupleMember(elems).elements().size();
    return elems.truthy() ? elems.size() : 0;
  }

  // An empty list of kinds matches a declaration of whatever kind. The pointer returned points
  // into decls_, which is filled in the constructor and not changed afterwards.
  const Value* first_decl(const Value& name, std::initializer_list<NodeKind> kinds = {}) const {
    for (const Value& decl : decls_) {
      const tree::Declaration declaration(decl);
      if ((kinds.size() == 0 || tree::is_any(declaration.record_kind(), kinds)) && declaration.name() == name)
        return &decl;
    }
    return nullptr;
  }

  // Compares list data with one or two dimensions against its declaration. Dicts, other sequences
  // and data of higher dimension return without an error, as do lists whose range or set cannot be
  // found.
  void check_shape(const Value& param_data, const Value& dims, const Value& param_name) {
    if (!dims.is_list() || param_data.is_dict()) return;
    const Items& dim_nodes = dims.items();
    std::int64_t items = static_cast<std::int64_t>(param_data.size());
    if (dim_nodes.size() == 1 && param_data.is_list()) {
      const tree::Range d0(dim_nodes[0], tree::required);
      const NodeKind kind = tree::Range(dim_nodes[0]).record_kind();
      if (kind == NodeKind::NamedRangeDimension) {
        const Value rng_name = d0.name();
        // Length is compared for ranges declared inline. With bounds 2..5 the expected count is 4,
        // both ends included, so a list of three values raises the mismatch error.
        const Value* rng_decl = first_decl(rng_name, {NodeKind::RangeDeclarationInline});
        if (!rng_decl) return;
        const tree::Range bounds(*rng_decl, tree::required);
        std::int64_t start = data_range_bound(bounds.start(), data_);
        std::int64_t end = data_range_bound(bounds.end(), data_);
        std::int64_t expected = host::inclusive_range_count(start, end);
        if (items != expected) throw range_mismatch(param_name, items, rng_name, expected);
      } else if (kind == NodeKind::NamedSetDimension) {
        const Value set_name = d0.name();
        Value elems = data().get(set_name);
        // When the data has no such set, members written in the declaration are used. A declared
        // set without members becomes an empty list, which counts as 0 below.
        if (elems.is_none()) {
          const Value* set_decl = first_decl(set_name);
          if (set_decl &&
              tree::is_any(tree::Declaration(*set_decl).record_kind(), {NodeKind::TypedSet, NodeKind::SetDeclaration})) {
            Value members = tree::Declaration(*set_decl).value();
            elems = members.truthy() ? members : Value::list();
          }
        }
        std::size_t set_len = member_count(elems);
        // A length of 0 means the size is not known at this stage, so no mismatch is raised for
        // it. Three values against a set of four members raise; three values against an empty set
        // pass here.
        if (set_len != 0 && static_cast<std::size_t>(items) != set_len)
          throw set_mismatch(param_name, items, set_name, set_len);
      }
      return;
    }
    if (dim_nodes.size() == 2 && param_data.is_list()) {
      const Items& rows = param_data.items();
      for (const Value& row : rows)
        if (!row.is_sequence()) return;
      // The first row sets the length the others must match: [[1, 2], [3, 4]] passes and [[1, 2],
      // [3]] raises. The row count and row length are not compared with the dimensions at this
      // point. An empty list has no first row, hence the 0.
      std::size_t row_len = rows.empty() ? 0 : rows.front().size();
      for (const Value& row : rows)
        if (row.size() != row_len)
          throw SemanticError("Parameter '" + host::str(param_name) +
                              "' 2-D data must be rectangular (all rows same length).");
    }
  }

  static SemanticError range_mismatch(const Value& name, std::int64_t items, const Value& range_name,
                                      std::int64_t expected) {
    return SemanticError(data_shape::range_length_message(host::str(name), items, host::str(range_name), expected));
  }

  static SemanticError set_mismatch(const Value& name, std::int64_t items, const Value& set_name, std::size_t set_len) {
    return SemanticError(data_shape::set_length_message(host::str(name), items, host::str(set_name),
                                                        static_cast<std::int64_t>(set_len)));
  }

  // ---- members and bounds ----

  // The members of a named set in set order, from the data, else from its declaration;
  // nullopt when neither knows the set.
  std::optional<Value> resolve_set_elems(const Value& set_name) {
    // Data wins over the declaration. Members that are sequences become tuples so that they can
    // serve as dict keys, for example ["a", 1] turns into ("a", 1); plain members stay as they
    // are.
    if (const Value* stored = data().find(set_name)) {
      Value members = stored_set_members(*stored);
      Items out;
      for (const Value& m : host::iteration_items(members)) out.push_back(m.is_sequence() ? Value::tuple(m.items()) : m);
      return Value::list(std::move(out));
    }
    for (const Value& decl : decls_) {
      const tree::Declaration declaration(decl);
      if (declaration.name() != set_name) continue;
      const NodeKind kind = declaration.kind();
      if (tree::is_any(kind, {NodeKind::TypedSet, NodeKind::SetDeclaration})) {
        Value members = declaration.value();
        // A declared set without members gives an empty list and not nullopt: the set is known but
        // empty, and callers treat the two cases differently.
        return members.truthy() ? members : Value::list();
      }
      // Members of a declared tuple set are rebuilt as tuples. If this declaration carries no
      // members the search goes on, and may end in nullopt.
      if (kind == NodeKind::SetOfTuples && declaration.value().truthy()) {
        Items out;
        for (const Value& m : host::iteration_items(declaration.value()))
          out.push_back(Value::tuple(host::iteration_items(stored_set_members(m))));
        return Value::list(std::move(out));
      }
    }
    return std::nullopt;
  }

  // Looks for the bounds in three places, in this order: expressions on the dimension itself, an
  // inline range declaration of that name, then a range record stored in the data. If none has
  // them it raises a SemanticError.
  std::pair<std::int64_t, std::int64_t> get_range_bounds(const Value& rng_dim) {
    const tree::Range dim(rng_dim);
    Value start = dim.start(), end = dim.end();
    if (start.is_dict() && end.is_dict()) {
      std::int64_t first = data_range_bound(start, data_);
      return {first, data_range_bound(end, data_)};
    }
    const Value range_name = dim.name();
    Value decl = gen_._find_decl(range_name, Value(tree::kind_text(NodeKind::RangeDeclarationInline)));
    if (decl.is_dict()) {
      const tree::Range bounds(decl, tree::required);
      std::int64_t first = data_range_bound(bounds.start(), data_);
      return {first, data_range_bound(bounds.end(), data_)};
    }
    Value record = data().get(range_name);
    // The bounds in a stored range record are read as plain integers, not evaluated as expressions
    // the way declared bounds are.
    if (tree::has_kind(record, NodeKind::RangeData)) {
      const tree::Range bounds(record, tree::required);
      std::int64_t first = host::to_int(bounds.start());
      return {first, host::to_int(bounds.end())};
    }
    throw SemanticError("Named range '" + host::str(range_name) + "' has no bounds.");
  }

  // ---- two-dimensional conversions ----

  // {j: float(row[j - start]) for j in start..end}
  static Value range_row(const Value& row, std::int64_t start, std::int64_t end) {
    // With start 2, end 4 and row [10, 20, 30] the result is {2: 10.0, 3: 20.0, 4: 30.0}. The row
    // is indexed without a check, so callers must first make sure it has exactly as many values as
    // the range.
    Value inner = Value::dict();
    const Items& items = row.items();
    // Counting an offset k up from 0, instead of stepping j until it passes end, avoids signed
    // overflow when end is the largest 64-bit integer.
    const std::uint64_t count = host::inclusive_range_length(start, end);
    inner.as_dict().reserve(std::min<std::uint64_t>(count, items.size()));
    for (std::uint64_t k = 0; k < count; ++k)
      inner.as_dict().set(Value(start + static_cast<std::int64_t>(k)), Value(host::to_float(items[k])));
    return inner;
  }

  // Tells a map of rows from a map of plain values: {"a": [1, 2]} qualifies, {"a": 1} does not. An
  // empty map qualifies too, so callers check the converted result for emptiness before storing
  // it.
  static bool rows_only(const Value& map) {
    for (const host::Dict::Entry& e : map.as_dict())
      if (!e.value.is_sequence() && !e.value.is_dict()) return false;
    return true;
  }

  // Guards the positional converters, which index rows without checking. An empty list of rows
  // passes, so the number of rows has to be compared separately.
  static bool rows_of_length(const Items& rows, std::size_t length) {
    for (const Value& row : rows)
      if (!row.is_sequence() || row.size() != length) return false;
    return true;
  }

  // Calls `convert(name, dims, entry)` for every parameter declared over a named set and a
  // second dimension of kind `second`, whose data entry is present.
  template <class Convert>
  void for_each_over_a_set_and(NodeKind second, Convert&& convert) {
    // Walks the declarations and not the data, so `convert` may replace the entry in the
    // dictionary while this loop is running; the entry passed to it is a local value.
    for (const Value& decl : decls_) {
      if (!declares_parameters(decl)) continue;
      const Value name = tree::Declaration(decl, tree::required).name();
      Items dims = dimensions_of(decl);
      if (dims.size() != 2 || tree::Range(dims[0]).record_kind() != NodeKind::NamedSetDimension ||
          tree::Range(dims[1]).record_kind() != second)
        continue;
      Value entry = data().get(name);
      if (!entry.is_none()) at_line_of(decl, [&] { convert(name, dims, entry); });
    }
  }

  // Rows given by position, one per member: member -> converted row.
  template <class Row>
  static Value rows_by_member(const Items& members, const Items& rows, Row&& convert_row) {
    // rows[i] is read for each member, so the caller must have matched the two counts beforehand.
    // If a member occurs twice, the later row replaces the earlier one.
    Value result = Value::dict();
    result.as_dict().reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
      result.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(members[i]), convert_row(rows[i]));
    return result;
  }

  // Rows keyed by member: a map row cell by cell (its keys read by `cell_key`), a sequence
  // row of `row_len` values by `convert_row`; rows of any other length are dropped.
  template <class CellKey, class Row>
  static Value rows_by_key(const Value& entry, std::size_t row_len, CellKey&& cell_key, Row&& convert_row) {
    // The caller must have passed the entry through rows_only, since a row that is not a dict is
    // asked for its size. With row_len 2, {"a": [1, 2], "b": [3]} keeps "a" and drops "b". If
    // nothing is kept the result is empty, and callers then leave the original data in place.
    Value result = Value::dict();
    for (const host::Dict::Entry& e : entry.as_dict()) {
      // A map row is taken with whatever cells it has; its size is not compared with row_len, so
      // sparse rows are kept.
      if (e.value.is_dict()) {
        Value inner = Value::dict();
        for (const host::Dict::Entry& cell : e.value.as_dict())
          inner.as_dict().set(cell_key(cell.key), Value(host::to_float(cell.value)));
        result.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(e.key), inner);
      } else if (e.value.size() == row_len) {
        result.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(e.key), convert_row(e.value));
      }
    }
    return result;
  }


  // Handles ranges whose bounds can be read from the dimension itself. Where that fails the entry
  // stays a list or dict, and convert_tuple_set_by_range later tries a list again with a wider
  // search for the bounds.
  void convert_set_by_range() {
    for_each_over_a_set_and(NodeKind::NamedRangeDimension, [&](const Value& name, const Items& dims, const Value& entry) {
      std::int64_t start = 0, end = 0;
      // Only the reading of the bounds is covered by this handler. Errors from the cell
      // conversions further down, such as a value that is not a number, still reach the caller.
      try {
        const tree::Range range(dims[1], tree::required);
        start = data_range_bound(range.start(), data_);
        end = data_range_bound(range.end(), data_);
      } catch (const host::Exception&) {
        return;  // a range without usable bounds leaves the data as it is
      }
      const std::size_t row_len = host::inclusive_range_length(start, end);
      std::optional<Value> members = resolve_set_elems(tree::Range(dims[0], tree::required).name());
      auto row = [&](const Value& r) { return range_row(r, start, end); };
      // Rows keyed by member do not need the set's members, because the keys come with the data;
      // inner keys are turned into integers to match the range. Rows given by position need a
      // known set, with one row per member and one value per range step. Data in another shape is
      // left as it is.
      if (entry.is_dict() && rows_only(entry)) {
        Value result = rows_by_key(
            entry, row_len, [](const Value& k) { return Value(host::to_int(k)); }, row);
        if (!result.as_dict().empty()) data().set(name, result);
      } else if (entry.is_list() && members && members->size() == entry.items().size() &&
                 rows_of_length(entry.items(), row_len)) {
        data().set(name, rows_by_member(host::iteration_items(*members), entry.items(), row));
      }
    });
  }

  // Both sets must be known and non-empty, otherwise the entry is left untouched. With sets ["a",
  // "b"] and ["x", "y"], the list [[1, 2], [3, 4]] becomes {"a": {"x": 1.0, "y": 2.0}, "b": {"x":
  // 3.0, "y": 4.0}}.
  void convert_two_sets() {
    for_each_over_a_set_and(NodeKind::NamedSetDimension, [&](const Value& name, const Items& dims, const Value& entry) {
      const Value first_set = tree::Range(dims[0], tree::required).name();
      const Value second_set = tree::Range(dims[1], tree::required).name();
      std::optional<Value> keys1 = resolve_set_elems(first_set);
      std::optional<Value> keys2 = resolve_set_elems(second_set);
      if (!keys1 || !keys2 || !keys1->truthy() || !keys2->truthy()) return;
      const Items members1 = host::iteration_items(*keys1), members2 = host::iteration_items(*keys2);
      // Every row is keyed by the members of the second set: the first row made is the
      // pattern of the others where its keys all differ.
      Value pattern;
      // Expects a row with exactly one value per member of the second set; both paths that call it
      // check the length first. Once a pattern exists, new rows take its keys and supply just
      // their values, in member order, which spares rebuilding the same keys for each row.
      auto row = [&](const Value& r) {
        if (pattern.is_dict()) {
          std::vector<Value> cells;
          cells.reserve(members2.size());
          for (std::size_t j = 0; j < members2.size(); ++j) cells.emplace_back(host::to_float(r.items()[j]));
          return pattern.as_dict().with_values(std::move(cells));
        }
        Value inner = Value::dict();
        inner.as_dict().reserve(members2.size());
        for (std::size_t j = 0; j < members2.size(); ++j)
          inner.as_dict().set(SciPyCSCCodeGenerator::_normalized_key(members2[j]), Value(host::to_float(r.items()[j])));
        // With a repeated member such as ["x", "x"] the dict has one key for two values, so values
        // by position would no longer line up with keys. No pattern is kept then, and each row is
        // built key by key.
        if (inner.as_dict().size() == members2.size()) pattern = inner;
        return inner;
      };
      if (entry.is_list() && entry.items().size() == members1.size() &&
          rows_of_length(entry.items(), members2.size())) {
        data().set(name, rows_by_member(members1, entry.items(), row));
      } else if (entry.is_dict() && rows_only(entry)) {
        // Inner keys are normalised the same way as the members, so a pair given as a list matches
        // the tuple form used for keys elsewhere.
        Value result = rows_by_key(entry, members2.size(), SciPyCSCCodeGenerator::_normalized_key, row);
        if (!result.as_dict().empty()) data().set(name, result);
      }
    });
  }

  void convert_tuple_set_by_range() {
    // Works on rows given by position, one per tuple of the set. Entries that an earlier
    // conversion turned into dicts fail the list test and are left alone.
    for_each_over_a_set_and(NodeKind::NamedRangeDimension, [&](const Value& name, const Items& dims, const Value& rows) {
      if (!rows.is_list()) return;
      const Value set_name = tree::Range(dims[0], tree::required).name();
      Value set_decl = gen_._find_decl(set_name, Value(tree::kind_text(NodeKind::SetOfTuples)));
      if (set_decl.is_none()) set_decl = gen_._find_decl(set_name, Value(tree::kind_text(NodeKind::SetOfTuplesExternal)));
      Value members;
      // Stored members come first. Without them, the elements of the records in the tuple set's
      // declaration are used, whether it is declared inline or as external; if neither source has
      // members, the entry stays as it was.
      if (const Value* stored = data().find(set_name)) {
        members = stored_set_members(*stored);
      } else if (set_decl.truthy() && tree::Declaration(set_decl).value().truthy()) {
        Items records;
        for (const Value& record : host::iteration_items(tree::Declaration(set_decl, tree::required).value()))
          records.push_back(tree::TupleMember(record, tree::required).elements());
        members = Value::list(std::move(records));
      }
      if (members.is_none()) return;
      // Every key is made a tuple here, including single values: a plain member "a" becomes
      // ("a",). resolve_set_elems, by contrast, leaves plain members unwrapped.
      Items tuples;
      for (const Value& m : host::iteration_items(members))
        tuples.push_back(m.is_sequence() ? Value::tuple(m.items()) : Value::tuple({m}));
      std::int64_t start = 0;
      std::int64_t end = 0;
      // Unlike the earlier range conversion, a range without bounds raises an error here instead
      // of being skipped. It is reached only once the set's members are known.
      std::tie(start, end) = get_range_bounds(dims[1]);
      if (tuples.size() != rows.items().size() ||
          !rows_of_length(rows.items(), host::inclusive_range_length(start, end)))
        return;
      data().set(name, rows_by_member(tuples, rows.items(), [&](const Value& r) { return range_row(r, start, end); }));
    });
  }

  // ---- declared collections (tuple types, sets, tuple arrays, inline arrays) ----

  void write_declared_collections() {
    // Follows declaration order, which shows in the output: a tuple array can refer to its index
    // set by name only if that set's line has been added before it.
    for (const Value& decl : decls_) {
      const NodeKind kind = tree::Declaration(decl).record_kind();
      at_line_of(decl, [&] {
        switch (kind) {
          case NodeKind::TupleType: gen_._handle_tuple_type_declaration(decl); break;
          case NodeKind::SetOfTuples: write_tuple_set(decl); break;
          case NodeKind::TypedSet:
          case NodeKind::TypedSetExternal: write_typed_set(decl); break;
          case NodeKind::TupleArray:
          case NodeKind::TupleArrayExternal: write_tuple_array(decl); break;
          case NodeKind::ParameterInlineIndexed: write_inline_array(decl); break;
          default: break;
        }
      });
    }
  }

  // Stores that the data conversions may refuse (a value that cannot be a key) are dropped.
  template <class Store>
  static void try_store(Store&& store) {
    // The callers have already added the script line when they get here, so a refused store leaves
    // the script unchanged and merely omits the entry from the generator's own dictionary.
    try {
      store();
    } catch (const host::Exception&) {
    }
  }

  // An empty or unknown tuple set gets no line and is not recorded as bound, so lines that need
  // its members have to spell them out.
  void write_tuple_set(const Value& decl) {
    const Value name = tree::Declaration(decl, tree::required).name();
    Value tuple_list = TupleSetHelper::get_tuple_set(name, gen_.ast, data_);
    if (!tuple_list.truthy()) return;
    // Deferral is ruled out because lines further down, such as the zip of a tuple array, can read
    // this name.
    gen_._add_rendered_line(data_line(script_name(name), tuple_list, Deferral::Never));
    defined_.insert(name.as_str());
    try_store([&] { gen_.data_dict.as_dict().set(name, tuple_list); });
  }

  // Members come from the data, else from the declaration, else an empty list. In contrast to a
  // tuple set, a typed set gets its line even when it is empty.
  void write_typed_set(const Value& decl) {
    const Value name = tree::Declaration(decl, tree::required).name();
    Value members;
    if (const Value* stored = data().find(name)) {
      members = stored_set_members(*stored);
    } else {
      Value inline_members = tree::Declaration(decl).value();
      members = inline_members.truthy() ? inline_members : Value::list();
    }
    const std::string line_name = script_name(name);
    gen_._add_rendered_line(data_line(line_name, members, Deferral::Never));
    defined_.insert(line_name);
    try_store([&] { gen_.data_dict.as_dict().set(name, Value::list(host::iteration_items(members))); });
    // For members ['a', 'b'] the extra line gives {'a': 0, 'b': 1}, positions counted from 0. If a
    // member is repeated, the last position wins, as in any Python dict comprehension.
    if (members.is_list() && is_member_list(members))
      gen_._add_code_line(line_name + "_index = {v: i for i, v in enumerate(" + line_name + ")}");
  }

  // t[i] of a tuple-array row as the host reads it by position.
  static Value positional(const Value& row, std::size_t i) {
    // A dict row is read by the integer key i and not by insertion order, and a text row yields
    // its i-th character.
    if (row.is_dict()) return row.as_dict().at(Value(static_cast<std::int64_t>(i)));
    if (row.is_str()) return host::iteration_items(row)[i];
    return row.items()[i];
  }

  // Writes the rows as a list of records under "<name>_data", then a second line that keys those
  // records by the members of the index set.
  void write_tuple_array(const Value& decl) {
    const tree::Declaration array(decl, tree::required);
    const Value arr_name = array.name();
    const Value tuple_type = array.tuple_type();
    const Value index_set = array.index_set();
    Value data_list = data().get(arr_name);
    // Field names come from the tuple type, so without a registered type, or without data, there
    // is nothing to build and no line is written.
    if (data_list.is_none() || !gen_.tuple_types || !gen_.tuple_types->as_dict().contains(tuple_type)) return;
    Items field_names;
    for (const Value& field : host::iteration_items(gen_.tuple_types->as_dict().at(tuple_type)))
      field_names.push_back(tree::TupleField(field, tree::required).name());
    Items tuple_dicts;
    // Pairs field names with values by position and stops at the shorter of the two. Fields (src,
    // cost) and row ["x", 3] give {"src": "x", "cost": 3}; a third value in the row would be
    // dropped.
    for (const Value& t : host::iteration_items(data_list)) {
      Value record = Value::dict();
      std::size_t length = t.size();
      for (std::size_t i = 0; i < field_names.size() && i < length; ++i)
        record.as_dict().set(field_names[i], positional(t, i));
      tuple_dicts.push_back(record);
    }
    const std::string arr = script_name(arr_name);
    gen_._add_rendered_line(data_line(arr + "_data", Value::list(tuple_dicts), Deferral::Never));
    if (std::optional<std::string> members = index_members_text(index_set))
      gen_._add_code_line(arr + " = {idx: rec for idx, rec in zip(" + *members + ", " + arr + "_data)}");
    defined_.insert(arr);
    try_store([&] {
      // The keyed form is stored for the generator when the data holds the index set as a list
      // with one member per record. Otherwise the script lines stand alone and data_dict is not
      // updated.
      Value index_vals = data().get(index_set);
      if (!index_vals.is_list() || index_vals.items().size() != tuple_dicts.size()) return;
      Value structured = Value::dict();
      for (std::size_t i = 0; i < tuple_dicts.size(); ++i)
        structured.as_dict().set(index_vals.items()[i], tuple_dicts[i]);
      gen_.data_dict.as_dict().set(arr_name, structured);
    });
  }

  // How the zip line names the index set's members: by its script name when the script has
  // bound it above, else as the literal list of its members (a name bound only later would
  // stop the script with a NameError); nullopt when the members are unknown.
  std::optional<std::string> index_members_text(const Value& index_set) {
    if (index_set.is_str() && defined_.count(index_set.as_str())) return index_set.as_str();
    // A range record in the data gets no line of its own in write_data_lines, so a range used as
    // index set is spelled out as a list of integers.
    Value range = gen_._named_range_source(index_set);
    if (!range.is_none()) {
      std::int64_t start = host::to_int(gen_._named_range_bound(range, "start"));
      std::int64_t end = host::to_int(gen_._named_range_bound(range, "end"));
      return script_literal(Value::list(gen_._int_range(start, end)));
    }
    if (std::optional<Value> members = resolve_set_elems(index_set))
      return script_literal(Value::list(host::iteration_items(*members)));
    return std::nullopt;
  }

  // An array over a tuple set is written as a dict keyed by the tuples; any other inline array is
  // written with its declared value unchanged.
  void write_inline_array(const Value& decl) {
    Items dims = dimensions_of(decl);
    const tree::Declaration array(decl, tree::required);
    const Value name = array.name();
    if (dims.size() == 1 && tree::Range(dims[0], tree::required).record_kind() == NodeKind::NamedSetDimension) {
      const Value set_name = tree::Range(dims[0], tree::required).name();
      bool over_tuple_set = false;
      for (const Value& d : host::iteration_items(tree::ModelTree(gen_.ast, tree::required).declarations()))
        if (tree::Declaration(d).record_kind() == NodeKind::SetOfTuples &&
            tree::Declaration(d, tree::required).name() == set_name) {
          over_tuple_set = true;
          break;
        }
      if (over_tuple_set) {
        // Values are matched to the set's tuples by position, up to the shorter list. Tuples (1,
        // 2) and (2, 3) with values [5, 7] give {(1, 2): 5, (2, 3): 7}. Members that are not yet
        // tuples are converted so that they can be keys.
        Items tuple_keys;
        for (const Value& m : host::iteration_items(TupleSetHelper::get_tuple_set(set_name, gen_.ast, data_)))
          tuple_keys.push_back(m.is_tuple() ? m : Value::tuple(host::iteration_items(m)));
        Items param_vals = host::iteration_items(array.value());
        Value param_dict = Value::dict();
        for (std::size_t i = 0; i < tuple_keys.size() && i < param_vals.size(); ++i)
          param_dict.as_dict().set(tuple_keys[i], param_vals[i]);
        gen_._add_rendered_line(data_line(script_name(name), param_dict, Deferral::Never));
        defined_.insert(name.as_str());
        return;
      }
    }
    const Value value = array.value();
    gen_._add_rendered_line(data_line(script_name(name), value, Deferral::Never));
    defined_.insert(name.as_str());
    try_store([&] { gen_.data_dict.as_dict().set(name, value); });
  }

  // ---- the closing stage: one line per data entry ----

  void write_data_lines(const Value& param_decl_map) {
    // Without data the section still ends in a blank line, just without the heading comment.
    if (data().empty()) {
      gen_._add_code_line("");
      return;
    }
    gen_._add_code_line("# Data from .dat file");
    // Tuple arrays are kept apart because their data entries are skipped altogether below. The
    // wider set also holds tuple sets, which do get a data line but no "_index" line.
    std::unordered_set<std::string> tuple_array_names, tuple_kind_names;
    for (const Value& decl : decls_) {
      const tree::Declaration declaration(decl);
      const NodeKind kind = declaration.record_kind();
      const Value name = declaration.name();
      if (!name.is_str()) continue;
      const bool tuple_array = tree::is_any(kind, {NodeKind::TupleArray, NodeKind::TupleArrayExternal});
      if (tuple_array) tuple_array_names.insert(name.as_str());
      if (tuple_array || tree::is_tuple_set_kind(kind)) tuple_kind_names.insert(name.as_str());
    }
    // Name and value are references into the dictionary being walked, so nothing in this loop may
    // add or remove data entries.
    for (const host::Dict::Entry& entry : data()) {
      // Polled once per entry, so a stop request can take effect between two data values instead
      // of after the whole section.
      stop_if_requested(gen_.stop);
      const Value& name = entry.key;
      const Value& value = entry.value;
      // The size check comes before the line is added, so data of the wrong length raises before
      // its own line is written.
      at_line_of(param_decl_map.as_dict().get(name), [&] { check_size(param_decl_map, name, value); });
      const bool text_name = name.is_str();
      // Writing the raw rows under this name would replace the keyed dict that write_tuple_array
      // has already bound to it.
      if (text_name && tuple_array_names.count(name.as_str())) continue;
      if (tree::has_kind(value, NodeKind::RangeData)) continue;
      const std::string line_name = script_name(name);
      gen_._add_rendered_line(data_line(line_name, value));
      // The test looks at the value and not at its declaration, so a non-empty list of integers
      // such as [10, 20] gets an index line too, here {10: 0, 20: 1}. Names declared as tuple sets
      // or tuple arrays are excluded.
      if (value.is_list() && !value.items().empty() && !tuple_kind_names.count(line_name) && is_member_list(value))
        gen_._add_code_line(line_name + "_index = {v: i for i, v in enumerate(" + line_name + ")}");
    }
    gen_._add_code_line("");
  }

  // Compares the list about to be written with its single dimension. Empty lists, dicts and names
  // that are not declared parameters pass, so entries converted to dicts earlier are not measured
  // here.
  void check_size(const Value& param_decl_map, const Value& name, const Value& value) {
    const Value* param_decl = param_decl_map.as_dict().find(name);
    if (!param_decl || !declares_parameters(*param_decl) || !value.is_list() || value.items().empty()) return;
    Items dims = dimensions_of(*param_decl);
    if (dims.size() != 1) return;
    const tree::Range dim(dims[0], tree::required);
    const NodeKind kind = tree::Range(dims[0]).record_kind();
    std::int64_t items = static_cast<std::int64_t>(value.items().size());
    if (kind == NodeKind::NamedRangeDimension) {
      const Value range_name = dim.name();
      Value range_decl = gen_._find_decl(range_name, Value(tree::kind_text(NodeKind::RangeDeclarationInline)));
      if (!range_decl.truthy()) return;
      const tree::Range bounds(range_decl, tree::required);
      std::int64_t start = data_range_bound(bounds.start(), data_);
      std::int64_t end = data_range_bound(bounds.end(), data_);
      std::int64_t expected = host::inclusive_range_count(start, end);
      if (items != expected) throw range_mismatch(name, items, range_name, expected);
    } else if (kind == NodeKind::NamedSetDimension) {
      const Value set_name = dim.name();
      Value set_vals = data().get(set_name);
      if (set_vals.is_none()) return;
      // A stored set with no members counts as length 0 here and does raise a mismatch against a
      // non-empty list, whereas check_shape treats 0 as unknown and lets it pass.
      std::size_t set_len = stored_set_members(set_vals).size();
      if (static_cast<std::size_t>(items) != set_len) throw set_mismatch(name, items, set_name, set_len);
    }
  }

  // Supplies the syntax tree and tuple types, and receives the script lines and the values stored
  // in its data_dict.
  SciPyCSCCodeGenerator& gen_;
  // Refers to the caller's dictionary, so every conversion stored through it is visible to the
  // caller after the run.
  Value& data_;
  Items decls_;
  // index_members_text consults this to choose between a name and a literal list, so a name
  // belongs here only after its line has been added.
  std::unordered_set<std::string> defined_;  // names the section has bound in the script so far
};

}  // namespace

void SciPyCSCCodeGenerator::_generate_data_declarations(Value& data_dict_arg) {
  // A new section object is made for each call, so the record of bound names starts empty every
  // time, while the conversions remain in data_dict_arg.
  DataSection(*this, data_dict_arg).run();
}

// Lists cannot be dict keys in Python, so a sequence is turned into a tuple: ["a", 1] becomes
// ("a", 1). Just the outer level is converted; a list nested inside the key is left as it is.
Value SciPyCSCCodeGenerator::_normalized_key(const Value& key) {
  return key.is_sequence() ? Value::tuple(key.items()) : key;
}

}  // namespace zolmo
