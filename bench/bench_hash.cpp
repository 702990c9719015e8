// The string-keyed hash table against std::unordered_map on the pattern of
// the visited-URL set and the downloaded-file registry: insert many URLs,
// look each up, miss as often, remove half.  Prints the time ratio
// (hash_table / unordered_map; below 1 is faster).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/hash.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs one fixed sequence of operations on whichever table the callables wrap. Adding each look-up
// to the checksum keeps the results in use and lets the caller compare both tables.
template <typename Insert, typename Find, typename Erase>
double run(const std::vector<std::string> &keys, const std::vector<std::string> &misses, Insert ins,
           Find find, Erase erase, long &checksum) {
  auto t = std::chrono::steady_clock::now();
  for (size_t i = 0; i < keys.size(); ++i) ins(keys[i], static_cast<int>(i));
  for (int round = 0; round < 3; ++round) {
    for (const auto &k : keys) checksum += find(k);
    // These keys were never inserted, so each adds -1.
    for (const auto &k : misses) checksum += find(k);
  }
  // Removes the even positions, so the last pass mixes hits and misses. With 4 keys each round
  // adds 6 - 4 = 2 and the last pass -1 + 1 - 1 + 3 = 2, 8 in all.
  for (size_t i = 0; i < keys.size(); i += 2) erase(keys[i]);
  for (const auto &k : keys) checksum += find(k);
  return seconds_since(t);
}

} // namespace

int main(int argc, char **argv) {
  size_t n = argc > 1 ? std::stoul(argv[1]) : 300000;
  std::vector<std::string> keys, misses;
  for (size_t i = 0; i < n; ++i) {
    // The running number makes each key unique, while the long common prefix makes comparisons
    // look past the host.
    keys.push_back("http://www.example.com/dir" + std::to_string(i % 97) + "/page-" + std::to_string(i) + ".html");
    misses.push_back("http://www.example.org/other/" + std::to_string(i));
  }
  long sum_a = 0, sum_b = 0;
  double best_a = 1e9, best_b = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    // A new table each repetition, so every run starts empty; its destruction falls outside the
    // timed span.
    auto table = make_string_hash_table<int>(0);
    double a = run(
        keys, misses, [&](const std::string &k, int v) { hash_table_put(table, k, v); },
        [&](const std::string &k) {
          // A null pointer means absent and becomes -1, matching the map's callable below; stored
          // values are indexes from 0 up, so the two cannot be confused.
          int *v = hash_table_get(table, k);
          return v ? *v : -1;
        },
        [&](const std::string &k) { hash_table_remove(table, k); }, sum_a);
    std::unordered_map<std::string, int> map;
    double b = run(
        keys, misses, [&](const std::string &k, int v) { map[k] = v; },
        [&](const std::string &k) {
          auto it = map.find(k);
          return it == map.end() ? -1 : it->second;
        },
        [&](const std::string &k) { map.erase(k); }, sum_b);
    best_a = a < best_a ? a : best_a;
    best_b = b < best_b ? b : best_b;
  }
  // Both sums cover all three repetitions, so a differing look-up result normally shows here and
  // no ratio is printed.
  if (sum_a != sum_b) {
    fprintf(stderr, "bench_hash: results differ (%ld vs %ld)\n", sum_a, sum_b);
    return 1;
  }
  printf("hash_table vs std::unordered_map, %zu URL keys: time ratio %.2f\n", n, best_a / best_b);
  return 0;
}
