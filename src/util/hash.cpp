// Key functions, the prime list and the string-set helpers of the hash table.
#include "util/hash.h"

#include <cstdio>
#include <cstdlib>

#include "util/strutil.h"

namespace {

// Ascending primes, each about 1.3 times the one before.
const int32_t primes[] = {
    13,        19,        29,        41,        59,        79,         107,        149,
    197,       263,       347,       457,       599,       787,        1031,       1361,
    1777,      2333,      3037,      3967,      5167,      6719,       8737,       11369,
    14783,     19219,     24989,     32491,     42257,     54941,      71429,      92861,
    120721,    156941,    204047,    265271,    344857,    448321,     582821,     757693,
    985003,    1280519,   1664681,   2164111,   2813353,   3657361,    4754591,    6180989,
    8035301,   10445899,  13579681,  17653589,  22949669,  29834603,   38784989,   50420551,
    65546729,  85210757,  110774011, 144006217, 187208107, 243370577,  316381771,  411296309,
    534685237, 695090819, 903618083, 1174703521, 1527114613, 1837299131, 2147483647,
};
static_assert(sizeof primes / sizeof primes[0] == 71);

// Bytes count as signed characters widened to 32 bits: 0xE9 adds 2^32 - 23.
inline uint32_t signed_byte(char c) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}

} // namespace

namespace hash_detail {

// A new table searches from offset 0, and grow resumes at the stored offset. A table made for 0
// items asks for 1 and gets 13 with offset 1; growing it asks for 26, passes 19 and gets 29 with
// offset 3. wanted is 64-bit because twice a size can exceed int32_t.
int32_t prime_size(int64_t wanted, int32_t *offset) {
  for (int32_t i = *offset; i < static_cast<int32_t>(sizeof primes / sizeof primes[0]); ++i) {
    if (primes[i] >= wanted) {
      *offset = i + 1;
      return primes[i];
    }
  }
  // Doubling 1174703521 asks for 2349407042, past the last prime, and ends here.
  fprintf(stderr, "Hash table size %lld is too large.\n", static_cast<long long>(wanted));
  abort();
}

void missing_key_functions() {
  fprintf(stderr, "hash_table: no hash or test function for this key type.\n");
  abort();
}

} // namespace hash_detail

// The 32-bit accumulator wraps, and the upper half of the result is zero. The key "ab" gives 97 *
// 31 + 98 = 3105.
uint64_t hash_string(std::string_view key) {
  if (key.empty()) return 0;
  uint32_t h = signed_byte(key[0]);
  for (size_t i = 1; i < key.size(); ++i) h = h * 31 + signed_byte(key[i]);
  return h;
}

// Must be paired with string_cmp_nocase: keys that compare equal have to start probing at the same
// cell, or find_cell could miss them.
uint64_t hash_string_nocase(std::string_view key) {
  if (key.empty()) return 0;
  uint32_t h = signed_byte(c_tolower(key[0]));
  for (size_t i = 1; i < key.size(); ++i) h = h * 31 + signed_byte(c_tolower(key[i]));
  return h;
}

// Nonzero means equal, the reverse of strcmp, as find_cell expects.
int cmp_string(std::string_view a, std::string_view b) { return a == b; }

int string_cmp_nocase(std::string_view a, std::string_view b) {
  return c_strcaseeq(a, b) ? 1 : 0;
}

// Each step can be undone modulo 2^64, so distinct words keep distinct hashes and can meet only
// when reduced to a cell index. Zero stays zero.
uint64_t hash_pointer(uint64_t k) {
  k += k << 12;
  k ^= k >> 22;
  k += k << 4;
  k ^= k >> 9;
  k += k << 10;
  k ^= k >> 2;
  k += k << 7;
  k ^= k >> 12;
  k += k << 44;
  k ^= k >> 54;
  k += k << 36;
  k ^= k >> 41;
  k += k << 42;
  k ^= k >> 34;
  k += k << 39;
  k ^= k >> 44;
  return k;
}

void string_set_add(string_set *set, std::string_view text) {
  // Testing first saves the string copy for a present member and keeps its first spelling in a
  // case-ignoring set, where hash_table_put would replace the key.
  if (hash_table_contains(set, text)) return;
  hash_table_put(set, std::string(text), true);
}

int string_set_contains(const string_set *set, std::string_view text) { return hash_table_contains(set, text); }

std::vector<std::string> string_set_to_array(const string_set *set) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(set->count));
  for (const auto &c : *set) out.push_back(c.key);
  return out;
}

void string_set_free(std::unique_ptr<string_set> &set) { set.reset(); }
