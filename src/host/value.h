// Dynamic values with the semantics of the Python host the generated scripts run in:
// the model tree, the data dictionary and every intermediate result of the generators
// are Values. Containers are shared and reference-counted like host objects; scalars are
// stored inline, so a Value is a tag and eight bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolmo::host {

enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, Tuple, List, Dict };

class Value;
class Dict;
using Items = std::vector<Value>;

namespace detail {
// Reference count at the head of every shared object behind text and containers; copies
// of a Value adjust it inline.
struct Object {
  std::uint32_t refs = 1;  // a value held four billion times over would not fit in memory
  static Value wrap(Kind kind, Object* object) noexcept;
};

[[noreturn]] void raise_key_error(std::string_view key);

}  // namespace detail

// One host value. Copies share containers (a list appended through one copy is appended
// for every holder); reference counts are not atomic, so a value graph belongs to one
// thread at a time and is handed over, never shared, between threads.
class Value {
 public:
  Value() noexcept : kind_(Kind::None), bits_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool), bits_(0) { b_ = b; }
  Value(int i) noexcept : kind_(Kind::Int) { i_ = i; }
  Value(long i) noexcept : kind_(Kind::Int) { i_ = i; }
  Value(long long i) noexcept : kind_(Kind::Int) { i_ = i; }
  Value(double d) noexcept : kind_(Kind::Float) { f_ = d; }
  Value(const char* s);
  Value(std::string_view s);
  Value(const std::string& s);
  Value(std::string&& s);
  // A pointer would otherwise convert to bool silently.
  template <class T>
  Value(T*) = delete;

  static Value tuple(Items items);
  static Value tuple(std::initializer_list<Value> items);
  static Value list(Items items = {});
  static Value list(std::initializer_list<Value> items);
  static Value dict();
  static Value dict(std::initializer_list<std::pair<Value, Value>> entries);

  Value(const Value& other) noexcept : kind_(other.kind_), bits_(other.bits_) { retain(); }
  Value(Value&& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
    other.kind_ = Kind::None;
    other.bits_ = 0;
  }
  Value& operator=(const Value& other) noexcept {
    other.retain();
    release();
    kind_ = other.kind_;
    bits_ = other.bits_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = other.kind_;
      bits_ = other.bits_;
      other.kind_ = Kind::None;
      other.bits_ = 0;
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_int() const noexcept { return kind_ == Kind::Int; }  // exact int, not bool
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  bool is_tuple() const noexcept { return kind_ == Kind::Tuple; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool is_dict() const noexcept { return kind_ == Kind::Dict; }
  // isinstance(x, int): bool counts as an integer, as in the host.
  bool is_integral() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Bool; }
  bool is_number() const noexcept { return is_integral() || kind_ == Kind::Float; }
  bool is_sequence() const noexcept { return kind_ == Kind::List || kind_ == Kind::Tuple; }

  // Accessors check the kind and raise TypeError on a mismatch.
  bool as_bool() const;
  std::int64_t as_int() const;  // int or bool
  double as_float() const;      // float only
  double as_number() const;     // int, bool or float, as a double
  const std::string& as_str() const;
  const Items& items() const;  // tuple or list
  Items& list_items() const;   // list only; mutations are seen by every holder
  Dict& as_dict() const;       // dict only; mutations are seen by every holder

  // The host's truth test.
  bool truthy() const noexcept;
  // Host hash, consistent with operator== (1, 1.0 and True hash alike); TypeError for
  // lists and dicts, or tuples holding them.
  std::size_t hash() const;
  bool is_hashable() const noexcept;
  // Address of the shared object for containers and text, nullptr for inline scalars.
  const void* identity() const noexcept { return kind_ >= Kind::Str ? obj_ : nullptr; }
  // The host's `is`: the same object for containers and text, same kind and bits otherwise.
  bool is(const Value& other) const noexcept { return kind_ == other.kind_ && bits_ == other.bits_; }

  // len(): code points of text, items of a tuple, list or dict; TypeError otherwise.
  std::size_t size() const;

  // Dictionary shortcuts with text keys; they require a dict.
  inline const Value* find(std::string_view key) const;
  inline Value get(std::string_view key) const;  // None when absent
  inline const Value& at(std::string_view key) const;  // KeyError when absent
  inline bool contains(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  friend struct detail::Object;
  explicit Value(Kind kind, detail::Object* obj) noexcept : kind_(kind) { obj_ = obj; }
  void retain() const noexcept {
    if (kind_ >= Kind::Str) ++obj_->refs;
  }
  void release() noexcept {
    if (kind_ >= Kind::Str && --obj_->refs == 0) destroy();
  }
  void destroy() noexcept;  // frees the object once its last holder lets go

  Kind kind_;
  union {
    bool b_;
    std::int64_t i_;
    double f_;
    detail::Object* obj_;
    std::uint64_t bits_;
  };
};

static_assert(sizeof(Value) <= 16, "Value must stay a tag and eight bytes");

// Insertion-ordered map with the host's key equality. Re-inserting an equal key keeps the
// first key object and its position and replaces the value; erasing keeps the order of
// the rest.
class Dict {
 public:
  struct Entry {
    Value key;
    Value value;
  };

  // Iterates the live entries in insertion order.
  class const_iterator;
  Dict() = default;
  std::size_t size() const noexcept { return live_count_; }
  bool empty() const noexcept { return live_count_ == 0; }

  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const {
    const Entry* found = find_entry(key);
    return found ? &found->value : nullptr;
  }
  // The entry of a text key: its stored key object too, so that a caller can share it (and
  // its cached hash) instead of making a new text.
  const Entry* find_entry(std::string_view key) const;
  Value* find_mut(const Value& key);
  bool contains(const Value& key) const { return find(key) != nullptr; }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  Value get(const Value& key, Value fallback = Value()) const;
  const Value& at(const Value& key) const;  // KeyError(key) when absent
  inline const Value& at(std::string_view key) const;
  // Text arguments convert to both Value and string_view; these pick the text-key forms,
  // which allocate nothing.
  const Value* find(const char* key) const { return find(std::string_view(key)); }
  const Value* find(const std::string& key) const { return find(std::string_view(key)); }
  bool contains(const char* key) const { return find(std::string_view(key)) != nullptr; }
  bool contains(const std::string& key) const { return find(std::string_view(key)) != nullptr; }
  const Value& at(const char* key) const { return at(std::string_view(key)); }
  const Value& at(const std::string& key) const { return at(std::string_view(key)); }

  void set(const Value& key, Value value);
  // Inserts `key` with `value` where it is absent, as set.add adds a member: true when it
  // did. One look-up where contains and set take two.
  bool insert(const Value& key, Value value = Value());
  // The slot of `key`, inserted with `fallback` when absent (setdefault). References and
  // pointers into a dict stay valid until the next insertion of a new key.
  Value& slot(const Value& key, Value fallback = Value());
  // Inserts keys[i] with value_of(i), in the order of `keys`, when none of them is in the
  // dict and none repeats; else inserts none and returns false. A long run of new keys, a
  // declaration's million column names, fills the index in the order of its places
  // instead of at random, which would wait on memory for every key.
  template <class ValueOf>
  bool insert_all_absent(std::span<const Value> keys, ValueOf&& value_of);
  bool erase(const Value& key);
  Value pop(const Value& key);  // KeyError when absent
  // Room for `entries` entries in all, so that a dict filled with a known number of keys
  // neither moves its entries nor rebuilds its index on the way.
  void reserve(std::size_t entries);
  // A hint that `key` is looked up or inserted soon: its place in the index is fetched from
  // memory meanwhile. A large dict filled from keys known a few steps ahead otherwise waits
  // on memory for every key.
  void prefetch(const Value& key) const;
  void clear();
  Value copy() const;  // a new dict with the same keys and value objects
  // A new dict with the same keys in their order, holding `values` (one for each entry, in
  // that order): rows keyed alike, made without looking their keys up again. ValueError
  // when the counts differ.
  Value with_values(std::vector<Value> values) const;

  const_iterator begin() const;
  const_iterator end() const;
  std::vector<Value> keys() const;

  // Keeps the entries' places (in insertion order, from 0) listed in the order of their
  // keys, for a writer that sorts the keys: whoever fills a large dict may have sorted its
  // keys ahead, while waiting on something else. An entry added or erased drops it.
  void keep_key_order(std::vector<std::uint32_t> positions);
  // The entries in the kept order of their keys; empty when none is kept. The order is as
  // it was given: a writer checks it as it goes.
  std::vector<const Entry*> entries_in_kept_order() const;

 private:
  // Layout is private: a compact entry array in insertion order with tombstones for erased
  // entries, plus an open-addressing index (the host's own dict design). Small dicts, the
  // common case of model-tree records, have no index and are scanned.
  // Slots keep 32 bits of their key's hash, which is all an index of fewer than 2^31
  // entries uses and keeps a slot at 40 bytes. The index holds the same 32 bits beside each
  // position: a probe passes over other keys without reading their slots, so a key that is
  // absent costs one read of the index, not one of a large dict's slots for each collision.
  using SlotHash = std::uint32_t;
  static SlotHash slot_hash(std::size_t hash) noexcept { return static_cast<SlotHash>(hash ^ (hash >> 32)); }
  // A text key's length (255: that or longer) and first byte, kept in the slot's spare
  // bytes: a scan for a text key passes over the other keys without reading their texts.
  struct TextMark {
    std::uint8_t size;
    char first;
    bool operator==(const TextMark&) const noexcept = default;
  };
  static TextMark text_mark(std::string_view text) noexcept {
    return {static_cast<std::uint8_t>(text.size() < 255 ? text.size() : 255), text.empty() ? '\0' : text[0]};
  }
  struct Slot {
    Entry entry;
    SlotHash hash;
    bool live;
    TextMark mark;  // of a text key; for other keys never read
  };
  struct IndexSlot {
    std::int32_t position;  // into slots_, or kEmpty or kErased
    SlotHash hash;
  };
  // The index, shared by copies of a dict until one of them changes it: the rows of a
  // table are copies of one row's keys, and an index of each row's own was a third of their
  // memory. As large as a vector of the slots, so that the dict's object keeps its size.
  class SharedIndex {
   public:
    SharedIndex() = default;
    SharedIndex(const SharedIndex&) = default;
    SharedIndex& operator=(const SharedIndex&) = default;
    SharedIndex(SharedIndex&& other) noexcept
        : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {}
    SharedIndex& operator=(SharedIndex&& other) noexcept {
      slots_ = std::move(other.slots_);
      size_ = std::exchange(other.size_, 0);
      return *this;
    }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    const IndexSlot& operator[](std::size_t i) const noexcept { return slots_[i]; }
    // The slot to change, in an index that is this dict's alone.
    IndexSlot& own(std::size_t i) {
      if (slots_.use_count() > 1) unshare();
      return slots_[i];
    }
    void assign(std::size_t size, IndexSlot fill);
    void clear() noexcept {
      slots_.reset();
      size_ = 0;
    }

   private:
    void unshare();
    std::shared_ptr<IndexSlot[]> slots_;
    std::size_t size_ = 0;
  };
  template <class Matches>
  std::ptrdiff_t position_of(SlotHash hash, Matches&& matches) const;
  std::ptrdiff_t position_of(const Value& key, SlotHash hash) const;
  Value& insert_new(const Value& key, SlotHash hash, Value value);
  // Room for `more` new entries beside the slots there are, erased ones included, whose
  // places the index keeps until it is rebuilt.
  void make_room(std::size_t more);
  // Appends a slot for `key` without indexing it.
  void append_unindexed(const Value& key, Value value);
  // Indexes the slots from `first` on, appended unindexed; where one repeats a key, drops
  // them all and returns false.
  bool index_appended(std::size_t first);
  // Drops erased slots, then sizes the index for `entries` (or drops it while that many can
  // be scanned).
  void rebuild(std::size_t entries);
  void index_slot(std::size_t position);
  // A new dict of the live entries, each holding value_of(its place among them, its value).
  template <class ValueOf>
  Value copied(ValueOf&& value_of) const;

  // A copy of a dict keeps no order of its own; a pointer, so that the dict's object stays
  // in the allocator's size class.
  struct KeptOrder {
    std::unique_ptr<const std::vector<std::uint32_t>> positions;
    KeptOrder() = default;
    KeptOrder(const KeptOrder&) noexcept {}
    KeptOrder(KeptOrder&&) noexcept = default;
    KeptOrder& operator=(const KeptOrder&) noexcept {
      positions.reset();
      return *this;
    }
    KeptOrder& operator=(KeptOrder&&) noexcept = default;
  };

  std::vector<Slot> slots_;
  SharedIndex index_;
  std::size_t live_count_ = 0;
  KeptOrder kept_order_;
  friend class const_iterator;
};

class Dict::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  const_iterator() = default;
  reference operator*() const noexcept { return pos_->entry; }
  pointer operator->() const noexcept { return &pos_->entry; }
  const_iterator& operator++() noexcept {
    ++pos_;
    skip_erased();
    return *this;
  }
  const_iterator operator++(int) noexcept {
    const_iterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
    return a.pos_ == b.pos_;
  }

 private:
  friend class Dict;
  const_iterator(const Slot* pos, const Slot* end) noexcept : pos_(pos), end_(end) { skip_erased(); }
  void skip_erased() noexcept {
    while (pos_ != end_ && !pos_->live) ++pos_;
  }
  const Slot* pos_ = nullptr;
  const Slot* end_ = nullptr;
};

