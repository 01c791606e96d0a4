/*
 * Implements the lookup tables that gather coefficients, iterator bindings and row entries, and
 * the reading back of finished rows. CoefMap and DenseRow both keep entries in a plain list and
 * add a hash index of list positions, with linear probing and -1 for an empty slot, once a scan
 * would grow too long; DenseRow puts that off while columns arrive in rising order. EvalEnv only
 * scans. During a build, note_row records which statement a row came from; BlockRows later groups
 * the stored triplets by row and makes a DenseRow on request.
 */
#include "colmatrix_writer/build_records.h"

#include <algorithm>

namespace zolmo {

namespace {

// Maps up to this size are scanned; larger ones get an open-addressing index.
constexpr std::size_t kScanLimit = 16;

std::size_t index_capacity_for(std::size_t n) {
  // The result is a power of two, so a mask can cut a hash to a slot, and at least twice n, so
  // empty slots remain to end a probe: n = 32 gives 64, n = 33 gives 128.
  std::size_t cap = 64;
  while (cap < n * 2) cap *= 2;
  return cap;
}

}  // namespace

// ---- CoefMap ----

bool CoefMap::same_key(const Entry& entry, const Value& key, std::int64_t column) {
  // A column's name and its position stand for each other: where both positions are known
  // they are compared instead of the names.
  return column >= 0 && entry.column >= 0 ? entry.column == column : entry.key == key;
}

std::size_t CoefMap::position(const Value& key, std::size_t hash, std::int64_t column) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::int32_t at = index_[i];
    if (at < 0) return static_cast<std::size_t>(-1);
    if (same_key(entries_[static_cast<std::size_t>(at)], key, column)) return static_cast<std::size_t>(at);
  }
}

void CoefMap::build_index(std::size_t entries) {
  index_.assign(index_capacity_for(entries), -1);
  const std::size_t mask = index_.size() - 1;
  // The entries are already distinct, so each takes the first empty slot from its hash without
  // comparing keys.
  for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
    std::size_t i = entries_[pos].key.hash() & mask;
    while (index_[i] >= 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::int32_t>(pos);
  }
}

void CoefMap::reserve(std::size_t count) {
  entries_.reserve(count);
  if (count > kScanLimit && index_.size() < index_capacity_for(count)) build_index(count);
}

// The returned position stays valid as the map grows, since entries are never removed; a reference
// to an entry may not, because growth can move the list.
std::size_t CoefMap::entry(const Value& key, std::int64_t column) {
  if (index_.empty()) {
    for (std::size_t pos = 0; pos < entries_.size(); ++pos)
      if (same_key(entries_[pos], key, column)) return pos;
    // Up to 16 entries are scanned; the 17th distinct key builds the index and goes on to the
    // hashed path below.
    if (entries_.size() < kScanLimit) {
      entries_.push_back({key, 0.0});
      return entries_.size() - 1;
    }
    build_index(entries_.size() + 1);
  }
  const std::size_t hash = key.hash();
  std::size_t pos = position(key, hash, column);
  if (pos != static_cast<std::size_t>(-1)) return pos;
  entries_.push_back({key, 0.0});
  // The new entry is already in the list, so a rebuild places it too. With 64 slots, the 33rd
  // entry gives 66 > 64 and the index grows to 128.
  if (entries_.size() * 2 > index_.size()) {
    build_index(entries_.size() + 1);
  } else {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i] >= 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::int32_t>(entries_.size() - 1);
  }
  return entries_.size() - 1;
}

double& CoefMap::at_column(const Value& key, std::int64_t column) {
  Entry& found = entries_[entry(key, column)];
  // The first known column is kept; later calls do not overwrite it.
  if (found.column < 0) found.column = column;
  return found.coef;
}

Value CoefMap::to_value() const {
  Value out = Value::dict();
  host::Dict& d = out.as_dict();
  for (const Entry& e : entries_) d.set(e.key, Value(e.coef));
  return out;
}

// ---- EvalEnv ----

const Value* EvalEnv::find(std::string_view name) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (host::same_text(it->first, name)) return &it->second;
  return nullptr;
}

