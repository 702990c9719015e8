// The program's one map and set type: an open-addressing hash table with
// linear probing in one flat array, prime sizes, a load of at most three
// quarters and deletion without tombstones.
//
// hash_table<K, V> stores its keys and values by value and owns them: a table
// of std::string keys owns its string copies, a table of raw pointers owns
// only the pointer words (the pointees stay the caller's).  Keys are hashed
// and compared by two plain functions given at creation; defaults exist for
// std::string keys (byte-wise) and for pointer, integer and enum keys (the
// key word mixed by hash_pointer and compared for identity).
//
// Lookups take a key view: std::string_view for std::string keys (so a
// lookup never allocates), const K& otherwise.  The lookup key is always the
// first argument of the test function and the stored key the second.
//
// Walks (hash_table_for_each, iterators, range-for) visit entries in cell
// order, which depends only on the hash functions, the prime sizes and the
// sequence of insertions and removals; callers that write lists out rely on
// that order being reproducible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// ---- key functions --------------------------------------------------------

// Multiplicative string hash over signed bytes, 32-bit accumulator.
uint64_t hash_string(std::string_view key);
// The same over ASCII-lower-cased bytes.
uint64_t hash_string_nocase(std::string_view key);
// 1 when byte-wise equal / equal ignoring ASCII case, else 0.
int cmp_string(std::string_view a, std::string_view b);
int string_cmp_nocase(std::string_view a, std::string_view b);
// Integer mix of a 64-bit key word (the default for pointer-like keys).
uint64_t hash_pointer(uint64_t key);
inline uint64_t hash_pointer(const void *key) {
  return hash_pointer(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
}
inline int cmp_pointer(const void *a, const void *b) { return a == b; }

namespace hash_detail {
// The first listed prime >= wanted, searching from
// `offset`; aborts the program when there is none.  Sets offset past it.
int32_t prime_size(int64_t wanted, int32_t *offset);
[[noreturn]] void missing_key_functions();

template <typename K> struct key_traits {
  using view = const K &;
};
template <> struct key_traits<std::string> {
  using view = std::string_view;
};

// The key word of a pointer-like key, sign-extended as a pointer would be.
template <typename K> uint64_t key_word(const K &k) {
  if constexpr (std::is_pointer_v<K>)
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k));
  else if constexpr (std::is_enum_v<K>)
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<std::underlying_type_t<K>>(k)));
  else
    return static_cast<uint64_t>(static_cast<int64_t>(k));
}

template <typename K> constexpr bool pointer_like =
    std::is_pointer_v<K> || std::is_integral_v<K> || std::is_enum_v<K>;
} // namespace hash_detail

// ---- the table --------------------------------------------------------------

