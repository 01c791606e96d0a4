// Faults of the data: where they are reported, and the one check of a parameter's data
// against its dimensions that both generators rely on. The generators word the same faults
// the same way (support/data_shape_faults.h) for data that reaches them by other roads.
#include <cstdint>
#include <limits>
#include <vector>

#include "frontend/checker_internal.h"
#include "support/data_shape_faults.h"

namespace zolmo::frontend {

namespace {

// Walks a parameter's data level by level along its dimensions and raises the first fault.
class ShapeWalk {
 public:
  ShapeWalk(const Checker& checker, const std::vector<Dimension>& dims, const std::string& name)
      : dims_(dims), name_(name) {
    for (const Dimension& dim : dims)
      sets_.push_back(dim.set_name.empty() ? nullptr : checker.find_symbol(dim.set_name));
  }

  void walk(const Value& value, std::size_t level, bool in_map) {
    if (level == dims_.size()) return check_single(value, in_map);
    if (value.is_list()) return walk_list(value, level);
    if (value.is_dict()) return walk_map(value, level);
    throw SemanticError(data_shape::scalar_for_array_message(name_, static_cast<std::int64_t>(dims_.size() - level),
                                                             static_cast<std::int64_t>(level) + 1));
  }

 private:
  void check_single(const Value& value, bool in_map) const {
    if (!value.is_list() && !value.is_dict()) return;
    const Value named = tree::Range(dims_[0].record).name();
    if (dims_.size() == 1 && in_map && named.is_str())
      throw SemanticError(data_shape::scalar_per_key_message(name_, named.as_str(), index_.front()));
    throw SemanticError(data_shape::single_value_message(name_, index_, value));
  }

  void walk_list(const Value& list, std::size_t level) {
    const host::Items& items = list.items();
    const Dimension& dim = dims_[level];
    if (dim.size && static_cast<std::int64_t>(items.size()) != *dim.size) throw wrong_length(level, items.size());
    std::size_t j = 0;
    check_items(items, [&](const Value& item) {
      index_.push_back(member_at(level, j++));
      walk(item, level + 1, false);
      index_.pop_back();
    });
  }

  std::size_t spanned(const Value& key, std::size_t level) const {
    return data_shape::key_span(key, dims_.size() - level,
                                [&] { return is_member_key(dims_[level], key, sets_[level]); });
  }

  void walk_map(const Value& map, std::size_t level) {
    std::size_t span = 0;  // the dimensions every key spans; none when keys differ in it
    bool uniform = true;
    check_items(map.as_dict(), [&](const auto& entry) {
      const std::size_t positions = spanned(entry.key, level);
      if (positions == 1) {
        index_.push_back(entry.key);
      } else {
        for (const Value& field : entry.key.items()) index_.push_back(field);
      }
      walk(entry.value, level + positions, true);
      index_.resize(index_.size() - positions);
      uniform = uniform && (span == 0 || span == positions);
      span = positions;
    });
    if (uniform) check_complete(map, level, span == 0 ? 1 : span);
  }

  // Every index of the dimensions level .. level + span must have its key: the first one
  // missing, in the order of the dimensions, is the fault.
  void check_complete(const Value& map, std::size_t level, std::size_t span) {
    std::uint64_t combinations = 1;
    for (std::size_t k = level; k < level + span; ++k) {
      if (!dims_[k].size) return;
      const auto size = static_cast<std::uint64_t>(*dims_[k].size);
      if (size != 0 && combinations > std::numeric_limits<std::uint64_t>::max() / size) return;
      combinations *= size;
    }
    if (map.as_dict().size() >= combinations) return;
    std::vector<std::size_t> position(span, 0);
    while (true) {
      host::Items fields;
      for (std::size_t k = 0; k < span; ++k) fields.push_back(member_at(level + k, position[k]));
      const Value key = span == 1 ? fields.front() : Value::tuple(fields);
      if (!map.as_dict().contains(key)) throw missing(level, fields);
      std::size_t k = span;
      while (k > 0 && ++position[k - 1] == static_cast<std::size_t>(*dims_[level + k - 1].size)) position[--k] = 0;
      if (k == 0) return;
    }
  }

  // The index value at position j of the dimension at `level`.
  Value member_at(std::size_t level, std::size_t j) const {
    if (const Symbol* set = sets_[level]) return set->value.items()[j];
    return Value(dims_[level].low + static_cast<std::int64_t>(j));
  }

  // The whole index a read of the missing entry names: the first member of every dimension
  // after the ones the map leaves out.
  SemanticError missing(std::size_t level, const host::Items& fields) const {
    host::Items index = index_;
    index.insert(index.end(), fields.begin(), fields.end());
    for (std::size_t k = level + fields.size(); k < dims_.size(); ++k) {
      if (!dims_[k].size || *dims_[k].size == 0) break;
      index.push_back(member_at(k, 0));
    }
    return SemanticError(data_shape::missing_entry_message(name_, index));
  }

  SemanticError wrong_length(std::size_t level, std::size_t length) const {
    const Dimension& dim = dims_[level];
    const auto items = static_cast<std::int64_t>(length);
    if (dims_.size() == 1) {
      return SemanticError(sets_[0] ? data_shape::set_length_message(name_, items, dimension_name(dim), *dim.size)
                                    : data_shape::range_length_message(name_, items, dimension_name(dim), *dim.size));
    }
    return SemanticError(data_shape::dimension_length_message(name_, items, dimension_name(dim), *dim.size,
                                                              static_cast<std::int64_t>(level) + 1));
  }

  const std::vector<Dimension>& dims_;
  const std::string& name_;
  std::vector<const Symbol*> sets_;
  host::Items index_;  // the index values of the levels above the one being walked
};

}  // namespace

SemanticError Checker::data_fault(const std::string& message, int model_line, const DataEntry& entry,
                                  const std::vector<std::size_t>& path) const {
  return SemanticError(Value(message), Value(model_line), DataPlace{data_.file, data_.line_of(entry, path)});
}

void Checker::check_data_shape(const Value& values, const std::vector<Dimension>& dims, const std::string& name) const {
  ShapeWalk(*this, dims, name).walk(values, 0, false);
}

}  // namespace zolmo::frontend