const Value* EvalEnv::find_moved(std::string_view name, std::size_t& hint) const {
  for (std::size_t i = bindings_.size(); i-- > 0;)
    if (host::same_text(bindings_[i].first, name)) {
      hint = i;
      return &bindings_[i].second;
    }
  return nullptr;
}

std::size_t EvalEnv::bind(std::string_view name, Value value) {
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    if (host::same_text(bindings_[i].first, name)) {
      bindings_[i].second = std::move(value);
      return i;
    }
  }
  bindings_.emplace_back(std::string(name), std::move(value));
  return bindings_.size() - 1;
}

bool EvalEnv::erase(std::string_view name) {
  auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return host::same_text(b.first, name); });
  if (it == bindings_.end()) return false;
  // Later bindings move down one place, so a hint held by a caller may now be stale; the hinted
  // find and set compare the name first and search again on a mismatch.
  bindings_.erase(it);
  return true;
}

Value EvalEnv::to_value() const {
  Value out = Value::dict();
  host::Dict& d = out.as_dict();
  for (const Binding& b : bindings_) d.set(Value(b.first), b.second);
  return out;
}

// ---- DenseRow ----

namespace {

// The multiplier is odd, so under a power-of-two mask 64 consecutive columns fall in 64 different
// slots; unsigned overflow simply wraps.
std::size_t column_hash(std::size_t col) { return col * 0x9E3779B97F4A7C15ull; }

}  // namespace

std::int32_t DenseRow::probe(std::size_t col, std::size_t& i) const {
  const std::size_t mask = index_.size() - 1;
  // On a miss, i is left at the empty slot that ended the probe, where rebuild_index and slot then
  // store the new position.
  for (i = column_hash(col) & mask;; i = (i + 1) & mask) {
    std::int32_t at = index_[i];
    if (at < 0 || cells_[static_cast<std::size_t>(at)].first == col) return at;
  }
}

void DenseRow::rebuild_index(std::size_t entries) {
  index_.assign(index_capacity_for(entries), -1);
  for (std::size_t pos = 0; pos < cells_.size(); ++pos) {
    std::size_t i = 0;
    probe(cells_[pos].first, i);
    index_[i] = static_cast<std::int32_t>(pos);
  }
}

namespace {

template <class Cells>
auto first_at_or_after(Cells& cells, std::size_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col, [](const auto& cell, std::size_t c) { return cell.first < c; });
}

}  // namespace

double DenseRow::get(std::size_t col) const {
  if (rising_) {
    const auto at = first_at_or_after(cells_, col);
    return at != cells_.end() && at->first == col ? at->second : 0.0;
  }
  // A long row whose index was dropped is scanned here too.
  if (index_.empty()) {
    for (const auto& cell : cells_)
      if (cell.first == col) return cell.second;
    return 0.0;
  }
  std::size_t i = 0;
  std::int32_t at = probe(col, i);
  return at < 0 ? 0.0 : cells_[static_cast<std::size_t>(at)].second;
}

std::size_t DenseRow::slot(std::size_t col) {
  if (comes_last(col)) {
    cells_.emplace_back(col, 0.0);
    return cells_.size() - 1;
  }
  if (rising_) {
    // The row is not empty and col is not past its last column, so the search always lands on a
    // cell.
    const auto at = first_at_or_after(cells_, col);
    if (at->first == col) return static_cast<std::size_t>(at - cells_.begin());
    // The new column will be appended out of order, so bisection no longer works; nothing sets the
    // flag back.
    rising_ = false;
    if (cells_.size() + 1 > kScanLimit) rebuild_index(cells_.size() + 1);
  }
  if (index_.empty()) {
    for (std::size_t pos = 0; pos < cells_.size(); ++pos)
      if (cells_[pos].first == col) return pos;
    cells_.emplace_back(col, 0.0);
    if (cells_.size() > kScanLimit) rebuild_index(cells_.size() + 1);
    return cells_.size() - 1;
  }
  std::size_t i = 0;
  std::int32_t at = probe(col, i);
  if (at >= 0) return static_cast<std::size_t>(at);
  cells_.emplace_back(col, 0.0);
  if (cells_.size() * 2 > index_.size()) {
    rebuild_index(cells_.size() + 1);
  } else {
    // The index has not changed since the probe, so i is still the free slot for col.
    index_[i] = static_cast<std::int32_t>(cells_.size() - 1);
  }
  return cells_.size() - 1;
}

