#include "frontend/size_guard.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/heap.h"
#include "host/text.h"
#include "support/range_bound.h"
#include "support/compact_literals.h"
#include "support/fault_report.h"
#include "support/model_tree.h"
#include "support/tree_words.h"

namespace zolmo::frontend {

namespace {

using host::Value;
using tree::NodeKind;

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

const host::Items& items_of(const Value& node, std::string_view key) {
  static const host::Items kNone;
  const Value* found = node.is_dict() ? node.find(key) : nullptr;
  return found && found->is_sequence() ? found->items() : kNone;
}

// One declaration's, statement's or the objective's share of a measure.
struct Share {
  std::string owner;  // "'x'", "this constraint", "the objective"
  Value lineno;
  std::uint64_t amount = 0;
};

// The index combinations of a family of names (a variable's columns, a labelled
// statement's rows) and the bytes their index texts take in all, across every combination.
struct Indexing {
  std::uint64_t combinations = 1;
  std::uint64_t text_bytes = 0;

  // One more index, running over `members` members whose texts take `member_bytes` in all.
  void extend(std::uint64_t members, std::uint64_t member_bytes) {
    text_bytes = saturating_add(saturating_mul(text_bytes, members), saturating_mul(member_bytes, combinations));
    combinations = saturating_mul(combinations, members);
  }

  // The bytes of every name, each `fixed` bytes besides its index texts.
  std::uint64_t name_bytes(std::uint64_t fixed) const {
    return saturating_add(text_bytes, saturating_mul(combinations, fixed));
  }
};

// The bytes a name takes besides its index texts: the base, and a bracket or separator per index.
std::uint64_t fixed_name_bytes(const std::string& base, std::size_t indices) {
  return base.size() + (indices == 0 ? 0 : indices + 1);
}

// Characters of the decimal texts of 1..n together.
unsigned __int128 digits_up_to(std::uint64_t n) {
  unsigned __int128 total = 0;
  std::uint64_t band_start = 1;
  for (unsigned digits = 1; band_start <= n; ++digits) {
    const bool last_band = band_start > kSaturated / 10;
    const std::uint64_t band_end = last_band ? kSaturated : band_start * 10 - 1;
    total += static_cast<unsigned __int128>(std::min(n, band_end) - band_start + 1) * digits;
    if (last_band) break;
    band_start *= 10;
  }
  return total;
}

// Characters of the decimal texts of the whole numbers lo..hi together, signs included.
std::uint64_t decimal_text_bytes(std::int64_t lo, std::int64_t hi) {
  if (lo > hi) return 0;
  unsigned __int128 total = 0;
  if (hi >= 0) {
    const std::uint64_t from = static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0));
    total += digits_up_to(static_cast<std::uint64_t>(hi)) - (from == 0 ? 0 : digits_up_to(from - 1));
    if (from == 0) total += 1;  // "0"
  }
  if (lo < 0) {
    // Magnitudes as unsigned numbers: -lo does not fit 64 signed bits at the lowest lo.
    const std::uint64_t largest = 0 - static_cast<std::uint64_t>(lo);
    const std::uint64_t smallest = hi < 0 ? 0 - static_cast<std::uint64_t>(hi) : 1;
    total += digits_up_to(largest) - digits_up_to(smallest - 1) + (largest - smallest + 1);
  }
  return total > kSaturated ? kSaturated : static_cast<std::uint64_t>(total);
}

// The bytes a set member's text takes in a name.
std::uint64_t member_text_bytes(const Value& member) {
  if (member.is_str()) return member.as_str().size();
  if (member.is_int()) return decimal_text_bytes(member.as_int(), member.as_int());
  return host::repr_length(member);
}

// The values an integer iterator takes, as far as the estimate knows them.
struct Interval {
  std::int64_t lo;
  std::int64_t hi;
};

// One iterator bound around a loop: the most members it takes, and the values it takes
// where the estimate knows them as whole numbers.
struct LoopIterator {
  std::string name;
  std::uint64_t members = 1;
  std::optional<Interval> values;
};

// The iterators bound around a loop, innermost last.
using Scope = std::vector<LoopIterator>;

// What one iterator runs over: the most members it takes for any values of the iterators
// around it, the bytes their texts take together, and the values it takes in all.
struct IteratorDomain {
  std::uint64_t members = 1;
  std::uint64_t text_bytes = 0;
  std::optional<Interval> values;
};