inline Dict::const_iterator Dict::begin() const {
  return const_iterator(slots_.data(), slots_.data() + slots_.size());
}
inline Dict::const_iterator Dict::end() const {
  const Slot* last = slots_.data() + slots_.size();
  return const_iterator(last, last);
}

// The shared objects behind text and containers, and the accessors that read them, are
// visible here so that the accessors inline: model trees are read through them all the time.
namespace detail {

// Hashes are cached; 0 means "not computed yet", so a computed hash is never 0. Text
// hashes have 32 bits, which keeps the object of a short text (a column name, say) in the
// allocator's next smaller size class.
struct TextObject : Object {
  explicit TextObject(std::string&& t) : text(std::move(t)) {}
  explicit TextObject(std::string_view t) : text(t) {}
  std::uint32_t hash = 0;
  std::string text;
};

struct SequenceObject : Object {
  explicit SequenceObject(Items i) : items(std::move(i)) {}
  Items items;
  std::size_t hash = 0;  // tuples only
};

struct DictObject : Object {
  Dict dict;
};

// TypeError "expected <kind>, got <kind of v>".
[[noreturn]] void wrong_kind(const char* expected, const Value& v);

}  // namespace detail

inline bool Value::as_bool() const {
  if (kind_ != Kind::Bool) detail::wrong_kind("bool", *this);
  return b_;
}
inline std::int64_t Value::as_int() const {
  if (kind_ == Kind::Int) return i_;
  if (kind_ == Kind::Bool) return b_ ? 1 : 0;
  detail::wrong_kind("int", *this);
}
inline double Value::as_float() const {
  if (kind_ != Kind::Float) detail::wrong_kind("float", *this);
  return f_;
}
inline double Value::as_number() const {
  if (kind_ == Kind::Float) return f_;
  if (is_integral()) return static_cast<double>(as_int());
  detail::wrong_kind("a number", *this);
}
inline const std::string& Value::as_str() const {
  if (kind_ != Kind::Str) detail::wrong_kind("str", *this);
  return static_cast<const detail::TextObject*>(obj_)->text;
}
inline const Items& Value::items() const {
  if (!is_sequence()) detail::wrong_kind("tuple or list", *this);
  return static_cast<const detail::SequenceObject*>(obj_)->items;
}
inline Items& Value::list_items() const {
  if (kind_ != Kind::List) detail::wrong_kind("list", *this);
  return static_cast<detail::SequenceObject*>(obj_)->items;
}
inline Dict& Value::as_dict() const {
  if (kind_ != Kind::Dict) detail::wrong_kind("dict", *this);
  return static_cast<detail::DictObject*>(obj_)->dict;
}

