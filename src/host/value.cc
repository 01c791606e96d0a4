#include "host/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {

namespace detail {

Value Object::wrap(Kind kind, Object* object) noexcept { return Value(kind, object); }

void wrong_kind(const char* expected, const Value& v) {
  throw TypeError(std::string("expected ") + expected + ", got " + kind_name(v));
}

}  // namespace detail

namespace {

using detail::DictObject;
using detail::SequenceObject;
using detail::TextObject;

constexpr std::size_t kLinearScanLimit = 8;
constexpr std::int32_t kEmpty = -1;
constexpr std::int32_t kErased = -2;

std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::size_t never_zero(std::size_t h) noexcept { return h == 0 ? 0x9e3779b97f4a7c15ULL : h; }

std::size_t hash_int(std::int64_t i) noexcept { return mix(static_cast<std::uint64_t>(i)); }

// Equal numbers hash alike: a whole float hashes as the int it equals.
std::size_t hash_float(double d) noexcept {
  if (auto whole = integral_value(d)) return hash_int(*whole);
  return mix(std::bit_cast<std::uint64_t>(d) ^ 0x5bd1e9955bd1e995ULL);
}

// Exact comparison of an int with a float, as the host compares them (no rounding of
// the int to a double).
bool int_equals_float(std::int64_t i, double d) noexcept {
  auto whole = integral_value(d);
  return whole && *whole == i;
}

using detail::wrong_kind;

const Value* first_unhashable(const Value& v) noexcept {
  if (v.is_list() || v.is_dict()) return &v;
  if (!v.is_tuple()) return nullptr;
  for (const Value& item : v.items()) {
    if (const Value* bad = first_unhashable(item)) return bad;
  }
  return nullptr;
}

std::size_t hash_tuple(const Items& items) {
  std::uint64_t h = 0x27d4eb2f165667c5ULL ^ items.size();
  for (const Value& item : items) h = mix(h ^ item.hash()) + 0x9e3779b97f4a7c15ULL;
  return never_zero(h);
}

std::size_t index_size_for(std::size_t entries) {
  std::size_t size = 16;
  while (size * 2 < entries * 3 + 3) size *= 2;
  return size;
}

// The index a rebuild for `entries` entries makes: none for a dict scanned in place.
std::size_t rebuilt_index_size(std::size_t entries) {
  return entries <= kLinearScanLimit ? 0 : index_size_for(entries);
}

}  // namespace

std::size_t hash_text(std::string_view text) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ mix(word)) * 0x100000001b3ULL;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  h = mix(h ^ tail);
  const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
  return folded == 0 ? 0x9e3779b9U : folded;
}

// ---- construction and lifetime ----

static_assert(sizeof(detail::TextObject) <= 40, "a short text's object must fit a 48-byte allocation");

Value::Value(const char* s) : Value(std::string_view(s)) {}
// Copied once, into the text's own object.
Value::Value(std::string_view s) : kind_(Kind::Str) { obj_ = new TextObject(s); }
Value::Value(const std::string& s) : Value(std::string_view(s)) {}
Value::Value(std::string&& s) : kind_(Kind::Str) { obj_ = new TextObject(std::move(s)); }

Value Value::tuple(Items items) {
  return detail::Object::wrap(Kind::Tuple, new SequenceObject(std::move(items)));
}
Value Value::tuple(std::initializer_list<Value> items) { return tuple(Items(items)); }
Value Value::list(Items items) {
  return detail::Object::wrap(Kind::List, new SequenceObject(std::move(items)));
}
Value Value::list(std::initializer_list<Value> items) { return list(Items(items)); }
Value Value::dict() { return detail::Object::wrap(Kind::Dict, new DictObject()); }
Value Value::dict(std::initializer_list<std::pair<Value, Value>> entries) {
  Value d = dict();
  Dict& target = d.as_dict();
  for (const auto& [key, value] : entries) target.set(key, value);
  return d;
}