// The iterators of whole numbers in `scope` that a bound reads.
void scope_names_in(const Value& node, const Scope& scope, std::vector<const LoopIterator*>& found) {
  if (node.is_sequence()) {
    for (const Value& item : node.items()) scope_names_in(item, scope, found);
    return;
  }
  if (!node.is_dict()) return;
  if (tree::has_kind(node, NodeKind::Name)) {
    const Value name = tree::Name(node).name();
    for (const LoopIterator& bound : scope) {
      if (bound.values && name.is_str() && name.as_str() == bound.name &&
          std::find(found.begin(), found.end(), &bound) == found.end())
        found.push_back(&bound);
    }
    return;
  }
  for (const host::Dict::Entry& entry : node.as_dict()) scope_names_in(entry.value, scope, found);
}

// Reads domain sizes and ground bounds from the tree and its data, as the generators read them.
class SizeReader {
 public:
  SizeReader(const CheckedModel& checked, Generator generator)
      : data_(checked.data), dexprs_kept_(generator == Generator::Matrix) {
    for (const Value& dexpr : checked.inlined_dexprs) inlined_dexprs_.insert(dexpr.identity());
    for (const Value& decl : items_of(checked.tree, tree::key::declarations)) {
      const Value* name = decl.is_dict() ? decl.find(tree::key::name) : nullptr;
      if (name && name->is_str()) declarations_.emplace(name->as_str(), decl);
    }
  }

  std::optional<std::uint64_t> columns_of(const Value& decl) const {
    if (!tree::is_variable_declaration(decl)) return std::nullopt;
    return column_indexing(decl).combinations;
  }

  // The bytes of the names of a variable's columns ("x[a,1]"), which hold its indices' texts.
  std::optional<std::uint64_t> column_name_bytes(const Value& decl) const {
    if (!tree::is_variable_declaration(decl)) return std::nullopt;
    const std::size_t indices = items_of(decl, tree::key::dimensions).size();
    return column_indexing(decl).name_bytes(fixed_name_bytes(host::str(tree::Declaration(decl).name()), indices));
  }

  // What the loops inside `node` visit, for every combination of the loops around it
  // (`outer`): index combinations, each loop counting once per value of every iterator it
  // binds, and evaluations of the nodes of dexpr expansions, each node once per combination
  // of the loops that evaluate it. A range over the iterators around it (`j in i..n`) counts
  // the most members it takes for any of their values, so that a triangle over 1..n counts n
  // a row. Where the generator keeps a dexpr's form per value of the iterators it reads,
  // the dexpr is evaluated no more often than those take values.
  struct Work {
    std::uint64_t combinations = 0;
    std::uint64_t dexpr_nodes = 0;
    void add(const Work& other) {
      combinations = saturating_add(combinations, other.combinations);
      dexpr_nodes = saturating_add(dexpr_nodes, other.dexpr_nodes);
    }
  };
  Work work(const Value& node, std::uint64_t outer, const Scope& scope, bool in_dexpr = false) const {
    Work done;
    if (node.is_sequence()) {
      for (const Value& item : node.items()) done.add(work(item, outer, scope, in_dexpr));
      return done;
    }
    if (!node.is_dict()) return done;
    if (inlined_dexprs_.count(node.identity())) {
      in_dexpr = true;
      if (dexprs_kept_) outer = std::min(outer, bindings_read(node, scope));
    }
    if (in_dexpr) done.dexpr_nodes = outer;
    const Value* iterators = node.find(tree::key::iterators);
    const bool binds = iterators && iterators->is_sequence();
    std::uint64_t inner = outer;
    // Only a node that binds iterators widens the scope: the rest read the one around them.
    Scope inner_scope;
    if (binds) {
      inner_scope = scope;
      for (const Value& spec : iterators->items()) {
        // A label template lists the names of the loops around it, which bind nothing new.
        if (!spec.is_dict()) continue;
        inner = saturating_mul(inner, bind(spec, inner_scope).members);
        done.combinations = saturating_add(done.combinations, inner);
      }
    }
    for (const host::Dict::Entry& entry : node.as_dict()) {
      if (entry.key.is_str() && entry.key.as_str() == tree::key::iterators) continue;
      done.add(work(entry.value, inner, binds ? inner_scope : scope, in_dexpr));
    }
    return done;
  }

  // Constraint instances of a statement: one per index combination of its foralls.
  std::uint64_t rows(const Value& statement, std::uint64_t outer, Scope scope) const {
    if (!tree::has_kind(statement, NodeKind::ForallConstraint)) return outer;
    std::uint64_t inner = outer;
    for (const Value& spec : items_of(statement, tree::key::iterators))
      inner = saturating_mul(inner, bind(spec, scope).members);
    const Value* single = statement.find(tree::key::constraint);
    if (single) return rows(*single, inner, scope);
    std::uint64_t total = 0;
    for (const Value& body : items_of(statement, tree::key::constraints))
      total = saturating_add(total, rows(body, inner, scope));
    return total;
  }