void DenseRow::reserve(std::size_t count) {
  cells_.reserve(count);
  if (!rising_ && count > kScanLimit && index_.size() < index_capacity_for(count)) rebuild_index(count);
}

// Swapping with a temporary frees the memory, which clear() would keep as capacity.
void DenseRow::drop_index() { std::vector<std::int32_t>().swap(index_); }

void DenseRow::set(std::size_t col, double value) { cells_[slot(col)].second = value; }


std::vector<std::pair<std::size_t, double>> DenseRow::entries() const {
  std::vector<std::pair<std::size_t, double>> out = cells_;
  // A row's terms mostly come in column order already.
  const auto by_column = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(out.begin(), out.end(), by_column)) std::sort(out.begin(), out.end(), by_column);
  return out;
}

// ---- row facts ----

void _ConstraintBuildState::note_row(bool equality, std::int64_t row, const Value& statement,
                                     std::optional<double> big_m_scale) {
  RowFacts& facts = equality ? eq_facts : ub_facts;
  const void* identity = statement.identity();
  // Only a change of statement starts a run: rows 0 to 2 from a first statement and row 3 from a
  // second give origins 0, 0, 3, 1. The empty test starts the first run even if the identity is
  // null.
  if (facts.origins.empty() || identity != facts.last_statement) {
    const auto [place, fresh] = statement_places.try_emplace(identity, static_cast<std::int64_t>(statements.size()));
    if (fresh) statements.push_back(statement);
    facts.origins.push_back(row);
    facts.origins.push_back(place->second);
    facts.last_statement = identity;
  }
  if (big_m_scale) {
    facts.big_m_rows.push_back(row);
    facts.big_m_scales.push_back(*big_m_scale);
  }
}

// ---- BlockRows ----

void BlockRows::assign(std::shared_ptr<const _ConstraintBuildState> state, bool equality, std::size_t width) {
  state_ = std::move(state);
  equality_ = equality;
  width_ = width;
  // Counted from the right-hand sides, so rows without triplets are included; read through state_
  // because the parameter has been moved from.
  built_rows_ = (equality ? state_->b_eq : state_->b_ub).size();
  appended_.clear();
  row_starts_.clear();
  by_row_.clear();
}

DenseRow BlockRows::operator[](std::size_t r) const {
  if (r >= built_rows_) return appended_.at(r - built_rows_);
  const ChunkedList<std::int64_t>& rows = equality_ ? state_->A_eq_rows : state_->A_ub_rows;
  const ChunkedList<std::int64_t>& cols = equality_ ? state_->A_eq_cols : state_->A_ub_cols;
  const ChunkedList<double>& data = equality_ ? state_->A_eq_data : state_->A_ub_data;
  // A counting sort made once, so triplets added after the first read would be missed. Triplet
  // rows 1, 0, 1 in a block of three rows give starts 0, 1, 3, 3 and positions 1, 0, 2; row 2 is
  // empty.
  if (row_starts_.empty()) {
    row_starts_.assign(built_rows_ + 1, 0);
    for (std::int64_t row : rows) ++row_starts_[static_cast<std::size_t>(row) + 1];
    for (std::size_t i = 1; i < row_starts_.size(); ++i) row_starts_[i] += row_starts_[i - 1];
    by_row_.resize(rows.size());
    std::vector<std::size_t> next(row_starts_.begin(), row_starts_.end() - 1);
    // Going through k in order keeps each row's triplets in their build order, which lets the
    // later of two for one cell win in set below.
    for (std::size_t k = 0; k < rows.size(); ++k) by_row_[next[static_cast<std::size_t>(rows[k])]++] = k;
  }
  DenseRow row(width_);
  for (std::size_t i = row_starts_[r]; i < row_starts_[r + 1]; ++i)
    row.set(static_cast<std::size_t>(cols[by_row_[i]]), data[by_row_[i]]);
  row.drop_index();
  return row;
}

}  // namespace zolmo
