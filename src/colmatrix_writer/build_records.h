// Module constants and the records the matrix generator's subsystems exchange: linear
// forms, iterator environments, rows, and the state and caches of one constraint build.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/value.h"

namespace zolmo {

inline constexpr double BIG_M_DEFAULT = 1e6;
// The gap by which a strict row or a logical encoding keeps a form over continuous columns
// away from the boundary it tests (x < 1 means x <= 1 - gap, and so does x >= 1 false).
// HiGHS accepts rows violated by up to its feasibility tolerance, 1e-6: a gap of that size
// would let the boundary itself through, so the gap is ten times as large.
inline constexpr double CONTINUOUS_SEPARATION = 1e-05;

using host::Value;
using Node = host::Value;  // a record of the model tree (a dict with "type")

// A list that holds its first N items in place and moves to the heap past them: the lists
// of one term or one reference are made and read millions of times and rarely pass a few.
template <class T, std::size_t N>
class FewInPlace {
 public:
  std::size_t size() const noexcept { return many_.empty() ? count_ : many_.size(); }
  bool empty() const noexcept { return size() == 0; }
  T* data() noexcept { return many_.empty() ? few_.data() : many_.data(); }
  const T* data() const noexcept { return many_.empty() ? few_.data() : many_.data(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  std::span<const T> view() const noexcept { return {data(), size()}; }
  // Room for `count` items in all; the items in place stay there until the N+1st comes.
  void reserve(std::size_t count) {
    if (count > N) many_.reserve(count);
  }
  void push_back(T item) {
    if (count_ < N) {
      few_[count_++] = std::move(item);
      return;
    }
    if (many_.empty()) many_.assign(std::make_move_iterator(few_.begin()), std::make_move_iterator(few_.end()));
    many_.push_back(std::move(item));
  }

 private:
  std::array<T, N> few_{};
  std::vector<T> many_;
  std::size_t count_ = 0;  // of few_; N once the items are in many_
};

// Column key -> coefficient in insertion order: the coefficient maps of linear forms and
// accumulators. Keys are column names (text values shared with var_names) or, where an
// accumulator works by position, integer positions. operator[] inserts 0.0 like the
// host's defaultdict(float); entries that cancel stay at 0.0.
class CoefMap {
 public:
  struct Entry {
    Value key;
    double coef;
    std::int64_t column = -1;  // its position; -1 when no lookup has met it
  };

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  double& operator[](const Value& key) { return entries_[entry(key)].coef; }
  // The coefficient of `key`, whose column position is `column` (-1: unknown), which the
  // map keeps with the entry for the row builder.
  double& at_column(const Value& key, std::int64_t column);
  // The coefficient of the key of another map's entry, with the column that entry keeps.
  double& at_entry(const Entry& other) { return at_column(other.key, other.column); }
  void set(const Value& key, double coef) { (*this)[key] = coef; }
  // Room for `count` entries, for a map about to be filled with about that many: a row of a
  // forall is built into a map sized by the row before it.
  void reserve(std::size_t count);
  const Entry* begin() const { return entries_.begin(); }
  const Entry* end() const { return entries_.end(); }
  // The coefficients as a host dict, for text forms and messages.
  Value to_value() const;

 private:
  // Whether `entry` is the one of `key`, whose column position is `column` (-1: unknown).
  static bool same_key(const Entry& entry, const Value& key, std::int64_t column);
  std::size_t position(const Value& key, std::size_t hash, std::int64_t column) const;
  // Makes the index, with room for `entries` entries, over the entries there are.
  void build_index(std::size_t entries);
  // The position of `key`'s entry (of column `column`, -1: unknown), made (with coefficient
  // 0.0) when absent.
  std::size_t entry(const Value& key, std::int64_t column = -1);

  FewInPlace<Entry, 2> entries_;  // each with its column: most maps hold a term or two
  std::vector<std::int32_t> index_;    // built once the map outgrows a linear scan
};

// What an evaluation returns: coefficients per column and a constant, which is a float
// for numeric expressions, or text (data text or symbolic text), a tuple, or, while a
// field access is evaluated, a dict.
struct LinearForm {
  CoefMap coefs;
  Value constant = Value(0.0);
};

// Which reading the linear-form walk gives a node of the model tree; Unread until read.
enum class FormShape : std::uint8_t {
  Unread, Sum, Scaled, Negation, BinopWithSum, IndexedName, Name, Number, PlusMinus, Parenthesized, Other
};

// Iterator name -> current value for one evaluation; empty at the top level of a
// statement. A small insertion-ordered list: copies are cheap and lookups scan a handful
// of names.
class EvalEnv {
 public:
  using Binding = std::pair<std::string, Value>;

  EvalEnv() = default;
  const Value* find(std::string_view name) const;
  // The same, trying the binding at `hint` first and leaving there the place it was found:
  // a compiled name meets its binding at one place through a statement.
  const Value* find(std::string_view name, std::size_t& hint) const {
    if (hint < bindings_.size() && host::same_text(bindings_[hint].first, name)) return &bindings_[hint].second;
    return find_moved(name, hint);
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Binds `name`, replacing an existing binding in place.
  void set(std::string_view name, Value value) { bind(name, std::move(value)); }
  // The same, trying the binding at `hint` first and leaving there the place it was bound:
  // a loop rebinds its name at one place for all its values.
  void set(std::string_view name, Value value, std::size_t& hint) {
    if (hint < bindings_.size() && host::same_text(bindings_[hint].first, name)) {
      bindings_[hint].second = std::move(value);
      return;
    }
    hint = bind(name, std::move(value));
  }
  bool erase(std::string_view name);
  std::size_t size() const noexcept { return bindings_.size(); }
  bool empty() const noexcept { return bindings_.empty(); }
  std::vector<Binding>::const_iterator begin() const { return bindings_.begin(); }
  std::vector<Binding>::const_iterator end() const { return bindings_.end(); }
  // The bindings as a host dict, for text forms, messages and cache keys.
  Value to_value() const;

 private:
  // find past a hint that missed: the binding from the last, and its place in `hint`.
  const Value* find_moved(std::string_view name, std::size_t& hint) const;
  // set, returning the place of the binding.
  std::size_t bind(std::string_view name, Value value);
  std::vector<Binding> bindings_;
};

// Advances `position` to the next combination of `ranges`, the last one fastest; returns
// the first position that changed, or nullopt after the last combination.
template <class Ranges>
std::optional<std::size_t> next_combination(std::vector<std::size_t>& position, const Ranges& ranges) {
  for (std::size_t k = position.size(); k > 0; --k) {
    if (++position[k - 1] < ranges[k - 1].size()) return k - 1;
    position[k - 1] = 0;
  }
  return std::nullopt;
}

// Whether a row without variables holds: 0 == bound for an equality row, 0 <= bound for a
// less-or-equal row, within 1e-9 of the constants' rounding.
inline bool constant_row_holds(bool equality, double bound) {
  return equality ? std::abs(bound) <= 1e-9 : bound >= -1e-9;
}

// A row with one entry per column, as the host's list of floats, stored sparsely so that
// cost grows with nonzeros, never with rows x columns.
class DenseRow {
 public:
  explicit DenseRow(std::size_t width = 0) : width_(width) {}
  std::size_t size() const noexcept { return width_; }
  // Takes in columns made since the row was begun.
  void widen_to(std::size_t width) noexcept { width_ = std::max(width_, width); }
  double get(std::size_t col) const;
  void set(std::size_t col, double value);
  // A column after the last, as a rising row's terms come, is appended without a look-up.
  void add(std::size_t col, double value) {
    if (comes_last(col)) {
      cells_.emplace_back(col, 0.0 + value);
      return;
    }
    cells_[slot(col)].second += value;
  }
  // Adds a big-M at `col`: a coefficient that relaxes the row while a 0/1 column is off,
  // not one of the model's own terms. The script's check of its answer measures the row by
  // its other terms, so that a 0/1 column off by the integrality tolerance cannot let the
  // row slip by M times that tolerance unseen.
  void add_big_m(std::size_t col, double value) {
    add(col, value);
    big_m_columns_.push_back(col);
  }
  bool has_big_m() const noexcept { return !big_m_columns_.empty(); }
  bool is_big_m(std::size_t col) const noexcept {
    return std::find(big_m_columns_.begin(), big_m_columns_.end(), col) != big_m_columns_.end();
  }
  // Every stored entry's sign turned, in place.
  void negate() noexcept {
    for (auto& cell : cells_) cell.second = -cell.second;
  }
  // Stored entries in column order (an entry set to 0.0 stays, as in a dense list).
  std::vector<std::pair<std::size_t, double>> entries() const;
  // The entries() of the row: its own cells where it was built in column order, else the
  // sorted copy put in `scratch`.
  std::span<const std::pair<std::size_t, double>> entries_in_order(
      std::vector<std::pair<std::size_t, double>>& scratch) const {
    if (rising_) return cells_;
    scratch = entries();
    return scratch;
  }
  // The number of stored entries.
  std::size_t stored() const noexcept { return cells_.size(); }
  // Whether every entry is 0: the variables of the row have cancelled, or it had none.
  bool all_zero() const noexcept {
    return std::all_of(cells_.begin(), cells_.end(), [](const auto& cell) { return cell.second == 0.0; });
  }
  // Room for `count` stored entries, for a row whose size is known before it is filled.
  void reserve(std::size_t count);
  // Frees the lookup index of a row that is complete, such as a row kept for reading: later
  // lookups scan the entries until the row grows again.
  void drop_index();

 private:
  // Whether `col` goes after every stored entry of a rising row.
  bool comes_last(std::size_t col) const noexcept { return rising_ && (cells_.empty() || col > cells_.back().first); }
  std::size_t slot(std::size_t col);
  // Position of `col` in cells_ or -1; `i` receives the index slot where it is or belongs.
  std::int32_t probe(std::size_t col, std::size_t& i) const;
  // Makes the index, with room for `entries` entries, over the stored ones.
  void rebuild_index(std::size_t entries);
  std::size_t width_;
  std::vector<std::pair<std::size_t, double>> cells_;
  // Whether cells_ hold strictly rising columns, as the terms of most rows come: a column is
  // then found by bisection, and a new last one appended, without the index.
  bool rising_ = true;
  std::vector<std::int32_t> index_;  // built once a row that is not rising outgrows a linear scan
  FewInPlace<std::size_t, 2> big_m_columns_;
};

// A list that is only appended to and read, kept in chunks of a fixed size so that it never
// moves: a vector of millions of triplets would copy itself at every doubling and hold
// memory for twice the entries at the last one. The first chunk grows as a vector does,
// so a short list takes little room. An append is a store and a compare: the rows of a
// large model append three entries for each of millions of nonzeros.
template <class T>
class ChunkedList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t kChunkBits = 16;
  static constexpr std::size_t kChunk = std::size_t(1) << kChunkBits;

  ChunkedList() = default;
  ChunkedList(ChunkedList&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        next_(std::exchange(other.next_, nullptr)),
        limit_(std::exchange(other.limit_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  ChunkedList& operator=(ChunkedList&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    next_ = std::exchange(other.next_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  void push_back(T value) {
    if (next_ == limit_) [[unlikely]]
      make_room();
    *next_++ = value;
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T& operator[](std::size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& back() const { return (*this)[size_ - 1]; }
  // Calls `visit` with each run of consecutive entries, in order.
  template <class Visit>
  void for_each_run(Visit&& visit) const {
    for (std::size_t k = 0; k < chunks_.size(); ++k) visit(chunks_[k].get(), std::min(kChunk, size_ - k * kChunk));
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const ChunkedList* list, std::size_t i) : list_(list), i_(i) {}
    const T& operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(list_, i_++); }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const ChunkedList* list_;
    std::size_t i_;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  friend bool operator==(const ChunkedList& list, const std::vector<T>& values) {
    return list.size() == values.size() && std::equal(values.begin(), values.end(), list.begin());
  }

 private:
  // Room for the next entry, which the last chunk has none for: the first chunk twice its
  // size, up to a whole chunk, else a new whole chunk. Room no entry reaches is never touched.
  void make_room() {
    if (size_ < kChunk) {
      const std::size_t room = std::min(kChunk, std::max<std::size_t>(16, 2 * size_));
      std::unique_ptr<T[]> grown = std::make_unique_for_overwrite<T[]>(room);
      if (size_ > 0) std::copy_n(chunks_.front().get(), size_, grown.get());
      if (chunks_.empty()) chunks_.emplace_back();
      chunks_.front() = std::move(grown);
      next_ = chunks_.front().get() + size_;
      limit_ = chunks_.front().get() + room;
      return;
    }
    chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
    next_ = chunks_.back().get();
    limit_ = next_ + kChunk;
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  T* next_ = nullptr;   // where the next entry goes, in the last chunk
  T* limit_ = nullptr;  // the end of the last chunk's room
  std::size_t size_ = 0;
};

// What the script's check of an answer needs to know of the rows of one block: which
// statement each row comes from, as runs (the first row of a run, then the statement's
// place in the build's statement list), and, for each row that holds a big-M, the largest
// magnitude of its other coefficients.
struct RowFacts {
  std::vector<std::int64_t> origins;
  std::vector<std::int64_t> big_m_rows;
  std::vector<double> big_m_scales;
  const void* last_statement = nullptr;
};

// The sparse rows of one constraint build: coordinate triplets and right-hand sides per
// block, and the number of the next row of each block.
struct _ConstraintBuildState {
  ChunkedList<std::int64_t> A_eq_rows;
  ChunkedList<std::int64_t> A_eq_cols;
  ChunkedList<double> A_eq_data;
  std::vector<double> b_eq;
  ChunkedList<std::int64_t> A_ub_rows;
  ChunkedList<std::int64_t> A_ub_cols;
  ChunkedList<double> A_ub_data;
  std::vector<double> b_ub;
  std::int64_t eq_row_idx = 0;
  std::int64_t ub_row_idx = 0;
  RowFacts eq_facts;
  RowFacts ub_facts;
  // The statements rows came from, each held, in the order their first row came.
  std::vector<Value> statements;
  std::unordered_map<const void*, std::int64_t> statement_places;

  // Notes row `row` of the equality (`equality`) or less-or-equal block as made while
  // `statement` was built; `big_m_scale` for a row that holds a big-M.
  void note_row(bool equality, std::int64_t row, const Value& statement, std::optional<double> big_m_scale);
};

// The rows of one block of a finalised build as dense rows, read from the build's triplets
// when asked for (a later triplet for a cell replaces an earlier one), followed by the rows
// appended to it. The triplets stay the build's own: they are never copied into rows.
class BlockRows {
 public:
  // The "eq" (`equality`) or "ub" block of `state`, `width` columns wide; appended rows go.
  void assign(std::shared_ptr<const _ConstraintBuildState> state, bool equality, std::size_t width);
  void push_back(DenseRow row) { appended_.push_back(std::move(row)); }
  std::size_t size() const { return built_rows_ + appended_.size(); }
  bool empty() const { return size() == 0; }
  DenseRow operator[](std::size_t r) const;

 private:
  std::shared_ptr<const _ConstraintBuildState> state_;
  bool equality_ = false;
  std::size_t width_ = 0;
  std::size_t built_rows_ = 0;
  std::vector<DenseRow> appended_;
  // The triplet positions row by row, made when a row is first read.
  mutable std::vector<std::size_t> row_starts_;
  mutable std::vector<std::size_t> by_row_;
};

// The state and the caches of one constraint build. The two required caches are the
// generator's own dicts, so their entries outlive the build.
struct _ConstraintBuildContext {
  _ConstraintBuildState& state;
  Value comparison_truth_cache;  // dict, shared with the generator
  Value subtree_var_cache;       // dict, shared with the generator
  Value neg_cache = Value::dict();
};

}  // namespace zolmo
