#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/hash.h"

namespace {

TEST(HashFunctions, KnownValues) {
  struct Case {
    const char *text;
    uint64_t exact, nocase;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 97, 97},
      {"ab", 3105, 3105},
      {"AB", 65 * 31 + 66, 3105},
      {"\xE9", 4294967273u, 4294967273u},     // a high byte counts as negative
      {"a\xE9", 97 * 31 - 23, 97 * 31 - 23}, // ... and is added modulo 2^32
      {"\xE9\x01", uint32_t(4294967273u * 31u + 1u), uint32_t(4294967273u * 31u + 1u)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hash_string(c.text), c.exact) << c.text;
    EXPECT_EQ(hash_string_nocase(c.text), c.nocase) << c.text;
  }
  EXPECT_EQ(hash_string_nocase("Content-Type"), hash_string("content-type"));
  // Only ASCII letters fold.
  EXPECT_NE(hash_string_nocase("\xC9"), hash_string_nocase("\xE9"));

  // The pointer hash is a fixed sixteen-step shift-add/shift-xor mix; these
  // values were worked out apart from this code (Python integers masked to
  // 64 bits, the steps in order), so a mistyped step or shift shows here.
  EXPECT_EQ(hash_pointer(uint64_t(0)), 0u);
  EXPECT_EQ(hash_pointer(uint64_t(1)), 0x83131092a0823b2dULL);
  EXPECT_EQ(hash_pointer(uint64_t(2)), 0x6284da541147ab5ULL);
  EXPECT_EQ(hash_pointer(uint64_t(0xdeadbeef)), 0x6e7c083f52af0175ULL);
  EXPECT_EQ(hash_pointer(~uint64_t(0)), 0x27d67bb2bdefd142ULL);

  EXPECT_EQ(cmp_string("abc", "abc"), 1);
  EXPECT_EQ(cmp_string("abc", "abC"), 0);
  EXPECT_EQ(string_cmp_nocase("abc", "ABC"), 1);
  EXPECT_EQ(string_cmp_nocase("abc", "abcd"), 0);
  EXPECT_EQ(string_cmp_nocase("\xE9", "\xC9"), 0);
}

TEST(HashFunctions, PointerHashSpreadsAlignedKeys) {
  // Heap addresses differ only in their middle bits and are multiples of
  // 16: their hashes must still fill the cells of a table evenly, and one
  // flipped key bit must change about half of the hash bits.
  const int cells = 1031, keys = 20 * cells;
  std::vector<int> load(cells);
  std::set<uint64_t> seen;
  for (int i = 0; i < keys; ++i) {
    uint64_t h = hash_pointer(0x7f0000001000ULL + 16ULL * static_cast<uint64_t>(i));
    seen.insert(h);
    load[h % cells]++;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(keys));
  double chi2 = 0;
  for (int n : load) chi2 += (n - 20.0) * (n - 20.0) / 20.0;
  // For 1030 degrees of freedom a uniform spread stays well below 1200.
  EXPECT_LT(chi2, 1200.0);
  EXPECT_GT(*std::min_element(load.begin(), load.end()), 0);

  for (int bit = 0; bit < 64; ++bit) {
    long flipped = 0;
    for (uint64_t k = 1; k <= 256; ++k) {
      uint64_t key = k * 0x9e3779b97f4a7c15ULL;
      flipped += __builtin_popcountll(hash_pointer(key) ^ hash_pointer(key ^ (1ULL << bit)));
    }
    double mean = flipped / 256.0;
    EXPECT_GT(mean, 24.0) << "bit " << bit;
    EXPECT_LT(mean, 40.0) << "bit " << bit;
  }
}

TEST(HashTable, SizesAndGrowth) {
  hash_table<int, int> t(0);
  EXPECT_EQ(t.size, 13);
  EXPECT_EQ(t.resize_threshold, 9);
  std::vector<std::pair<int, int>> seen; // (keys added, size)
  for (int i = 0; i < 22; ++i) {
    hash_table_put(&t, i, i);
    seen.push_back({i + 1, t.size});
  }
  EXPECT_EQ(seen[8].second, 13); // 9 keys still fit
  EXPECT_EQ(seen[9].second, 29); // the 10th grows
  EXPECT_EQ(seen[20].second, 29);
  EXPECT_EQ(seen[21].second, 59); // the 22nd grows again
  EXPECT_EQ(t.count, 22);
  for (int i = 0; i < 22; ++i) ASSERT_NE(hash_table_get(&t, i), nullptr) << i;

  hash_table<int, int> ten(10);
  EXPECT_EQ(ten.size, 19);
  EXPECT_EQ(ten.resize_threshold, 14);

  // Clearing keeps the grown size: the table never shrinks.
  int32_t size = t.size, offset = t.prime_offset;
  hash_table_clear(&t);
  EXPECT_EQ(hash_table_count(&t), 0);
  EXPECT_EQ(t.size, size);
  EXPECT_EQ(t.prime_offset, offset);
  EXPECT_EQ(hash_table_get(&t, 3), nullptr);
  hash_table_put(&t, 3, 30);
  EXPECT_EQ(*hash_table_get(&t, 3), 30);
}