  // The bytes the scripts hold for a declaration's data (nullopt for a declaration with
  // none): its values and the keys a table is written with (positions in its dimensions, and
  // the texts of their members), every text as often as it stands or, in a literal of
  // kCompactTextBytes of texts or more, which the scripts write in its compact form, once;
  // and that as many times as the script writes the declaration's data.
  std::optional<std::uint64_t> data_bytes(const Value& decl, Generator generator) const {
    const Value name = tree::Declaration(decl).name();
    const Value* value = name.is_str() ? data_.as_dict().find(name) : nullptr;
    if (!value && tree::has_kind(decl, NodeKind::ParameterInlineIndexed)) value = decl.find(tree::key::value);
    if (!value) return std::nullopt;
    const std::uint64_t copies = copies_written(decl, generator);
    if (copies == 0) return std::nullopt;
    DataText text;
    text.add(*value);
    const std::uint64_t leaves = text.leaves;
    for (const Value& dim : items_of(decl, tree::key::dimensions)) {
      text.items = saturating_add(text.items, saturating_mul(leaves, kPositionBytes));
      const Value members = set_members_of(dim);
      if (!members.is_sequence() || members.items().empty()) continue;
      DataText keys;
      keys.add(members);
      // Each value's key holds a member of the dimension: as many texts as values, as long
      // as the members are on average.
      text.texts = saturating_add(text.texts, saturating_mul(leaves, keys.texts) / members.items().size());
      text.key_sets.push_back(&members.items());
    }
    return saturating_mul(copies, saturating_add(text.items, text.written_text_bytes()));
  }

  // The bytes of the names of a statement's labelled rows inside foralls ("cap[a,1]"),
  // which hold the texts of the values of the iterators its label lists: those of every
  // forall around the labelled statement. A labelled forall inside another names each of its
  // rows so, unless a statement inside has a label of its own: `named` holds the texts of the
  // iterators around that forall, its own iterators counting their members only.
  std::uint64_t row_name_bytes(const Value& statement, Indexing outer, Scope scope,
                               const Value* inherited = nullptr, Indexing named = {}) const {
    const Value* label = statement.is_dict() ? statement.find(tree::key::label_template) : nullptr;
    if (label && label->is_dict()) {
      inherited = label;
      named = outer;
    }
    if (!tree::has_kind(statement, NodeKind::ForallConstraint)) {
      if (!inherited) return 0;
      const std::size_t indices = items_of(*inherited, tree::key::iterators).size();
      return named.name_bytes(fixed_name_bytes(host::str(tree::LabelTemplate(*inherited).name()), indices));
    }
    for (const Value& spec : items_of(statement, tree::key::iterators)) {
      const IteratorDomain domain = bind(spec, scope);
      outer.extend(domain.members, domain.text_bytes);
      named.extend(domain.members, 0);
    }
    const Value* single = statement.find(tree::key::constraint);
    if (single) return row_name_bytes(*single, outer, scope, inherited, named);
    std::uint64_t total = 0;
    for (const Value& body : items_of(statement, tree::key::constraints))
      total = saturating_add(total, row_name_bytes(body, outer, scope, inherited, named));
    return total;
  }

 private:
  // What a literal of the data writes: its texts (with their quotes and separators) as often
  // as they stand, its other items as written, its values; and the sets its keys are members
  // of, whose texts a compact form holds once.
  // The lengths of floats' texts, kept by their bits: a large table holds a few thousand
  // distinct numbers among its million values, and finding a float's shortest text is most
  // of what measuring the table costs.
  class FloatTextLengths {
   public:
    std::size_t of(const Value& number) {
      if (slots_.empty()) slots_.resize(std::size_t{1} << kBits);
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(number.as_float());
      Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
      if (!slot.filled || slot.bits != bits) slot = {bits, host::repr_length(number), true};
      return slot.length;
    }

   private:
    static constexpr int kBits = 12;
    struct Slot {
      std::uint64_t bits = 0;
      std::size_t length = 0;
      bool filled = false;
    };
    std::vector<Slot> slots_;
  };

  struct DataText {
    std::uint64_t texts = 0;
    std::uint64_t items = 0;
    std::uint64_t leaves = 0;
    std::vector<const Value*> values;
    std::vector<const host::Items*> key_sets;
    FloatTextLengths float_lengths;