inline const Value* Value::find(std::string_view key) const { return as_dict().find(key); }
inline Value Value::get(std::string_view key) const {
  const Value* found = as_dict().find(key);
  return found ? *found : Value();
}
inline const Value& Value::at(std::string_view key) const { return as_dict().at(key); }
inline bool Value::contains(std::string_view key) const { return as_dict().contains(key); }

template <class ValueOf>
bool Dict::insert_all_absent(std::span<const Value> keys, ValueOf&& value_of) {
  make_room(keys.size());
  const std::size_t first = slots_.size();
  for (std::size_t i = 0; i < keys.size(); ++i) append_unindexed(keys[i], value_of(i));
  return index_appended(first);
}

inline const Value& Dict::at(std::string_view key) const {
  if (const Value* found = find(key)) return *found;
  detail::raise_key_error(key);
}

namespace detail {
template <class Word>
bool same_words_at_ends(const char* a, const char* b, std::size_t size) noexcept {
  Word head_a, head_b, tail_a, tail_b;
  std::memcpy(&head_a, a, sizeof(Word));
  std::memcpy(&head_b, b, sizeof(Word));
  std::memcpy(&tail_a, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&tail_b, b + size - sizeof(Word), sizeof(Word));
  return ((head_a ^ head_b) | (tail_a ^ tail_b)) == 0;
}
}  // namespace detail

// Text equality for the short keys and names read in hot loops: compared here as the two
// (overlapping) words at its ends, which for a few bytes costs less than a call to compare.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size > 16) return a.compare(b) == 0;
  if (size >= 8) return detail::same_words_at_ends<std::uint64_t>(a.data(), b.data(), size);
  if (size >= 4) return detail::same_words_at_ends<std::uint32_t>(a.data(), b.data(), size);
  if (size >= 2) return detail::same_words_at_ends<std::uint16_t>(a.data(), b.data(), size);
  return size == 0 || a[0] == b[0];
}

// Host hash of a text key, the same value Value(text).hash() gives.
std::size_t hash_text(std::string_view text) noexcept;

// Whether two lists hold the same values one for one, by identity (Value::is): what a cache
// keyed by a list of texts compares, without comparing the texts.
bool same_items(const Items& a, const Items& b) noexcept;

// What a host `for` loop over `v` visits: a list's or tuple's items, a dict's keys, a text's
// characters (each a text of one code point); TypeError for anything else.
Items iteration_items(const Value& v);
// The same items without a copy where `v` already holds them as a list or tuple; other
// iterables are read into `storage`, whose items are returned.
const Items& iteration_items(const Value& v, Items& storage);

}  // namespace zolmo::host