// Pointer keys hashed by content, so that a second, equal string is a
// different key pointer.
uint64_t hash_cstr(const char *const &k) { return hash_string(k); }
int cmp_cstr(const char *const &a, const char *const &b) { return cmp_string(a, b); }

TEST(HashTable, PutReplacesStoredKeyAndValue) {
  hash_table<const char *, int> t(0, hash_cstr, cmp_cstr);
  char first[] = "host", second[] = "host";
  hash_table_put(&t, first, 1);
  int32_t size = t.size;
  hash_table_put(&t, second, 2);
  EXPECT_EQ(hash_table_count(&t), 1);
  EXPECT_EQ(t.size, size);
  const char *const *stored = nullptr;
  int *value = nullptr;
  ASSERT_EQ(hash_table_get_pair(&t, "host", &stored, &value), 1);
  EXPECT_EQ(*stored, second); // the new pointer, not just an equal one
  EXPECT_EQ(*value, 2);
  EXPECT_EQ(hash_table_get_pair(&t, "other", &stored, nullptr), 0);
  EXPECT_EQ(hash_table_get_pair(&t, "host", nullptr, nullptr), 1);
}

TEST(HashTable, NullValuesAndZeroKeys) {
  hash_table<void *, void *> ptrs(0);
  hash_table_put(&ptrs, nullptr, nullptr);
  void **v = hash_table_get(&ptrs, nullptr);
  ASSERT_NE(v, nullptr); // present, with a null value
  EXPECT_EQ(*v, nullptr);
  EXPECT_EQ(hash_table_contains(&ptrs, nullptr), 1);
  // The all-ones word is an ordinary key too.
  void *ones = reinterpret_cast<void *>(~uintptr_t(0));
  EXPECT_EQ(hash_table_contains(&ptrs, ones), 0);
  hash_table_put(&ptrs, ones, ones);
  EXPECT_EQ(*hash_table_get(&ptrs, ones), ones);
  EXPECT_EQ(hash_table_remove(&ptrs, nullptr), 1);
  EXPECT_EQ(hash_table_contains(&ptrs, nullptr), 0);

  hash_table<int, std::string> fds(0); // descriptor 0 is a key like any other
  hash_table_put(&fds, 0, "stdin");
  hash_table_put(&fds, -1, "bad");
  EXPECT_EQ(*hash_table_get(&fds, 0), "stdin");
  EXPECT_EQ(*hash_table_get(&fds, -1), "bad");
  EXPECT_EQ(hash_table_get(&fds, 1), nullptr);
}

TEST(HashTable, ReleasesWhatItStores) {
  // Values held by owning pointers are released when replaced, removed,
  // cleared, or when the table goes; moved entries keep theirs.
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), c = std::make_shared<int>(3);
  {
    hash_table<int, std::shared_ptr<int>> t(0);
    for (int k = 0; k < 30; ++k) hash_table_put(&t, k, k % 2 ? a : b); // grows twice
    EXPECT_EQ(a.use_count(), 1 + 15);
    EXPECT_EQ(b.use_count(), 1 + 15);
    hash_table_put(&t, 1, c); // replaced
    EXPECT_EQ(a.use_count(), 1 + 14);
    for (int k = 0; k < 30; k += 2) hash_table_remove(&t, k);
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(**hash_table_get(&t, 1), 3);
    hash_table_clear(&t);
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(c.use_count(), 1);
    hash_table_put(&t, 5, a);
  }
  EXPECT_EQ(a.use_count(), 1);

  auto owned = hash_table_new<int, std::unique_ptr<std::string>>(0);
  hash_table_put(owned, 7, std::make_unique<std::string>("seven"));
  EXPECT_EQ(**hash_table_get(owned, 7), "seven");
  hash_table_destroy(owned);
  EXPECT_EQ(owned, nullptr);
}

// All keys of a group share a home cell, so runs are long and wrap.
uint64_t weak_hash(const int &k) { return static_cast<uint64_t>(k / 4); }
int int_eq(const int &a, const int &b) { return a == b; }

TEST(HashTable, RemovalKeepsProbeRunsWhole) {
  hash_table<int, int> t(0, weak_hash, int_eq);
  // Home cell 12 (the last of 13): the run wraps to cells 0, 1, 2;
  // keys 0..3 start at cell 0 and extend it.
  for (int k : {48, 49, 50, 51, 0, 1, 2, 3}) hash_table_put(&t, k, k * 10);
  ASSERT_EQ(t.size, 13);
  EXPECT_EQ(hash_table_remove(&t, 99), 0);
  EXPECT_EQ(hash_table_count(&t), 8);
  EXPECT_EQ(hash_table_remove(&t, 49), 1);
  EXPECT_EQ(hash_table_remove(&t, 0), 1);
  EXPECT_EQ(hash_table_remove(&t, 0), 0);
  EXPECT_EQ(hash_table_count(&t), 6);
  for (int k : {48, 50, 51, 1, 2, 3}) {
    int *v = hash_table_get(&t, k);
    ASSERT_NE(v, nullptr) << k;
    EXPECT_EQ(*v, k * 10);
  }
  EXPECT_EQ(hash_table_get(&t, 49), nullptr);
}