    void add(const Value& v) {
      values.push_back(&v);
      walk(v);
    }
    void walk(const Value& v) {
      switch (v.kind()) {
        case host::Kind::Str:
          texts = saturating_add(texts, v.as_str().size() + 4);
          return;
        case host::Kind::List:
        case host::Kind::Tuple:
          for (const Value& item : v.items()) walk(item);
          return;
        case host::Kind::Dict:
          for (const host::Dict::Entry& entry : v.as_dict()) {
            walk(entry.key);
            walk(entry.value);
          }
          return;
        default:
          ++leaves;
          items = saturating_add(items, (v.is_float() ? float_lengths.of(v) : host::repr_length(v)) + 2);
      }
    }
    // Texts below kCompactTextBytes stand in a literal as often as they occur; from there
    // on the compact form holds each once.
    std::uint64_t written_text_bytes() const {
      if (texts < kCompactTextBytes) return texts;
      // Keys share their members' text objects: each object is hashed by its text once.
      std::unordered_set<const void*> objects;
      std::unordered_set<std::string_view> distinct;
      std::uint64_t bytes = 0;
      auto count = [&](const Value& text) {
        if (objects.insert(text.identity()).second && distinct.insert(text.as_str()).second)
          bytes = saturating_add(bytes, text.as_str().size() + 4);
      };
      for (const Value* value : values) each_text(*value, count);
      for (const host::Items* set : key_sets)
        for (const Value& member : *set) each_text(member, count);
      return bytes;
    }
    template <class Visit>
    static void each_text(const Value& v, Visit& visit) {
      if (v.is_str()) {
        visit(v);
      } else if (v.is_sequence()) {
        for (const Value& item : v.items()) each_text(item, visit);
      } else if (v.is_dict()) {
        for (const host::Dict::Entry& entry : v.as_dict()) {
          each_text(entry.key, visit);
          each_text(entry.value, visit);
        }
      }
    }
  };

  // The characters of a key's position in a table's column, with its separator.
  static constexpr std::uint64_t kPositionBytes = 8;

  // How many times the script writes a declaration's data: the solver-API script writes its
  // sets in several passes (a typed set four times, a set of tuples and a tuple array's rows
  // twice), the matrix script a typed set twice; 0 for data no script writes (a range).
  static std::uint64_t copies_written(const Value& decl, Generator generator) {
    const bool solver_api = generator == Generator::SolverApi;
    switch (const NodeKind kind = tree::node_kind(decl)) {
      case NodeKind::TypedSet:
      case NodeKind::TypedSetExternal:
      case NodeKind::SetDeclaration:
        return solver_api ? 4 : 2;
      case NodeKind::SetOfTuples:
      case NodeKind::SetOfTuplesExternal:
      case NodeKind::TupleArray:
      case NodeKind::TupleArrayExternal:
        return solver_api ? 2 : 1;
      default:
        return tree::is_parameter_kind(kind) ? 1 : 0;
    }
  }

  // The members of a dimension over a named set; None for any other dimension.
  Value set_members_of(const Value& dim) const {
    if (!tree::has_kind(dim, NodeKind::NamedSetDimension)) return Value();
    return set_members(tree::Range(dim).name());
  }

  // What a domain runs over: a range's ground ends, or a set's members.
  struct Extent {
    std::optional<std::int64_t> lo;
    std::optional<std::int64_t> hi;
    Value members;  // a sequence for a set whose members are known
    bool is_range = false;
  };

  Indexing column_indexing(const Value& decl) const {
    Indexing indexing;
    for (const Value& dim : items_of(decl, tree::key::dimensions))
      indexing.extend(domain_size(dim).value_or(1), text_bytes(dim));
    return indexing;
  }

  // The domain of an iterator, which then joins `scope` for the loops inside it.
  IteratorDomain bind(const Value& spec, Scope& scope) const {
    const Value* range = spec.is_dict() ? spec.find(tree::key::range) : nullptr;
    if (!range) return IteratorDomain();
    IteratorDomain domain = iterator_domain(*range, scope);
    const Value name = tree::IteratorSpec(spec).iterator();
    if (name.is_str()) scope.push_back({name.as_str(), domain.members, domain.values});
    return domain;
  }

  IteratorDomain iterator_domain(const Value& range, const Scope& scope) const {
    std::vector<const LoopIterator*> read;
    if (tree::has_kind(range, NodeKind::RangeSpecifier)) scope_names_in(range, scope, read);
    if (!read.empty()) return range_over_iterators(range, read);
    IteratorDomain domain;
    domain.members = domain_size(range).value_or(1);
    domain.text_bytes = text_bytes(range);
    domain.values = integer_values(extent_of(range));
    return domain;
  }

  // The most iterators one range's bounds may read for the estimate to try every corner.
  static constexpr std::size_t kMostCornerIterators = 12;