namespace {

struct Doomed {
  Kind kind;
  detail::Object* object;
};

// The tag says which object follows the reference count.
void free_object(Doomed doomed) noexcept {
  switch (doomed.kind) {
    case Kind::Str: delete static_cast<TextObject*>(doomed.object); break;
    case Kind::Tuple:
    case Kind::List: delete static_cast<SequenceObject*>(doomed.object); break;
    case Kind::Dict: delete static_cast<DictObject*>(doomed.object); break;
    default: break;
  }
}

// Containers whose last holder let go while an outer destroy() frees a container. A model
// tree can be tens of thousands of levels deep (a long chain of sums): freeing each level
// from inside the one above would take a stack frame per level, so the levels wait here
// and the outermost call frees them one after another. Most trees are shallow and never
// leave the inline slots.
class DoomedQueue {
 public:
  // False when there is no memory to queue it; the caller then frees it at once.
  bool push(Doomed doomed) noexcept {
    if (inline_count_ < kInlineSlots) {
      inline_[inline_count_++] = doomed;
      return true;
    }
    try {
      overflow_.push_back(doomed);
      return true;
    } catch (...) {
      return false;
    }
  }
  bool pop(Doomed& doomed) noexcept {
    if (!overflow_.empty()) {
      doomed = overflow_.back();
      overflow_.pop_back();
      return true;
    }
    if (inline_count_ == 0) return false;
    doomed = inline_[--inline_count_];
    return true;
  }

 private:
  static constexpr std::size_t kInlineSlots = 32;
  Doomed inline_[kInlineSlots];
  std::size_t inline_count_ = 0;
  std::vector<Doomed> overflow_;
};

thread_local DoomedQueue* pending_frees = nullptr;

}  // namespace

void Value::destroy() noexcept {
  const Doomed doomed{kind_, obj_};
  if (kind_ == Kind::Str) return free_object(doomed);
  if (pending_frees) {
    if (!pending_frees->push(doomed)) free_object(doomed);
    return;
  }
  DoomedQueue queue;
  pending_frees = &queue;
  free_object(doomed);
  for (Doomed next; queue.pop(next);) free_object(next);
  pending_frees = nullptr;
}

// ---- host protocol ----

bool Value::truthy() const noexcept {
  switch (kind_) {
    case Kind::None: return false;
    case Kind::Bool: return b_;
    case Kind::Int: return i_ != 0;
    case Kind::Float: return f_ != 0.0;  // nan is true, -0.0 false
    case Kind::Str: return !static_cast<const TextObject*>(obj_)->text.empty();
    case Kind::Tuple:
    case Kind::List: return !static_cast<const SequenceObject*>(obj_)->items.empty();
    case Kind::Dict: return !static_cast<const DictObject*>(obj_)->dict.empty();
  }
  return false;
}

std::size_t Value::hash() const {
  switch (kind_) {
    case Kind::None: return 0x3c6ef372fe94f82bULL;
    case Kind::Bool: return hash_int(b_ ? 1 : 0);
    case Kind::Int: return hash_int(i_);
    case Kind::Float: return hash_float(f_);
    case Kind::Str: {
      auto* text = static_cast<TextObject*>(obj_);
      if (text->hash == 0) text->hash = static_cast<std::uint32_t>(hash_text(text->text));
      return text->hash;
    }
    case Kind::Tuple: {
      auto* tuple = static_cast<SequenceObject*>(obj_);
      if (tuple->hash == 0) tuple->hash = hash_tuple(tuple->items);
      return tuple->hash;
    }
    case Kind::List:
    case Kind::Dict: break;
  }
  throw TypeError(std::string("unhashable type: '") + kind_name(*this) + "'");
}

bool Value::is_hashable() const noexcept { return first_unhashable(*this) == nullptr; }

std::size_t Value::size() const {
  switch (kind_) {
    case Kind::Str: return code_point_count(static_cast<const TextObject*>(obj_)->text);
    case Kind::Tuple:
    case Kind::List: return static_cast<const SequenceObject*>(obj_)->items.size();
    case Kind::Dict: return static_cast<const DictObject*>(obj_)->dict.size();
    default: break;
  }
  throw TypeError(std::string("object of type '") + kind_name(*this) + "' has no len()");
}

bool same_items(const Items& a, const Items& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Value& x, const Value& y) { return x.is(y); });
}

