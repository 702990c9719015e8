// Host resolution: validators, suffix match, address lists, and lookup_host
// with its cache, ordering, messages and timeout.
#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/host.h"
#include "util/ipaddr.h"
#include "net_test_support.h"

using nettest::ipv4;
using nettest::ipv6;
using nettest::log_capture;
using nettest::opt_guard;

namespace {

// The validators take a half-open range, so the end pointer sits on the terminator and the
// terminator itself is not part of the address.
bool v4(const char *s) { return is_valid_ipv4_address(s, s + strlen(s)); }
bool v6(const char *s) { return is_valid_ipv6_address(s, s + strlen(s)); }

// Each part is judged by its value and not by its digit count: 0000000255 passes as 255, while 256
// fails. The row with 99999999999 exceeds 32 bits, so a parser that let the running value wrap
// could take it for a small number.
TEST(AddressValidators, Ipv4) {
  struct {
    const char *text;
    bool valid;
  } cases[] = {
      {"1.2.3.4", true},          {"001.2.3.4", true},      {"255.255.255.255", true},
      {"0.0.0.0", true},          {"0000000255.1.1.1", true}, {"256.1.1.1", false},
      {"1.2.3", false},           {"1.2.3.4.", false},      {"1..2.3", false},
      {".1.2.3", false},          {"1.2.3.4.5", false},     {"1.2.3.4a", false},
      {"", false},                {"1.2.3.-4", false},      {" 1.2.3.4", false},
      {"99999999999.1.1.1", false},
  };
  for (const auto &c : cases) EXPECT_EQ(v4(c.text), c.valid) << c.text;
}

TEST(AddressValidators, Ipv6) {
  struct {
    const char *text;
    bool valid;
  } cases[] = {
      {"::", true},
      {"::1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"::ffff:1.2.3.4", true},
      {"fe80::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"ABCD:ef01::", true},
      {":1", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false},
      {"12345::", false},
      {"1:", false},
      {"", false},
      {":::", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"1:2:3:4::5:6:7:8", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"::1.2.3", false},
      {"g::", false},
      {"[::1]", false},
      {"1.2.3.4", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(v6(c.text), c.valid) << c.text;
    // The validator follows the system's own parser.
    unsigned char buf[16];
    // inet_pton returns 1 only for text it could parse, hence the comparison with 1. Checking the
    // expected column against it as well means a wrong row in the table shows up, not just a wrong
    // validator.
    EXPECT_EQ(inet_pton(AF_INET6, c.text, buf) == 1, c.valid) << "inet_pton " << c.text;
  }
  // Only the range is read: a longer buffer cut at the address.
  const char *text = "::1junk";
  // Three characters cover "::1", so the range ends before "junk".
  EXPECT_TRUE(is_valid_ipv6_address(text, text + 3));
  EXPECT_TRUE(is_valid_ip_address("10.0.0.1"));
  EXPECT_TRUE(is_valid_ip_address("::1"));
  EXPECT_FALSE(is_valid_ip_address("localhost"));
}

// The match is on text alone and ignores label boundaries, so "xb.c" matches "b.c" although it is
// a different domain. The name must end with the pattern: "b.cd" merely contains it, and "c" is
// shorter than it.
TEST(Sufmatch, TextualCaseFoldedSuffix) {
  std::vector<std::string> list = {"", "b.c", "EXAMPLE.org"};
  struct {
    const char *name;
    bool match;
  } cases[] = {
      {"a.b.c", true},        {"xb.c", true},  {"B.C", true},   {"b.c", true},
      {"www.example.ORG", true}, {"b.cd", false}, {"c", false},   {"example.com", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(sufmatch(list, c.name), c.match) << c.name;
  EXPECT_FALSE(sufmatch({""}, "anything"));
  EXPECT_FALSE(sufmatch({}, "anything"));
}

TEST(Sufmatch, AcceptDomain) {
  opt_guard g;
  opt.domains = {"shop.test"};
  opt.excludedomains = {"bad.shop.test"};
  // The exclude list wins over the accept list: bad.shop.test ends in shop.test and is still
  // refused. Once opt.domains is cleared, a host that matches neither list is accepted.
  EXPECT_TRUE(accept_domain_host("www.shop.test"));
  EXPECT_FALSE(accept_domain_host("bad.shop.test"));
  EXPECT_FALSE(accept_domain_host("other.test"));
  opt.domains.clear();
  EXPECT_TRUE(accept_domain_host("other.test"));
}

// Builds a heap list outside the cache, with the caller holding its single reference, so each list
// made here is given back with address_list_release.
address_list *make_list(std::vector<ip_address> addrs) {
  auto *al = new address_list;
  // The size is read before the move on the next line, which may leave addrs empty.
  al->count = static_cast<int>(addrs.size());
  al->addresses = std::move(addrs);
  al->refcount = 1;
  return al;
}

// The bounds are a half-open range whose start moves past each address reported faulty. With three
// addresses, faults on 0 and 1 move start to 2, and a fault on 2 brings it round to 0.
TEST(AddressList, FaultyAdvancesAndWraps) {
  address_list *al = make_list({ipv4("127.0.0.1"), ipv4("127.0.0.2"), ipv4("127.0.0.3")});
  int start, end;
  address_list_get_bounds(al, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 3);
  address_list_set_faulty(al, 0);
  address_list_set_faulty(al, 1);
  address_list_get_bounds(al, &start, &end);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(print_address(address_list_address_at(al, 2)), "127.0.0.3");
  address_list_set_faulty(al, 2);
  // Every address failed: the next attempt tries them all again.
  address_list_get_bounds(al, &start, &end);
  EXPECT_EQ(start, 0);
  // Reporting faults does not mark the list as connected; that takes address_list_set_connected.
  EXPECT_FALSE(address_list_connected_p(al));
  address_list_set_connected(al);
  EXPECT_TRUE(address_list_connected_p(al));
  address_list_release(al);
}

// Two addresses are equal only if family, bytes and IPv6 scope all agree. The same fe80::1 is
// therefore not found until the probe carries scope 2 like the stored entry.
TEST(AddressList, ContainsComparesFamilyBytesAndScope) {
  ip_address scoped = ipv6("fe80::1");
  scoped.ipv6_scope = 2;
  address_list *al = make_list({ipv4("10.0.0.1"), scoped});
  ip_address probe = ipv4("10.0.0.1");
  EXPECT_TRUE(address_list_contains(al, &probe));
  probe = ipv4("10.0.0.2");
  EXPECT_FALSE(address_list_contains(al, &probe));
  probe = ipv6("fe80::1");
  EXPECT_FALSE(address_list_contains(al, &probe)) << "scope differs";
  probe.ipv6_scope = 2;
  EXPECT_TRUE(address_list_contains(al, &probe));
  // The first four bytes of a v6 address equal to a v4 address do not count.
  ip_address v6_lookalike = ipv6("a00:1::");
  address_list *al4 = make_list({ipv4("10.0.0.1")});
  EXPECT_FALSE(address_list_contains(al4, &v6_lookalike));
  address_list_release(al4);
  address_list_release(al);
}

TEST(AddressList, PrintAddress) {
  ip_address a = ipv4("192.0.2.1");
  EXPECT_EQ(print_address(&a), "192.0.2.1");
  a = ipv6("2001:db8::1");
  EXPECT_EQ(print_address(&a), "2001:db8::1");
  // No such address family is expected, so the conversion fails and print_address yields an error
  // text. Searching backwards from position 0 can match only at the start, so just the prefix is
  // compared.
  a.family = 12345;
  EXPECT_EQ(std::string(print_address(&a)).rfind("<error: ", 0), 0u);
}

// ---- lookup_host with a scripted resolver

struct fake_answer {
  std::vector<ip_address> addrs;
  // Zero means success; any other value is returned to lookup_host as a getaddrinfo style EAI_
  // code, and addrs is then ignored.
  int rc = 0;
  int sleep_ms = 0;
};
fake_answer fake;
std::atomic<int> fake_calls;
int fake_family_seen;
int fake_flags_seen;

// Stands in for the system resolver: it records what lookup_host asked for, then plays back the
// answer held in fake. The delay comes before either outcome, so a slow failure can be scripted as
// well as a slow success.
int fake_resolver(const char *, int family, int flags, std::vector<ip_address> *out) {
  ++fake_calls;
  fake_family_seen = family;
  fake_flags_seen = flags;
  if (fake.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(fake.sleep_ms));
  if (fake.rc) {
    // EAI_SYSTEM tells the caller that the real reason is in errno. It is set right before the
    // return so that nothing here can overwrite it.
    if (fake.rc == EAI_SYSTEM) errno = ECONNRESET;
    return fake.rc;
  }
  *out = fake.addrs;
  return 0;
}

// Gives each test an emptied cache, a blank scripted answer and a call count of zero. Without
// this, a name cached by one test could be answered in another without reaching fake_resolver.
class LookupHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_cleanup();
    fake = fake_answer{};
    fake_calls = 0;
    host_set_resolver(fake_resolver);
    opt.iri = false;
  }
  void TearDown() override {
    host_set_resolver(nullptr);
    host_cleanup();
  }
  // As a member, it is constructed before SetUp and destroyed after TearDown, so it spans every
  // option change a test makes.
  opt_guard guard;
};

// Keeps the order of the list, so comparing the result checks the ordering as well as the
// contents.
std::vector<std::string> texts(const address_list *al) {
  std::vector<std::string> r;
  for (const ip_address &ip : al->addresses) r.push_back(print_address(&ip));
  return r;
}

TEST_F(LookupHost, OrdersByPreferredFamilyStably) {
  fake.addrs = {ipv4("10.0.0.1"), ipv6("::a"), ipv4("10.0.0.2"), ipv6("::b")};
  struct {
    prefer_family_type pref;
    std::vector<std::string> order;
  } cases[] = {
      {prefer_ipv6, {"::a", "::b", "10.0.0.1", "10.0.0.2"}},
      {prefer_ipv4, {"10.0.0.1", "10.0.0.2", "::a", "::b"}},
      {prefer_none, {"10.0.0.1", "::a", "10.0.0.2", "::b"}},
  };
  // The same name is looked up under each preference. A cached list would keep the order made for
  // the first one.
  opt.dnscache = false;
  for (const auto &c : cases) {
    opt.preferfamily = c.pref;
    address_list *al = lookup_host("multi.test", lookup_silent);
    ASSERT_NE(al, nullptr);
    EXPECT_EQ(texts(al), c.order) << c.pref;
    address_list_release(al);
  }
}

TEST_F(LookupHost, ResolvingLineShowsThreeAddressesUnlessAllAsked) {
  for (int i = 1; i <= 5; i++)
    fake.addrs.push_back(ipv4(("127.0.0." + std::to_string(i)).c_str()));
  // five.test is looked up twice and a cache hit prints no line, so the second block needs a real
  // lookup.
  opt.dnscache = false;
  {
    log_capture log;
    address_list *al = lookup_host("five.test", 0);
    ASSERT_NE(al, nullptr);
    EXPECT_EQ(al->count, 5);
    address_list_release(al);
    EXPECT_EQ(log.text(), "Resolving five.test... 127.0.0.1, 127.0.0.2, 127.0.0.3, ...\n");
  }
  {
    opt.showalldnsentries = true;
    log_capture log;
    address_list_release(lookup_host("five.test", 0));
    EXPECT_EQ(log.text(), "Resolving five.test... 127.0.0.1, 127.0.0.2, 127.0.0.3, "
                          "127.0.0.4, 127.0.0.5\n");
  }
  {
    // The show-all option is still on here, and the two remaining addresses are printed without a
    // trailing "...".
    fake.addrs.resize(2);
    log_capture log;
    address_list_release(lookup_host("two.test", 0));
    EXPECT_EQ(log.text(), "Resolving two.test... 127.0.0.1, 127.0.0.2\n");
  }
  {
    log_capture log;
    address_list_release(lookup_host("quiet.test", lookup_silent));
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(LookupHost, ShowsUnicodeFormOfHostName) {
  fake.addrs = {ipv4("127.0.0.1")};
  opt.dnscache = false;
  const char *old = setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the string returned by the earlier one, so the name is
  // copied before the locale changes.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  // With opt.iri on, the line shows the decoded name and then the original in brackets, even when
  // both are the same. The bytes c3 bc are the UTF-8 form of ü; the literal is split after them
  // because the c of "cher" would otherwise be read as another hex digit.
  struct {
    bool iri;
    const char *host;
    std::string shown;
  } cases[] = {
      {true, "xn--bcher-kva.test", "b\xc3\xbc" "cher.test (xn--bcher-kva.test)"},
      {true, "plain.test", "plain.test (plain.test)"},
      {false, "xn--bcher-kva.test", "xn--bcher-kva.test"},
  };
  for (const auto &c : cases) {
    opt.iri = c.iri;
    log_capture log;
    address_list_release(lookup_host(c.host, 0));
    EXPECT_EQ(log.text(), "Resolving " + c.shown + "... 127.0.0.1\n") << c.host;
  }
  setlocale(LC_ALL, saved.c_str());
}

TEST_F(LookupHost, NonPrintableHostIsEscapedInMessage) {
  fake.addrs = {ipv4("127.0.0.1")};
  log_capture log;
  address_list_release(lookup_host("bad\x1bhost", 0));
  // Only the absence of the raw escape byte is checked, not the form that replaces it.
  EXPECT_EQ(log.text().find('\x1b'), std::string::npos) << log.text();
}

TEST_F(LookupHost, CacheIsCaseInsensitiveAndShared) {
  fake.addrs = {ipv4("127.0.0.1")};
  address_list *first = lookup_host("Cached.Test", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->refcount, 2) << "caller and cache";
  log_capture log;
  address_list *second = lookup_host("cached.TEST", 0);
  EXPECT_EQ(second, first);
  // Two callers plus the cache.
  EXPECT_EQ(first->refcount, 3);
  EXPECT_EQ(fake_calls, 1);
  EXPECT_EQ(log.text(), "") << "a cache hit prints nothing";

  // A refresh drops the entry and stores a fresh list; the old one lives on
  // for its holders.
  fake.addrs = {ipv4("127.0.0.9")};
  address_list *fresh = lookup_host("cached.test", lookup_refresh | lookup_silent);
  ASSERT_NE(fresh, nullptr);
  // The caller still holds the first list, so its memory cannot have been reused and different
  // pointers do mean different lists.
  EXPECT_NE(fresh, first);
  // The refresh took away the cache's reference, 3 - 1 = 2, leaving the two callers.
  EXPECT_EQ(first->refcount, 2);
  EXPECT_EQ(texts(fresh), std::vector<std::string>{"127.0.0.9"});
  address_list *again = lookup_host("CACHED.test", 0);
  EXPECT_EQ(again, fresh);
  // One call for the first lookup and one for the refresh; the other two lookups were hits.
  EXPECT_EQ(fake_calls, 2);
  address_list_release(again);
  address_list_release(fresh);
  address_list_release(second);
  address_list_release(first);
}

TEST_F(LookupHost, NoCacheWhenOffOrForBind) {
  fake.addrs = {ipv4("127.0.0.1")};
  opt.dnscache = false;
  address_list *a = lookup_host("nocache.test", lookup_silent);
  address_list *b = lookup_host("nocache.test", lookup_silent);
  EXPECT_NE(a, b);
  // The caller holds the only reference, since the cache took none.
  EXPECT_EQ(a->refcount, 1);
  address_list_release(a);
  address_list_release(b);

  // The cache is switched on again to show that lookup_bind alone is enough to bypass it. Two
  // lookups above and two here give the four resolver calls expected below.
  opt.dnscache = true;
  a = lookup_host("bind.test", lookup_silent | lookup_bind);
  EXPECT_TRUE(fake_flags_seen & AI_PASSIVE);
  b = lookup_host("bind.test", lookup_silent | lookup_bind);
  EXPECT_NE(a, b);
  EXPECT_EQ(fake_calls, 4);
  address_list_release(a);
  address_list_release(b);
}

TEST_F(LookupHost, FamilyHints) {
  fake.addrs = {ipv4("127.0.0.1")};
  opt.dnscache = false;
  struct {
    bool only4, only6;
    int family;
  } cases[] = {{false, false, AF_UNSPEC}, {true, false, AF_INET}, {false, true, AF_INET6}};
  for (const auto &c : cases) {
    opt.inet4only = c.only4;
    opt.inet6only = c.only6;
    address_list_release(lookup_host("fam.test", lookup_silent));
    EXPECT_EQ(fake_family_seen, c.family);
  }
}

TEST_F(LookupHost, Failures) {
  {
    fake.rc = EAI_NONAME;
    log_capture log;
    EXPECT_EQ(lookup_host("missing.test", 0), nullptr);
    EXPECT_EQ(log.text(), std::string("Resolving missing.test... failed: ") +
                              gai_strerror(EAI_NONAME) + ".\n");
  }
  {
    // For this code the message must carry the errno text, here that of ECONNRESET set by
    // fake_resolver, and not the gai_strerror text used for other codes.
    fake.rc = EAI_SYSTEM;
    log_capture log;
    EXPECT_EQ(lookup_host("syserr.test", 0), nullptr);
    EXPECT_EQ(log.text(), std::string("Resolving syserr.test... failed: ") +
                              strerror(ECONNRESET) + ".\n");
  }
  {
    fake.rc = EAI_NONAME;
    log_capture log;
    EXPECT_EQ(lookup_host("missing.test", lookup_silent), nullptr);
    EXPECT_EQ(log.text(), "");
  }
  {
    // An answer without usable addresses is reported even when silent.
    fake.rc = 0;
    // The resolver succeeds but returns nothing. Because the lookup is silent, the "Resolving"
    // part is left out and the message starts at "failed:".
    fake.addrs = {};
    log_capture log;
    EXPECT_EQ(lookup_host("empty.test", lookup_silent), nullptr);
    EXPECT_EQ(log.text(), "failed: No IPv4/IPv6 addresses for host.\n");
  }
}

TEST_F(LookupHost, TimeoutReportsSystemText) {
  // The resolver would answer, but only long after the limit.
  fake.addrs = {ipv4("127.0.0.1")};
  fake.sleep_ms = 3000;
  // 0.2 s against a resolver that sleeps 3 s, a gap wide enough that a busy machine does not
  // change the outcome. The caller gets null, with ETIMEDOUT both in the message and in errno.
  opt.dnstimeout = 0.2;
  log_capture log;
  EXPECT_EQ(lookup_host("slow.test", 0), nullptr);
  EXPECT_EQ(log.text(), std::string("Resolving slow.test... failed: ") + strerror(ETIMEDOUT) + ".\n");
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(LookupHost, WithinTimeoutAnswers) {
  fake.addrs = {ipv4("127.0.0.1")};
  // SetUp left the delay at zero, so the answer arrives well inside the 30 s limit.
  opt.dnstimeout = 30;
  address_list *al = lookup_host("quick.test", lookup_silent);
  ASSERT_NE(al, nullptr);
  EXPECT_EQ(texts(al), std::vector<std::string>{"127.0.0.1"});
  address_list_release(al);
}

TEST(LookupHostSystem, NumericHostsNeedNoLookupNorCache) {
  opt_guard g;
  host_cleanup();
  opt.dnstimeout = 0.000001; // would fail any real lookup run under it
  for (const char *host : {"10.1.2.3", "::1"}) {
    log_capture log;
    address_list *a = lookup_host(host, 0);
    ASSERT_NE(a, nullptr) << host;
    address_list *b = lookup_host(host, 0);
    EXPECT_NE(a, b) << "numeric hosts are not cached";
    // A single reference confirms that the cache did not keep the list.
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(print_address(&a->addresses[0]), host);
    EXPECT_EQ(log.text(), "");
    address_list_release(a);
    address_list_release(b);
  }
}

TEST(LookupHostSystem, Localhost) {
  opt_guard g;
  host_cleanup();
  // Limits the answer to IPv4; otherwise ::1 could come first and the expected start of the line
  // would not match.
  opt.inet4only = true;
  opt.iri = false;
  log_capture log;
  address_list *al = lookup_host("localhost", 0);
  ASSERT_NE(al, nullptr);
  ip_address lo = ipv4("127.0.0.1");
  EXPECT_TRUE(address_list_contains(al, &lo));
  // Only the start is compared, because the system may list further addresses for localhost.
  EXPECT_EQ(log.text().rfind("Resolving localhost... 127.0.0.1", 0), 0u) << log.text();
  address_list_release(al);
  // This name was resolved for real, so its entry is dropped and later tests start without it.
  host_cleanup();
}

} // namespace