TEST(HashTable, MatchesReferenceMapUnderRandomOperations) {
  hash_table<int, int> t(0, weak_hash, int_eq);
  std::map<int, int> ref;
  uint32_t state = 12345;
  auto rnd = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  for (int step = 0; step < 20000; ++step) {
    int key = static_cast<int>(rnd() % 300);
    switch (rnd() % 3) {
    case 0:
    case 1:
      hash_table_put(&t, key, step);
      ref[key] = step;
      break;
    default:
      ASSERT_EQ(hash_table_remove(&t, key), static_cast<int>(ref.erase(key))) << step;
    }
    if (step % 500 == 0) {
      ASSERT_EQ(hash_table_count(&t), static_cast<int32_t>(ref.size()));
      for (int k = 0; k < 300; ++k) {
        auto it = ref.find(k);
        int *v = hash_table_get(&t, k);
        if (it == ref.end())
          ASSERT_EQ(v, nullptr) << k;
        else
          ASSERT_TRUE(v && *v == it->second) << k;
      }
    }
  }
  ASSERT_LE(t.count, t.resize_threshold);
}

TEST(HashTable, ForEachRemovingEveryEntryShowsEachOnce) {
  hash_table<int, int> t(0, weak_hash, int_eq);
  // Dense runs, so that removals move later entries into visited cells.
  for (int k = 0; k < 40; ++k) hash_table_put(&t, k, 0);
  std::multiset<int> shown;
  hash_table_for_each(&t, [&](const int &k, int &) {
    shown.insert(k);
    hash_table_remove(&t, k);
    return 0;
  });
  EXPECT_EQ(hash_table_count(&t), 0);
  ASSERT_EQ(shown.size(), 40u);
  for (int k = 0; k < 40; ++k) EXPECT_EQ(shown.count(k), 1u) << k;

  // A nonzero return stops the walk at once.
  for (int k = 0; k < 10; ++k) hash_table_put(&t, k, 0);
  int calls = 0;
  hash_table_for_each(&t, [&](const int &, int &) { return ++calls == 3; });
  EXPECT_EQ(calls, 3);
}

TEST(HashTable, WalksFollowCellOrder) {
  // 13 cells: 'a' (97) and 'n' (110) are both at home in cell 6, 'b' in 7.
  struct Case {
    std::vector<std::string> inserted, walked;
  };
  const Case cases[] = {
      {{"n", "a", "b"}, {"n", "a", "b"}},
      {{"b", "n", "a"}, {"n", "b", "a"}},
      {{"a", "b", "n"}, {"a", "b", "n"}},
  };
  for (const Case &c : cases) {
    auto t = make_string_hash_table<int>(0);
    for (const auto &k : c.inserted) hash_table_put(t, k, 0);
    std::vector<std::string> by_each, by_iter, by_range;
    hash_table_for_each(t, [&](const std::string &k, int &) {
      by_each.push_back(k);
      return 0;
    });
    hash_table_iterator<std::string, int> it;
    hash_table_iterate(t.get(), &it);
    while (hash_table_iter_next(&it)) by_iter.push_back(*it.key);
    for (const auto &cell : *t) by_range.push_back(cell.key);
    EXPECT_EQ(by_each, c.walked);
    EXPECT_EQ(by_iter, c.walked);
    EXPECT_EQ(by_range, c.walked);
  }
}

TEST(HashTable, NocaseStringTable) {
  auto t = make_nocase_string_hash_table<int>(0);
  hash_table_put(t, "Content-Length", 1);
  EXPECT_EQ(*hash_table_get(t, "content-length"), 1);
  hash_table_put(t, "CONTENT-LENGTH", 2);
  EXPECT_EQ(hash_table_count(t), 1);
  const std::string *stored;
  ASSERT_EQ(hash_table_get_pair(t, "content-LENGTH", &stored, nullptr), 1);
  EXPECT_EQ(*stored, "CONTENT-LENGTH");
  EXPECT_EQ(hash_table_get(t, "content-lengt"), nullptr);
}

TEST(StringSet, AddContainsToArray) {
  auto set = make_string_hash_table<bool>(0);
  for (const char *s : {"b", "a", "b", "c", "a"}) string_set_add(set.get(), s);
  EXPECT_EQ(hash_table_count(set), 3);
  EXPECT_EQ(string_set_contains(set.get(), "a"), 1);
  EXPECT_EQ(string_set_contains(set.get(), "A"), 0);
  std::vector<std::string> all = string_set_to_array(set.get());
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c"})); // cells 6, 7, 8
  string_set_free(set);
  EXPECT_EQ(set, nullptr);

  auto nocase = make_nocase_string_hash_table<bool>(0);
  string_set_add(nocase.get(), "Example.COM");
  string_set_add(nocase.get(), "example.com");
  EXPECT_EQ(hash_table_count(nocase), 1);
  EXPECT_EQ(string_set_to_array(nocase.get()), std::vector<std::string>{"Example.COM"});
}

} // namespace