  // A range whose bounds read iterators around it, taken at every corner of their values
  // (each at its least and at its greatest): exact for bounds linear in each iterator, the
  // forms models write; a bound through minl or maxl that peaks between corners counts less,
  // and the generator's own guard covers it.
  IteratorDomain range_over_iterators(const Value& range, const std::vector<const LoopIterator*>& read) const {
    IteratorDomain domain;
    if (read.size() > kMostCornerIterators) return domain;
    std::uint64_t widest = 0;
    std::optional<Interval> hull;
    for (std::uint32_t corner = 0; corner < (1u << read.size()); ++corner) {
      auto at_corner = [&](const std::string& name) -> std::optional<Value> {
        for (std::size_t k = 0; k < read.size(); ++k) {
          const Interval& values = *read[k]->values;
          if (read[k]->name == name) return Value((corner >> k) & 1 ? values.hi : values.lo);
        }
        return named_bound(name);
      };
      std::optional<std::int64_t> lo = dependent_bound(tree::Range(range).start(), at_corner);
      std::optional<std::int64_t> hi = dependent_bound(tree::Range(range).end(), at_corner);
      if (!lo || !hi) return IteratorDomain();
      widest = std::max(widest, host::inclusive_range_length(*lo, *hi));
      if (*lo > *hi) continue;
      hull = hull ? Interval{std::min(hull->lo, *lo), std::max(hull->hi, *hi)} : Interval{*lo, *hi};
    }
    domain.members = widest;
    domain.values = hull;
    // Each member's text is at most as long as the longer of the ends its values reach.
    if (hull) {
      const std::uint64_t longest =
          std::max(decimal_text_bytes(hull->lo, hull->lo), decimal_text_bytes(hull->hi, hull->hi));
      domain.text_bytes = saturating_mul(widest, longest);
    }
    return domain;
  }

  // The least and greatest of a domain's values, where they are whole numbers the estimate knows.
  static std::optional<Interval> integer_values(const Extent& extent) {
    if (extent.is_range) {
      if (!extent.lo || !extent.hi || *extent.lo > *extent.hi) return std::nullopt;
      return Interval{*extent.lo, *extent.hi};
    }
    if (!extent.members.is_sequence() || extent.members.items().empty()) return std::nullopt;
    std::optional<Interval> values;
    for (const Value& member : extent.members.items()) {
      if (!member.is_int()) return std::nullopt;
      const std::int64_t v = member.as_int();
      values = values ? Interval{std::min(values->lo, v), std::max(values->hi, v)} : Interval{v, v};
    }
    return values;
  }

  // Members of a range node or a dimension record.
  std::optional<std::uint64_t> domain_size(const Value& node) const {
    Extent extent = extent_of(node);
    if (extent.is_range) {
      if (!extent.lo || !extent.hi) return std::nullopt;
      return host::inclusive_range_length(*extent.lo, *extent.hi);
    }
    if (!extent.members.is_sequence()) return std::nullopt;
    return extent.members.items().size();
  }

  // The bytes the texts of a domain's members take together; 0 where they are not known.
  std::uint64_t text_bytes(const Value& node) const {
    Extent extent = extent_of(node);
    if (extent.is_range) return extent.lo && extent.hi ? decimal_text_bytes(*extent.lo, *extent.hi) : 0;
    if (!extent.members.is_sequence()) return 0;
    // A set indexes many families and loops: its members are measured once.
    const host::Items& members = extent.members.items();
    auto [cached, is_new] = set_text_bytes_.try_emplace(&members, 0);
    if (is_new) {
      for (const Value& member : members) cached->second = saturating_add(cached->second, member_text_bytes(member));
    }
    return cached->second;
  }

  Extent extent_of(const Value& node) const {
    switch (tree::node_kind(node)) {
      case NodeKind::RangeSpecifier:
      case NodeKind::RangeIndex:
        return range_extent(node);
      case NodeKind::NamedRange:
      case NodeKind::NamedRangeDimension: {
        const Value name = tree::Range(node).name();
        const Value* decl = declaration(name);
        if (decl && tree::has_kind(*decl, NodeKind::RangeDeclarationInline)) return range_extent(*decl);
        return set_extent(name);
      }
      case NodeKind::NamedSet:
      case NodeKind::NamedSetDimension:
        return set_extent(tree::Range(node).name());
      default:
        return Extent();
    }
  }

  Extent range_extent(const Value& node) const {
    Extent extent;
    extent.is_range = true;
    extent.lo = bound(tree::Range(node).start());
    extent.hi = bound(tree::Range(node).end());
    return extent;
  }

