// The DNS cache and its address lists shared by several transfers at once:
// lookups, refreshes and releases side by side, and connection failures on
// one shared list reported by several transfers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../support/run_together.h"
#include "net/host.h"
#include "net_test_support.h"

namespace {

constexpr int threads = 6;

std::atomic<int> resolver_calls = 0;

// Answers "hN.test" with 127.0.0.N and 127.0.1.N.
int numbered_resolver(const char *host, int, int, std::vector<ip_address> *out) {
  ++resolver_calls;
  int n = atoi(host + 1);
  std::string a = "127.0.0." + std::to_string(n), b = "127.0.1." + std::to_string(n);
  out->push_back(nettest::ipv4(a.c_str()));
  out->push_back(nettest::ipv4(b.c_str()));
  return 0;
}

TEST(HostConcurrent, CachedLookupsSideBySide) {
  nettest::opt_guard guard;
  opt.dnscache = true;
  opt.verbose = 0;
  opt.quiet = true;
  host_cleanup();
  host_set_resolver(numbered_resolver);
  resolver_calls = 0;
  run_together(threads, [](int who) {
    for (int round = 0; round < 200; ++round) {
      int n = (round + who) % 16 + 1;
      std::string host = "h" + std::to_string(n) + ".test";
      int flags = lookup_silent | (round % 50 == who ? lookup_refresh : 0);
      address_list *al = lookup_host(host.c_str(), flags);
      ASSERT_NE(al, nullptr);
      ASSERT_EQ(al->count, 2);
      EXPECT_EQ(print_address(address_list_address_at(al, 0)), "127.0.0." + std::to_string(n));
      address_list_set_connected(al);
      address_list_release(al);
    }
  });
  // Every name was resolved at least once and far fewer times than asked.
  EXPECT_GE(resolver_calls.load(), 16);
  EXPECT_LT(resolver_calls.load(), threads * 200 / 2);
  host_cleanup();
  host_set_resolver(nullptr);
}

TEST(HostConcurrent, FailuresOfOneAddressReportedTwiceAdvanceOnce) {
  address_list al;
  al.count = 3;
  al.addresses = {nettest::ipv4("127.0.0.1"), nettest::ipv4("127.0.0.2"),
                  nettest::ipv4("127.0.0.3")};
  al.refcount = 1;
  for (int round = 0; round < 60; ++round) {
    int start, end;
    address_list_get_bounds(&al, &start, &end);
    // Every transfer tried the same first address and failed on it.
    run_together(threads, [&](int) {
      EXPECT_TRUE(address_list_address_at(&al, start) != nullptr);
      address_list_set_faulty(&al, start);
    });
    EXPECT_EQ(al.faulty.load(), (start + 1) % 3) << round;
  }
}

} // namespace