template <typename K, typename V> struct hash_table {
  using key_view = typename hash_detail::key_traits<K>::view;
  using hash_fn = uint64_t (*)(key_view);
  using test_fn = int (*)(key_view, key_view);

  struct cell {
    K key{};
    V value{};
    // 0 marks an empty cell; otherwise a number unique to the entry, kept
    // when the entry moves, so a walk can tell a new occupant from the old.
    uint64_t stamp = 0;
  };

  hash_fn hash_function;
  test_fn test_function;
  std::vector<cell> cells;
  int32_t size = 0;             // number of cells, always a listed prime
  int32_t count = 0;            // occupied cells
  int32_t resize_threshold = 0; // count at which the next new key grows the table
  int32_t prime_offset = 0;     // index just past the prime giving `size`
  uint64_t next_stamp = 1;

  explicit hash_table(int32_t items = 0, hash_fn h = nullptr, test_fn t = nullptr)
      : hash_function(h ? h : default_hash()), test_function(t ? t : default_test()) {
    // Keys other than strings and pointer-like words need their own pair.
    if (!hash_function || !test_function) hash_detail::missing_key_functions();
    double wanted = static_cast<double>(items) / 0.75 + 1.0;
    size = hash_detail::prime_size(static_cast<int64_t>(wanted), &prime_offset);
    resize_threshold = static_cast<int32_t>(size * 0.75);
    cells.resize(static_cast<size_t>(size));
  }

  // Range-for over the occupied cells, in cell order.  The table must not
  // change during such a walk (hash_table_for_each allows removals).
  template <bool Const> struct basic_iterator {
    using table_t = std::conditional_t<Const, const hash_table, hash_table>;
    table_t *t;
    size_t pos;
    void skip() {
      while (pos < t->cells.size() && t->cells[pos].stamp == 0) ++pos;
    }
    auto &operator*() const { return t->cells[pos]; }
    auto *operator->() const { return &t->cells[pos]; }
    basic_iterator &operator++() {
      ++pos;
      skip();
      return *this;
    }
    bool operator==(const basic_iterator &o) const { return pos == o.pos; }
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;
  iterator begin() {
    iterator it{this, 0};
    it.skip();
    return it;
  }
  iterator end() { return iterator{this, cells.size()}; }
  const_iterator begin() const {
    const_iterator it{this, 0};
    it.skip();
    return it;
  }
  const_iterator end() const { return const_iterator{this, cells.size()}; }

  // Cell holding a key equal to k, or the empty cell ending its probe run.
  size_t find_cell(key_view k) const {
    size_t i = static_cast<size_t>(hash_function(k) % static_cast<uint64_t>(size));
    while (cells[i].stamp != 0) {
      if (test_function(k, key_view(cells[i].key))) return i;
      if (++i == cells.size()) i = 0;
    }
    return i;
  }

  size_t home(key_view k) const {
    return static_cast<size_t>(hash_function(k) % static_cast<uint64_t>(size));
  }

  void grow() {
    int64_t wanted = static_cast<int64_t>(size) * 2;
    int32_t newsize = hash_detail::prime_size(wanted, &prime_offset);
    std::vector<cell> old(static_cast<size_t>(newsize));
    old.swap(cells);
    size = newsize;
    resize_threshold = static_cast<int32_t>(newsize * 0.75);
    for (cell &c : old) {
      if (c.stamp == 0) continue;
      size_t i = home(key_view(c.key));
      while (cells[i].stamp != 0)
        if (++i == cells.size()) i = 0;
      cells[i] = std::move(c);
    }
  }

  static void empty_cell(cell &c) {
    c.key = K{};
    c.value = V{};
    c.stamp = 0;
  }

 private:
  static constexpr bool has_defaults = std::is_same_v<K, std::string> || hash_detail::pointer_like<K>;
  static uint64_t default_hash_fn(key_view k) {
    if constexpr (std::is_same_v<K, std::string>)
      return hash_string(k);
    else if constexpr (hash_detail::pointer_like<K>)
      return hash_pointer(hash_detail::key_word(k));
    else
      return 0;
  }
  static int default_test_fn(key_view a, key_view b) {
    if constexpr (has_defaults)
      return a == b;
    else
      return 0;
  }
  static constexpr hash_fn default_hash() { return has_defaults ? &default_hash_fn : nullptr; }
  static constexpr test_fn default_test() { return has_defaults ? &default_test_fn : nullptr; }
};

// A new empty table sized for `items` entries without growing.
template <typename K, typename V>
std::unique_ptr<hash_table<K, V>> hash_table_new(int32_t items,
                                                 typename hash_table<K, V>::hash_fn h = nullptr,
                                                 typename hash_table<K, V>::test_fn t = nullptr) {
  return std::make_unique<hash_table<K, V>>(items, h, t);
}

template <typename K, typename V> void hash_table_destroy(std::unique_ptr<hash_table<K, V>> &t) {
  t.reset();
}

// Tables of std::string keys, byte-wise or ignoring ASCII case.
template <typename V> std::unique_ptr<hash_table<std::string, V>> make_string_hash_table(int32_t items) {
  return hash_table_new<std::string, V>(items, hash_string, cmp_string);
}
template <typename V>
std::unique_ptr<hash_table<std::string, V>> make_nocase_string_hash_table(int32_t items) {
  return hash_table_new<std::string, V>(items, hash_string_nocase, string_cmp_nocase);
}

// The stored value, or null when the key is absent.  The pointer stays valid
// until the table is next modified.
template <typename K, typename V>
V *hash_table_get(hash_table<K, V> *t, typename hash_table<K, V>::key_view k) {
  size_t i = t->find_cell(k);
  return t->cells[i].stamp ? &t->cells[i].value : nullptr;
}
template <typename K, typename V>
const V *hash_table_get(const hash_table<K, V> *t, typename hash_table<K, V>::key_view k) {
  size_t i = t->find_cell(k);
  return t->cells[i].stamp ? &t->cells[i].value : nullptr;
}

// 1 when present, filling the non-null outs with the stored key and value.
template <typename K, typename V>
int hash_table_get_pair(hash_table<K, V> *t, typename hash_table<K, V>::key_view k,
                        std::type_identity_t<const K *> *orig_key, std::type_identity_t<V *> *value) {
  size_t i = t->find_cell(k);
  if (!t->cells[i].stamp) return 0;
  if (orig_key) *orig_key = &t->cells[i].key;
  if (value) *value = &t->cells[i].value;
  return 1;
}

template <typename K, typename V>
int hash_table_contains(const hash_table<K, V> *t, typename hash_table<K, V>::key_view k) {
  return t->cells[t->find_cell(k)].stamp != 0;
}

// Stores the pair; an equal stored key is replaced together with its value.
template <typename K, typename V>
void hash_table_put(hash_table<K, V> *t, std::type_identity_t<K> key, std::type_identity_t<V> value) {
  using kv = typename hash_table<K, V>::key_view;
  size_t i = t->find_cell(kv(key));
  if (t->cells[i].stamp) {
    t->cells[i].key = std::move(key);
    t->cells[i].value = std::move(value);
    return;
  }
  if (t->count >= t->resize_threshold) {
    t->grow();
    i = t->find_cell(kv(key));
  }
  ++t->count;
  auto &c = t->cells[i];
  c.key = std::move(key);
  c.value = std::move(value);
  c.stamp = t->next_stamp++;
}

// 1 when an entry was removed, 0 when the key was absent.
template <typename K, typename V> int hash_table_remove(hash_table<K, V> *t, typename hash_table<K, V>::key_view k) {
  using kv = typename hash_table<K, V>::key_view;
  size_t i = t->find_cell(k);
  auto &cells = t->cells;
  if (!cells[i].stamp) return 0;
  hash_table<K, V>::empty_cell(cells[i]);
  --t->count;
  // Re-place the rest of the probe run so no lookup stops early at the hole.
  size_t x = i;
  for (;;) {
    if (++x == cells.size()) x = 0;
    if (!cells[x].stamp) break;
    size_t h = t->home(kv(cells[x].key));
    for (;;) {
      if (!cells[h].stamp) {
        cells[h] = std::move(cells[x]);
        hash_table<K, V>::empty_cell(cells[x]);
        break;
      }
      if (h == x) break;
      if (++h == cells.size()) h = 0;
    }
  }
  return 1;
}

// Empties every cell; the size stays (a table never shrinks).
template <typename K, typename V> void hash_table_clear(hash_table<K, V> *t) {
  for (auto &c : t->cells)
    if (c.stamp) hash_table<K, V>::empty_cell(c);
  t->count = 0;
}

// Calls fn(const K &key, V &value) for every entry in cell order; a nonzero
// (or true) return stops the walk.  fn may remove the entry it was given
// (and others already visited) but must not add entries.
template <typename K, typename V, typename F> void hash_table_for_each(hash_table<K, V> *t, F &&fn) {
  auto &cells = t->cells;
  for (size_t i = 0; i < cells.size(); ++i) {
    while (cells[i].stamp) {
      uint64_t stamp = cells[i].stamp;
      if (fn(static_cast<const K &>(cells[i].key), cells[i].value)) return;
      // A removal may have moved another entry into this cell: show it too.
      if (cells[i].stamp == stamp) break;
    }
  }
}

// Explicit stepping in cell order.  The table must not be modified between
// hash_table_iterate and the last step.
template <typename K, typename V> struct hash_table_iterator {
  const K *key = nullptr;
  V *value = nullptr;
  size_t pos = 0;
  size_t end = 0;
  hash_table<K, V> *table = nullptr;
};

template <typename K, typename V> void hash_table_iterate(hash_table<K, V> *t, hash_table_iterator<K, V> *it) {
  it->table = t;
  it->pos = 0;
  it->end = t->cells.size();
}

template <typename K, typename V> int hash_table_iter_next(hash_table_iterator<K, V> *it) {
  auto &cells = it->table->cells;
  for (; it->pos < it->end; ++it->pos) {
    if (cells[it->pos].stamp) {
      it->key = &cells[it->pos].key;
      it->value = &cells[it->pos].value;
      ++it->pos;
      return 1;
    }
  }
  return 0;
}

template <typename K, typename V> int32_t hash_table_count(const hash_table<K, V> *t) { return t->count; }

// unique_ptr conveniences, so callers holding the table by owning pointer
// can pass it directly.
template <typename K, typename V>
V *hash_table_get(const std::unique_ptr<hash_table<K, V>> &t, typename hash_table<K, V>::key_view k) {
  return hash_table_get(t.get(), k);
}
template <typename K, typename V>
int hash_table_get_pair(const std::unique_ptr<hash_table<K, V>> &t, typename hash_table<K, V>::key_view k,
                        std::type_identity_t<const K *> *orig_key, std::type_identity_t<V *> *value) {
  return hash_table_get_pair(t.get(), k, orig_key, value);
}
template <typename K, typename V>
int hash_table_contains(const std::unique_ptr<hash_table<K, V>> &t, typename hash_table<K, V>::key_view k) {
  return hash_table_contains(static_cast<const hash_table<K, V> *>(t.get()), k);
}
template <typename K, typename V>
void hash_table_put(const std::unique_ptr<hash_table<K, V>> &t, std::type_identity_t<K> key,
                    std::type_identity_t<V> value) {
  hash_table_put(t.get(), std::move(key), std::move(value));
}
template <typename K, typename V>
int hash_table_remove(const std::unique_ptr<hash_table<K, V>> &t, typename hash_table<K, V>::key_view k) {
  return hash_table_remove(t.get(), k);
}
template <typename K, typename V> void hash_table_clear(const std::unique_ptr<hash_table<K, V>> &t) {
  hash_table_clear(t.get());
}
template <typename K, typename V, typename F>
void hash_table_for_each(const std::unique_ptr<hash_table<K, V>> &t, F &&fn) {
  hash_table_for_each(t.get(), std::forward<F>(fn));
}
template <typename K, typename V> int32_t hash_table_count(const std::unique_ptr<hash_table<K, V>> &t) {
  return t->count;
}

// ---- string sets ------------------------------------------------------------

// A set of owned strings: a table whose values are a fixed marker.  Make one
// with make_string_hash_table<bool> or make_nocase_string_hash_table<bool>.
using string_set = hash_table<std::string, bool>;

// Adds a copy of text when not yet present.
void string_set_add(string_set *set, std::string_view text);
int string_set_contains(const string_set *set, std::string_view text);
// Every member, in cell order.
std::vector<std::string> string_set_to_array(const string_set *set);
// Releases the set and its strings.
void string_set_free(std::unique_ptr<string_set> &set);

// Releases every key and value held by the table and empties it; the table
// itself stays.  (The table owns what it stores, so this is a clear.)
template <typename K, typename V> void free_keys_and_values(hash_table<K, V> *t) { hash_table_clear(t); }