Items iteration_items(const Value& v) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple:
      return v.items();
    case Kind::Dict:
      return v.as_dict().keys();
    case Kind::Str: {
      Items chars;
      const std::string& text = v.as_str();
      for (std::size_t pos = 0; pos < text.size();) {
        std::size_t begin = pos;
        next_code_point(text, pos);
        chars.emplace_back(std::string_view(text).substr(begin, pos - begin));
      }
      return chars;
    }
    default:
      throw TypeError("'" + std::string(kind_name(v)) + "' object is not iterable");
  }
}

const Items& iteration_items(const Value& v, Items& storage) {
  if (v.is_sequence()) return v.items();
  storage = iteration_items(v);
  return storage;
}

namespace detail {

void raise_key_error(std::string_view key) { throw KeyError(Value(key)); }

}  // namespace detail

namespace {

bool numbers_equal(const Value& a, const Value& b) noexcept {
  if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
  if (a.is_float()) return int_equals_float(b.as_int(), a.as_float());
  if (b.is_float()) return int_equals_float(a.as_int(), b.as_float());
  return a.as_int() == b.as_int();
}

bool items_equal(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool dicts_equal(const Dict& a, const Dict& b) {
  if (a.size() != b.size()) return false;
  for (const Dict::Entry& entry : a) {
    const Value* other = b.find(entry.key);
    if (!other || !(entry.value == *other)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::None) return true;
  if (a.identity() == b.identity()) return true;
  switch (a.kind()) {
    case Kind::Str: return a.as_str() == b.as_str();
    case Kind::Tuple:
    case Kind::List: return items_equal(a.items(), b.items());
    case Kind::Dict: return dicts_equal(a.as_dict(), b.as_dict());
    default: return false;
  }
}

// ---- Dict ----

// Visits candidate slots for `hash` and returns the position of the first live slot that
// `matches`, or -1. Without an index the few entries are scanned in order.
template <class Matches>
std::ptrdiff_t Dict::position_of(SlotHash hash, Matches&& matches) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      if (s.live && s.hash == hash && matches(s.entry.key)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t mask = index_.size() - 1;
  std::size_t perturb = hash;
  for (std::size_t i = hash & mask;; i = (i * 5 + perturb + 1) & mask) {
    const IndexSlot& probe = index_[i];
    if (probe.position == kEmpty) return -1;
    if (probe.position >= 0 && probe.hash == hash && matches(slots_[static_cast<std::size_t>(probe.position)].entry.key))
      return probe.position;
    perturb >>= 5;
  }
}

std::ptrdiff_t Dict::position_of(const Value& key, SlotHash hash) const {
  return position_of(hash, [&key](const Value& k) { return k.is(key) || k == key; });
}

const Value* Dict::find(const Value& key) const {
  std::ptrdiff_t at = position_of(key, slot_hash(key.hash()));
  return at < 0 ? nullptr : &slots_[static_cast<std::size_t>(at)].entry.value;
}

const Dict::Entry* Dict::find_entry(std::string_view key) const {
  // Model-tree records are read by text key all the time and are small enough to scan: the
  // slots' marks cost less than hashing the key.
  if (index_.empty()) {
    const TextMark mark = text_mark(key);
    for (const Slot& s : slots_)
      if (s.mark == mark && s.live && s.entry.key.is_str() && same_text(s.entry.key.as_str(), key)) return &s.entry;
    return nullptr;
  }
  std::ptrdiff_t at = position_of(slot_hash(hash_text(key)), [key](const Value& k) { return k.is_str() && same_text(k.as_str(), key); });
  return at < 0 ? nullptr : &slots_[static_cast<std::size_t>(at)].entry;
}

Value* Dict::find_mut(const Value& key) { return const_cast<Value*>(find(key)); }

Value Dict::get(const Value& key, Value fallback) const {
  const Value* found = find(key);
  return found ? *found : fallback;
}

const Value& Dict::at(const Value& key) const {
  if (const Value* found = find(key)) return *found;
  throw KeyError(key);
}


void Dict::set(const Value& key, Value value) {
  const SlotHash hash = slot_hash(key.hash());
  std::ptrdiff_t at = position_of(key, hash);
  if (at >= 0) {
    slots_[static_cast<std::size_t>(at)].entry.value = std::move(value);
  } else {
    insert_new(key, hash, std::move(value));
  }
}

bool Dict::insert(const Value& key, Value value) {
  const SlotHash hash = slot_hash(key.hash());
  if (position_of(key, hash) >= 0) return false;
  insert_new(key, hash, std::move(value));
  return true;
}

Value& Dict::slot(const Value& key, Value fallback) {
  const SlotHash hash = slot_hash(key.hash());
  std::ptrdiff_t at = position_of(key, hash);
  if (at >= 0) return slots_[static_cast<std::size_t>(at)].entry.value;
  return insert_new(key, hash, std::move(fallback));
}

Value& Dict::insert_new(const Value& key, SlotHash hash, Value value) {
  std::size_t limit = index_.empty() ? kLinearScanLimit : index_.size() * 2 / 3;
  if (slots_.size() >= limit) rebuild(live_count_ + 1);
  slots_.push_back(Slot{Entry{key, std::move(value)}, hash, true, key.is_str() ? text_mark(key.as_str()) : TextMark{}});
  ++live_count_;
  kept_order_.positions.reset();
  if (!index_.empty()) index_slot(slots_.size() - 1);
  return slots_.back().entry.value;
}

void Dict::make_room(std::size_t more) {
  reserve(live_count_ + more);
  if (!index_.empty() && slots_.size() + more > index_.size() * 2 / 3) rebuild(live_count_ + more);
}

void Dict::append_unindexed(const Value& key, Value value) {
  const SlotHash hash = slot_hash(key.hash());
  slots_.push_back(Slot{Entry{key, std::move(value)}, hash, true, key.is_str() ? text_mark(key.as_str()) : TextMark{}});
  ++live_count_;
}

bool Dict::index_appended(std::size_t first) {
  kept_order_.positions.reset();
  const std::size_t count = slots_.size() - first;
  auto drop_appended = [&] {
    slots_.resize(first);
    live_count_ -= count;
    rebuild(live_count_);
    return false;
  };
  if (index_.empty()) {
    // The scan finds a key's first slot: one before its own holds the same key.
    for (std::size_t p = first; p < slots_.size(); ++p)
      if (position_of(slots_[p].entry.key, slots_[p].hash) != static_cast<std::ptrdiff_t>(p)) return drop_appended();
    return true;
  }
  // A long run is indexed in the order of its keys' home places (by their leading bits, a
  // counting sort), so that the index is read and written from one end to the other.
  constexpr std::size_t kOrderedRun = std::size_t(1) << 12;
  constexpr int kOrderBits = 16;
  std::vector<std::uint32_t> order(count);
  const std::size_t mask = index_.size() - 1;
  if (count < kOrderedRun) {
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
  } else {
    const int index_bits = std::bit_width(mask);
    const int shift = index_bits > kOrderBits ? index_bits - kOrderBits : 0;
    auto bucket = [&](std::size_t k) { return (slots_[first + k].hash & mask) >> shift; };
    std::vector<std::uint32_t> starts((mask >> shift) + 2, 0);
    for (std::size_t k = 0; k < count; ++k) ++starts[bucket(k) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    for (std::size_t k = 0; k < count; ++k) order[starts[bucket(k)]++] = static_cast<std::uint32_t>(k);
  }
  for (std::uint32_t k : order) {
    const Slot& added = slots_[first + k];
    if (position_of(added.entry.key, added.hash) >= 0) return drop_appended();
    index_slot(first + k);
  }
  return true;
}

void Dict::SharedIndex::assign(std::size_t size, IndexSlot fill) {
  slots_ = std::make_shared<IndexSlot[]>(size, fill);
  size_ = size;
}

void Dict::SharedIndex::unshare() {
  std::shared_ptr<IndexSlot[]> own = std::make_shared_for_overwrite<IndexSlot[]>(size_);
  std::copy_n(slots_.get(), size_, own.get());
  slots_ = std::move(own);
}

void Dict::rebuild(std::size_t entries) {
  if (live_count_ != slots_.size()) {
    std::erase_if(slots_, [](const Slot& s) { return !s.live; });
    kept_order_.positions.reset();
  }
  index_.clear();
  const std::size_t index_size = rebuilt_index_size(entries);
  if (index_size == 0) return;
  index_.assign(index_size, IndexSlot{kEmpty, 0});
  for (std::size_t i = 0; i < slots_.size(); ++i) index_slot(i);
}

void Dict::reserve(std::size_t entries) {
  if (entries <= live_count_) return;
  slots_.reserve(entries);
  const std::size_t limit = index_.empty() ? kLinearScanLimit : index_.size() * 2 / 3;
  if (entries > limit) rebuild(entries);
}

void Dict::prefetch(const Value& key) const {
  if (index_.empty() || !key.is_hashable()) return;
  __builtin_prefetch(&index_[slot_hash(key.hash()) & (index_.size() - 1)]);
}

void Dict::index_slot(std::size_t position) {
  const std::size_t mask = index_.size() - 1;
  const SlotHash hash = slots_[position].hash;
  std::size_t perturb = hash;
  std::size_t i = perturb & mask;
  while (index_[i].position != kEmpty) {
    perturb >>= 5;
    i = (i * 5 + perturb + 1) & mask;
  }
  index_.own(i) = IndexSlot{static_cast<std::int32_t>(position), hash};
}

bool Dict::erase(const Value& key) {
  const SlotHash hash = slot_hash(key.hash());
  std::ptrdiff_t at = position_of(key, hash);
  if (at < 0) return false;
  Slot& s = slots_[static_cast<std::size_t>(at)];
  s.live = false;
  s.entry = Entry{};
  --live_count_;
  kept_order_.positions.reset();
  if (!index_.empty()) {
    const std::size_t mask = index_.size() - 1;
    std::size_t perturb = hash;
    std::size_t i = hash & mask;
    while (index_[i].position != at) {
      perturb >>= 5;
      i = (i * 5 + perturb + 1) & mask;
    }
    index_.own(i).position = kErased;
  }
  return true;
}

Value Dict::pop(const Value& key) {
  Value* found = find_mut(key);
  if (!found) throw KeyError(key);
  Value result = std::move(*found);
  erase(key);
  return result;
}

void Dict::clear() {
  slots_.clear();
  index_.clear();
  live_count_ = 0;
  kept_order_.positions.reset();
}

void Dict::keep_key_order(std::vector<std::uint32_t> positions) {
  kept_order_.positions = std::make_unique<const std::vector<std::uint32_t>>(std::move(positions));
}

std::vector<const Dict::Entry*> Dict::entries_in_kept_order() const {
  const std::vector<std::uint32_t>* positions = kept_order_.positions.get();
  // Adding, erasing and compacting entries drop the order, so the places it lists are those
  // of the entries now.
  if (!positions || positions->size() != live_count_ || live_count_ != slots_.size()) return {};
  std::vector<const Entry*> entries;
  entries.reserve(positions->size());
  for (const std::uint32_t at : *positions) {
    if (at >= slots_.size()) return {};
    entries.push_back(&slots_[at].entry);
  }
  return entries;
}

template <class ValueOf>
Value Dict::copied(ValueOf&& value_of) const {
  Value result = Value::dict();
  Dict& target = result.as_dict();
  target.slots_.reserve(live_count_);
  std::size_t place = 0;
  for (const Slot& s : slots_) {
    if (!s.live) continue;
    target.slots_.push_back(Slot{Entry{s.entry.key, value_of(place++, s.entry.value)}, s.hash, true, s.mark});
  }
  target.live_count_ = live_count_;
  // Without erased entries the copy's slots stand where the source's do, and an index of
  // the size rebuilding picks is the one rebuilding would make: it is taken as it is, where
  // rebuilding would place every key again (a table of a million values is a thousand such
  // copies of one row).
  const bool same_places = live_count_ == slots_.size();
  if (same_places && index_.size() == rebuilt_index_size(live_count_ + 1))
    target.index_ = index_;
  else
    target.rebuild(live_count_ + 1);
  return result;
}

Value Dict::copy() const {
  return copied([](std::size_t, const Value& value) { return value; });
}

Value Dict::with_values(std::vector<Value> values) const {
  if (values.size() != live_count_) {
    throw ValueError("a dict of " + std::to_string(live_count_) + " entries cannot hold " +
                     std::to_string(values.size()) + " values");
  }
  return copied([&values](std::size_t place, const Value&) { return std::move(values[place]); });
}

std::vector<Value> Dict::keys() const {
  std::vector<Value> result;
  result.reserve(live_count_);
  for (const Entry& e : *this) result.push_back(e.key);
  return result;
}

}  // namespace zolmo::host