  Extent set_extent(const Value& name) const {
    Extent extent;
    extent.members = set_members(name);
    return extent;
  }

  Value set_members(const Value& name) const {
    Value members = name.is_str() ? data_.get(name.as_str()) : Value();
    if (members.is_dict() && tree::TupleMember(members).has_elements()) members = tree::TupleMember(members).elements();
    if (members.is_none()) {
      const Value* decl = declaration(name);
      if (decl) members = tree::Declaration(*decl).value();
    }
    return members;
  }

  const Value* declaration(const Value& name) const {
    if (!name.is_str()) return nullptr;
    auto found = declarations_.find(name.as_str());
    return found == declarations_.end() ? nullptr : &found->second;
  }

  // The value of a ground integer bound, read as the generators read it; nullopt for
  // anything the estimate cannot read.
  std::optional<std::int64_t> bound(const Value& node) const {
    return bound(node, [this](const std::string& name) { return named_bound(name); });
  }

  static std::optional<std::int64_t> bound(const Value& node, const range_bound::NameLookup& names) {
    return readable([&] { return range_bound::integer(node, names); });
  }

  // The value of a bound of a range that reads iterators, for given values of them.
  static std::optional<std::int64_t> dependent_bound(const Value& node, const range_bound::NameLookup& names) {
    return readable([&] { return range_bound::dependent_integer(node, names); });
  }

  template <class Read>
  static std::optional<std::int64_t> readable(Read read) {
    try {
      return read();
    } catch (const host::Exception&) {
      return std::nullopt;
    }
  }

  // A parameter's value, or the upper end of a named range (which a bound stands for).
  std::optional<Value> named_bound(const std::string& name) const {
    if (const Value* value = data_.as_dict().find(Value(name))) return *value;
    const Value* decl = declaration(Value(name));
    if (!decl) return std::nullopt;
    switch (tree::node_kind(*decl)) {
      case NodeKind::ParameterInline:
        return tree::Declaration(*decl).value();
      case NodeKind::RangeDeclarationInline:
        if (std::optional<std::int64_t> end = bound(tree::Declaration(*decl).end())) return Value(*end);
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // The combinations of values that the iterators of `scope` read by a dexpr's expansion take.
  std::uint64_t bindings_read(const Value& dexpr, const Scope& scope) const {
    const std::vector<std::string>& words = dexpr_words(dexpr);
    std::uint64_t bindings = 1;
    for (const LoopIterator& iterator : scope)
      if (has_word(words, iterator.name)) bindings = saturating_mul(bindings, iterator.members);
    return bindings;
  }

  // Every name a dexpr's expansion may read; the expansions nested in it are read once each.
  const std::vector<std::string>& dexpr_words(const Value& dexpr) const {
    auto [found, is_new] = dexpr_words_.try_emplace(dexpr.identity());
    if (is_new)
      found->second = tree_words(dexpr, [this](const Value& record) -> const std::vector<std::string>* {
        return inlined_dexprs_.count(record.identity()) ? &dexpr_words(record) : nullptr;
      });
    return found->second;
  }

  const Value& data_;
  std::unordered_set<const void*> inlined_dexprs_;
  bool dexprs_kept_;
  mutable std::unordered_map<const void*, std::vector<std::string>> dexpr_words_;
  std::unordered_map<std::string, Value> declarations_;
  mutable std::unordered_map<const host::Items*, std::uint64_t> set_text_bytes_;
};

// A statement's name in a message that already gives its line.
std::string statement_owner(const Value& statement) {
  const Value label = statement.is_dict() ? tree::Statement(statement).label() : Value();
  return label.is_str() ? "constraint '" + label.as_str() + "'" : "this constraint";
}

bool is_statement(const Value& element) {
  return tree::is_statement_kind(tree::node_kind(element));
}

// The declaration's, statement's or objective's name in a message that gives its line
// itself, or "the objective".
std::string owner_of(const Value& element) {
  if (is_statement(element)) return statement_owner(element);
  if (element.is_dict() && element.contains(tree::key::name))
    return "'" + host::str(tree::Declaration(element).name()) + "'";
  return "the objective";
}

// The measure's total over its shares, and the share that contributes most.
struct Measure {
  std::uint64_t total = 0;
  const Share* largest = nullptr;
};

Measure measure(const std::vector<Share>& shares) {
  Measure m;
  for (const Share& share : shares) {
    m.total = saturating_add(m.total, share.amount);
    if (!m.largest || share.amount > m.largest->amount) m.largest = &share;
  }
  return m;
}

std::string amount_text(std::uint64_t amount) {
  return amount == kSaturated ? "more than " + grouped_digits(kSaturated) : grouped_digits(amount);
}

constexpr const char* kHint =
    " Hint: solve a smaller instance, or raise the limit (zolmo solve --size-limit N) if the machine has the "
    "memory: each column, row and nonzero takes a few hundred bytes while the script is built.";

constexpr const char* kNamesHint =
    " Hint: give the members that index them shorter texts, solve a smaller instance, or raise the limit (zolmo "
    "solve --size-limit N) if the machine has the memory: each name is held several times while the script is "
    "built and solved.";

constexpr const char* kDataHint =
    " Hint: leave out data the model does not read, give long member texts shorter ones (an identifier, with the "
    "text in a parameter over the set), solve a smaller instance, or raise the limit (zolmo solve --size-limit N) if "
    "the machine has the memory: the script and the solver's Python hold the data several times over.";

constexpr const char* kDexprHint =
    " Hint: index a dexpr read in a loop by the iterators it needs alone, write repeated terms as one (x + x as "
    "2 * x, a long sum with sum), solve a smaller instance, or raise the limit (zolmo solve --size-limit N) if the "
    "machine has the time: each evaluation of a node takes a few microseconds.";

// What a measure is checked against, and how a refusal words that bound and the way out.
struct Bound {
  std::uint64_t amount;
  std::string text;  // "the limit is 10,000,000"
  const char* hint;
};

// "10,000,000", and where it is the default what it was fitted to: "16,071,428 (fitted to
// 21,503 MiB of available memory, 1,400 bytes a unit)".
std::string limit_text(const SizeLimit& limit) {
  std::string text = grouped_digits(limit.units);
  if (limit.memory_bytes)
    text += " (fitted to " + grouped_digits(*limit.memory_bytes >> 20) + " MiB of available memory, " +
            grouped_digits(kMemoryBytesPerUnit) + " bytes a unit)";
  return text;
}

Bound count_bound(const SizeLimit& limit) { return {limit.units, "the limit is " + limit_text(limit), kHint}; }

Bound dexpr_bound(const SizeLimit& limit) { return {limit.units, "the limit is " + limit_text(limit), kDexprHint}; }

Bound data_bytes_bound(const SizeLimit& limit) {
  const std::uint64_t budget = saturating_mul(limit.units, kDataBytesPerUnit);
  return {budget,
          "the limit of " + limit_text(limit) + " allows " + amount_text(budget) + " bytes of data (" +
              std::to_string(kDataBytesPerUnit) + " a unit)",
          kDataHint};
}

Bound name_bytes_bound(const SizeLimit& limit) {
  const std::uint64_t budget = saturating_mul(limit.units, kNameBytesPerUnit);
  return {budget,
          "the limit of " + limit_text(limit) + " allows " + amount_text(budget) + " bytes of names (" +
              std::to_string(kNameBytesPerUnit) + " a unit)",
          kNamesHint};
}

// Refuses the model when the measure's total exceeds its bound, on the line of its largest
// share: `alone` words what that share does by itself ("'x' has N columns"), `in_all` the
// model's total (when no share exceeds the bound alone). Both get (total, largest share).
template <class Alone, class InAll>
void check_measure(const std::vector<Share>& shares, const Bound& bound, Alone alone, InAll in_all) {
  Measure m = measure(shares);
  if (m.total <= bound.amount) return;
  const Share& top = *m.largest;
  std::string detail = top.amount > bound.amount ? alone(top) : in_all(amount_text(m.total), top);
  throw SemanticError(Value("Model too large: " + detail + "; " + bound.text + bound.hint), top.lineno);
}

}  // namespace

SizeLimit size_limit_for_memory(std::uint64_t memory_bytes) {
  if (memory_bytes == 0) return {};
  return {std::max<std::uint64_t>(memory_bytes / kMemoryBytesPerUnit, 1), memory_bytes};
}

SizeLimit machine_size_limit() { return size_limit_for_memory(host::available_memory_bytes()); }

void refuse_loops_beyond_limit(const SizeLimit& limit, const Value& building) {
  const Value lineno = building.is_dict() ? tree::Node(building).lineno() : Value();
  std::string where = building.is_none() ? "" : ", reached in " + owner_of(building);
  throw SemanticError(Value("Model too large: its loops (forall and sum) run beyond the limit of " +
                            limit_text(limit) + " index combinations while the script is built" + where + kHint),
                      lineno);
}

std::string element_name(const Value& element) {
  if (element.is_none()) return "the script";
  const Value lineno = element.is_dict() ? tree::Node(element).lineno() : Value();
  if (is_statement(element) && !tree::Statement(element).label().is_str())
    return "the constraint on line " + host::str(lineno);
  std::string name = owner_of(element);
  return lineno.is_none() ? name : name + " (line " + host::str(lineno) + ")";
}

std::string grouped_digits(std::uint64_t count) {
  std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

void check_model_size(const CheckedModel& checked, const SizeLimit& limit, Generator generator) {
  const Value& tree = checked.tree;
  SizeReader reader(checked, generator);
  std::vector<Share> columns;
  std::vector<Share> names;
  std::vector<Share> data;
  for (const Value& decl : items_of(tree, tree::key::declarations)) {
    if (std::optional<std::uint64_t> bytes = reader.data_bytes(decl, generator))
      data.push_back({owner_of(decl), tree::Node(decl).lineno(), *bytes});
    if (std::optional<std::uint64_t> count = reader.columns_of(decl))
      columns.push_back({owner_of(decl), tree::Node(decl).lineno(), *count});
    if (std::optional<std::uint64_t> bytes = reader.column_name_bytes(decl))
      names.push_back({"the columns of " + owner_of(decl), tree::Node(decl).lineno(), *bytes});
  }
  std::vector<Share> rows;
  std::vector<Share> combinations;
  std::vector<Share> dexpr_nodes;
  auto add_work = [&](const Value& element) {
    const Value lineno = element.is_dict() ? tree::Node(element).lineno() : Value();
    const SizeReader::Work work = reader.work(element, 1, {});
    combinations.push_back({owner_of(element), lineno, work.combinations});
    dexpr_nodes.push_back({owner_of(element), lineno, work.dexpr_nodes});
  };
  for (const Value& statement : items_of(tree, tree::key::constraints)) {
    const Value lineno = statement.is_dict() ? tree::Node(statement).lineno() : Value();
    rows.push_back({owner_of(statement), lineno, reader.rows(statement, 1, {})});
    add_work(statement);
    // The solver-API scripts name a labelled statement's rows after its loops' values.
    if (generator == Generator::SolverApi)
      names.push_back({"the rows of " + owner_of(statement), lineno, reader.row_name_bytes(statement, {}, {})});
  }
  if (const Value* objective = tree.find(tree::key::objective)) add_work(*objective);

  check_measure(
      columns, count_bound(limit),
      [](const Share& top) { return top.owner + " has " + amount_text(top.amount) + " columns"; },
      [](const std::string& total, const Share& top) {
        return "the model's variables have " + total + " columns in all, " + amount_text(top.amount) + " of them in " +
               top.owner;
      });
  check_measure(
      rows, count_bound(limit),
      [](const Share& top) {
        return top.owner + " makes up to " + amount_text(top.amount) + " rows, one per index combination of its forall";
      },
      [](const std::string& total, const Share& top) {
        return "the constraints make up to " + total + " rows in all, " + amount_text(top.amount) + " of them in " +
               top.owner;
      });
  check_measure(
      combinations, count_bound(limit),
      [](const Share& top) {
        return "the loops (forall and sum) of " + top.owner + " visit " + amount_text(top.amount) +
               " index combinations";
      },
      [](const std::string& total, const Share& top) {
        return "the loops (forall and sum) of the model visit " + total + " index combinations in all, " +
               amount_text(top.amount) + " of them in " + top.owner;
      });
  check_measure(
      data, data_bytes_bound(limit),
      [](const Share& top) {
        return "the data of " + top.owner + " take " + amount_text(top.amount) +
               " bytes in the script, its texts once where they repeat and every key and value as written";
      },
      [](const std::string& total, const Share& top) {
        return "the model's data take " + total + " bytes in the script in all, " + amount_text(top.amount) +
               " of them those of " + top.owner;
      });
  check_measure(
      dexpr_nodes, dexpr_bound(limit),
      [](const Share& top) {
        return "the dexprs that " + top.owner + " reads take " + amount_text(top.amount) +
               " evaluations of their nodes, each node once for every combination of the loops that evaluate it";
      },
      [](const std::string& total, const Share& top) {
        return "the model's dexprs take " + total + " evaluations of their nodes in all, " + amount_text(top.amount) +
               " of them those that " + top.owner + " reads";
      });
  check_measure(
      names, name_bytes_bound(limit),
      [](const Share& top) {
        return "the names of " + top.owner + " take " + amount_text(top.amount) +
               " bytes, each holding the texts of its indices";
      },
      [](const std::string& total, const Share& top) {
        return "the names of the model's columns and rows take " + total + " bytes in all, " +
               amount_text(top.amount) + " of them those of " + top.owner;
      });
}

}  // namespace zolmo::frontend
