// The Redis home of the crawl state, against a redis-server of the test's
// own: the redis:// URL, stored values, the queue with leases shared by
// several workers (threads and processes, one of them killed), the
// per-host politeness every worker sees alike, and the refusals at start
// (unreachable, foreign keys, newer format, other options, credentials) and
// a server lost during the crawl.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "crawl/crawl_redis.h"
#include "redis_server.h"

namespace {

// Exercises crawl states opened through crawl_open_redis and checks what several workers on one
// crawl see of each other. Most tests share this server, started on the first call, and stay apart
// by using the test's name as key prefix. The usual path is open_worker(), enqueue_all(), then
// drain(), which leases, finishes and commits item by item. Tests that need a password or stop the
// server start their own.
redis_server &shared_server() {
  static redis_server server;
  return server;
}

// The prefix of the running test, so tests never see each other's keys.
std::string test_prefix() {
  // Works only while a test is running. For a parameterised test the names hold slashes, so
  // "Homes/Politeness" and "StartsOnAHostAreSpaced/redis" become
  // "Homes.Politeness.StartsOnAHostAreSpaced.redis".
  const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "." + t->name();
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

// User and password stay unset, and the lease of 15 seconds equals what the parser gives a URL
// without a lease parameter.
crawl_redis_target target_on(int port, const std::string &name, double lease = 15) {
  crawl_redis_target t;
  t.host = "127.0.0.1";
  t.port = port;
  t.name = name;
  t.lease_seconds = lease;
  return t;
}

// Small limits let the tests with an unreachable or lost server finish quickly. The tries stay
// above one because AConnectionCutIsRetried expects a second attempt to succeed.
crawl_redis_config quick_config() {
  crawl_redis_config c;
  c.tries = 2;
  c.waitretry = 0.1;
  c.connect_timeout = 2;
  c.io_timeout = 5;
  return c;
}

// Every call opens another worker, so two calls with the same name give two workers on one crawl.
// The shape must match the one the crawl was created with, or the open is refused. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value, so callers test the
// pointer before they use it.
crawl_state_ptr open_worker(const std::string &name, double lease = 15, const std::string &shape = "level=5\n") {
  crawl_open_result r =
      crawl_open_redis(target_on(shared_server().port(), name, lease), shape, false, quick_config());
  EXPECT_EQ(r.error, crawl_open_ok) << r.message;
  return std::move(r.state);
}

crawl_item item(const std::string &url, int depth = 1) {
  crawl_item it;
  it.url = url;
  it.depth = depth;
  it.referer = "http://h/parent";
  return it;
}

// Puts the whole batch in with a single commit. seen_add() must return true, so the URLs have to
// be new to this crawl. A failed ASSERT leaves just this helper, and the calling test goes on.
void enqueue_all(crawl_state *s, const std::vector<std::string> &urls) {
  for (const std::string &u : urls) {
    ASSERT_TRUE(s->seen_add(u)) << u;
    s->enqueue(item(u));
  }
  ASSERT_TRUE(s->commit());
}

std::vector<std::string> numbered(const char *stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string("http://h/") + stem + std::to_string(i));
  return out;
}

// Returns the URLs in the order they were leased, up to the first lease that yields nothing. With
// several workers draining at once, that is this worker's share. The guard ends the loop should
// the queue never run empty; the largest queue here holds 400 items.
std::vector<std::string> drain(crawl_state *s) {
  std::vector<std::string> out;
  crawl_leased l;
  for (int guard = 0; guard < 10000 && s->lease(&l); ++guard) {
    out.push_back(l.item.url);
    s->done(l.id);
    s->commit();
  }
  return out;
}

// The keys under PREFIX, as the server has them.
std::set<std::string> keys_of(const std::string &prefix) {
  std::set<std::string> out;
  // The colon ends the prefix, so a prefix that merely begins with this one is not matched.
  redis_server::reply r = shared_server().command({"KEYS", prefix + ":*"});
  for (size_t i = 0; r && i < r->elements; ++i) out.insert(r->element[i]->str);
  return out;
}

// ---- the URL ------------------------------------------------------------------

TEST(RedisUrl, ParsesWhatTheUserWrites) {
  struct Case {
    const char *text, *host;
    int port;
    const char *user, *password, *name;
    double lease;
  };
  // The last @ ends the user information, so a:b@c@h has the password b@c. Escapes are decoded
  // after the split: p%40ss%3Aw becomes p@ss:w without its @ or colon being taken as separators.
  // An empty password, as in crawler:@h, counts as none.
  const Case cases[] = {
      {"redis://localhost", "localhost", 6379, nullptr, nullptr, "tarva", 15},
      {"REDIS://cache.lan:7000/", "cache.lan", 7000, nullptr, nullptr, "tarva", 15},
      {"redis://10.0.0.5:6380/site1", "10.0.0.5", 6380, nullptr, nullptr, "site1", 15},
      {"redis://:s3cret@h/c", "h", 6379, nullptr, "s3cret", "c", 15},
      {"redis://crawler:p%40ss%3Aw@h:1/c", "h", 1, "crawler", "p@ss:w", "c", 15},
      {"redis://crawler@h", "h", 6379, "crawler", nullptr, "tarva", 15},
      {"redis://crawler:@h", "h", 6379, "crawler", nullptr, "tarva", 15},
      {"redis://a:b@c@h/x", "h", 6379, "a", "b@c", "x", 15},
      {"redis://[::1]:6390/n", "::1", 6390, nullptr, nullptr, "n", 15},
      {"redis://[::1]/n", "::1", 6379, nullptr, nullptr, "n", 15},
      {"redis://h/my%20crawl?lease=2.5", "h", 6379, nullptr, nullptr, "my crawl", 2.5},
      {"redis://h?lease=60", "h", 6379, nullptr, nullptr, "tarva", 60},
  };
  for (const Case &c : cases) {
    crawl_redis_target t;
    std::string error;
    ASSERT_TRUE(crawl_redis_parse(c.text, &t, &error)) << c.text << ": " << error;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.user.value_or("(none)"), c.user ? c.user : "(none)") << c.text;
    EXPECT_EQ(t.password.value_or("(none)"), c.password ? c.password : "(none)") << c.text;
    EXPECT_EQ(t.name, c.name) << c.text;
    EXPECT_DOUBLE_EQ(t.lease_seconds, c.lease) << c.text;
  }
}

TEST(RedisUrl, RefusesWhatIsNotOne) {
  struct Case {
    const char *text, *error;
  };
  // The exact message is compared, so each case must fail for its own reason. 65536 is one above
  // the highest port, %0A, %00 and %09 decode to control characters, and 1e3 is refused although
  // it would read as a number elsewhere.
  const Case cases[] = {
      {"state.db", "not a redis:// URL"},
      {"rediss://h", "not a redis:// URL"},
      {"redis://", "no host name"},
      {"redis://:6379/x", "no host name"},
      {"redis://h:0", "bad port number"},
      {"redis://h:65536", "bad port number"},
      {"redis://h:", "bad port number"},
      {"redis://h:63a9", "bad port number"},
      {"redis://h h", "bad host name"},
      {"redis://[::1", "bad IPv6 address"},
      {"redis://[::1]x", "bad IPv6 address"},
      {"redis://@h", "empty user information"},
      {"redis://:@h", "empty user information"},
      {"redis://u:p%0Aq@h", "bad password"},
      {"redis://h/a%00b", "bad key prefix"},
      {"redis://h/a%09b", "bad key prefix"},
      {"redis://h/x#frag", "a fragment is not allowed"},
      {"redis://h/x?db=2", "unknown parameter"},
      {"redis://h/x?lease=0", "bad lease time"},
      {"redis://h/x?lease=1e3", "bad lease time"},
      {"redis://h/x?lease=", "bad lease time"},
  };
  for (const Case &c : cases) {
    crawl_redis_target t;
    std::string error;
    EXPECT_FALSE(crawl_redis_parse(c.text, &t, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // The scheme is matched without regard to case, but just at the start of the text.
  EXPECT_TRUE(crawl_redis_url_p("Redis://h"));
  EXPECT_FALSE(crawl_redis_url_p("./redis://h"));
}

TEST(RedisUrl, ShownWithoutThePassword) {
  struct Case {
    const char *text, *shown;
  };
  // The shown form is rebuilt from the parsed target: a missing port and name appear with their
  // defaults, an IPv6 host gets its brackets back and a space in the name is escaped again.
  const Case cases[] = {
      {"redis://:topsecret@h/c", "redis://:*password*@h:6379/c"},
      {"redis://u:topsecret@h:7/c", "redis://u:*password*@h:7/c"},
      {"redis://u@h", "redis://u@h:6379/tarva"},
      {"redis://[::1]:9/a%20b", "redis://[::1]:9/a%20b"},
  };
  for (const Case &c : cases) {
    crawl_redis_target t;
    std::string error;
    ASSERT_TRUE(crawl_redis_parse(c.text, &t, &error)) << c.text;
    EXPECT_EQ(crawl_redis_display(t), c.shown);
  }
}

// ---- stored values -------------------------------------------------------------

TEST(RedisValues, FieldsComeBackAsTheyWent) {
  // The fields include text that looks like lengths, colons and dashes, a NUL byte and a length of
  // four digits. An absent field and an empty one must stay different. The NUL is built with a
  // count because a literal would end there.
  const std::vector<std::vector<std::optional<std::string>>> cases = {
      {},
      {std::nullopt},
      {std::string()},
      {std::string("a:b"), std::nullopt, std::string("12:-"), std::string(1, '\0')},
      {std::string(1000, 'x'), std::string("-")},
  };
  for (const auto &fields : cases) {
    std::vector<std::optional<std::string>> back;
    ASSERT_TRUE(crawl_redis_fields_decode(crawl_redis_fields_encode(fields), &back));
    EXPECT_EQ(back, fields);
  }
}

TEST(RedisValues, DamagedValuesAreRefused) {
  // 5:abc promises five bytes and has three, 3abc lacks the colon and 01:a has a leading zero. In
  // 2:ab-1 the first field is whole, so the decoder must also check what follows it.
  for (const char *text : {"5:abc", "x", ":abc", "3abc", "1234567890:a", "-2:ab3", "2:ab-1", "01:a"}) {
    std::vector<std::optional<std::string>> back;
    EXPECT_FALSE(crawl_redis_fields_decode(text, &back)) << text;
  }
}

// ---- one worker -----------------------------------------------------------------

TEST(RedisState, AnItemComesBackAsItWasQueued) {
  crawl_state_ptr s = open_worker(test_prefix());
  ASSERT_TRUE(s);
  crawl_item full;
  full.url = "http://h/a b?c";
  full.referer = "http://h/";
  full.depth = 7;
  full.allow_html = full.requisite = full.expect_css = true;
  full.encoding.uri_encoding = "ISO-8859-2";
  full.encoding.content_encoding = "";
  full.encoding.to_utf8 = true;
  crawl_item bare;
  bare.url = "ftp://h/x";
  // The first item has its fields set and the second has little more than a URL, so defaults make
  // the round trip too. Finishing and committing an item inside the loop leaves the queue empty
  // for the next, which is why lease() must return the item just queued.
  for (const crawl_item &in : {full, bare}) {
    s->enqueue(in);
    ASSERT_TRUE(s->commit());
    crawl_leased l;
    ASSERT_TRUE(s->lease(&l));
    EXPECT_EQ(l.item.url, in.url);
    EXPECT_EQ(l.item.referer, in.referer);
    EXPECT_EQ(l.item.depth, in.depth);
    EXPECT_EQ(l.item.allow_html, in.allow_html);
    EXPECT_EQ(l.item.expect_css, in.expect_css);
    EXPECT_EQ(l.item.requisite, in.requisite);
    EXPECT_EQ(l.item.encoding.uri_encoding, in.encoding.uri_encoding);
    EXPECT_EQ(l.item.encoding.content_encoding, in.encoding.content_encoding);
    EXPECT_EQ(l.item.encoding.to_utf8, in.encoding.to_utf8);
    s->done(l.id);
    ASSERT_TRUE(s->commit());
  }
  EXPECT_EQ(s->queue_count(), 0u);
}

TEST(RedisState, QueueOrderHoldsThroughReleases) {
  crawl_state_ptr s = open_worker(test_prefix());
  ASSERT_TRUE(s);
  enqueue_all(s.get(), numbered("q", 4));
  crawl_leased a, b;
  ASSERT_TRUE(s->lease(&a));
  ASSERT_TRUE(s->lease(&b));
  // Leased items still count until they are done, so two leases leave the count at 4.
  EXPECT_EQ(s->queue_count(), 4u);
  // A released item goes back to its old place, not to the end. With q0 released and q1 done, the
  // order left is q0, q2, q3.
  s->release(a.id);
  s->done(b.id);
  ASSERT_TRUE(s->commit());
  EXPECT_EQ(drain(s.get()), (std::vector<std::string>{"http://h/q0", "http://h/q2", "http://h/q3"}));
}

TEST(RedisState, UncommittedChildrenAreStillLeasedByTheirWorker) {
  // The caller that forgets to commit still sees its own queue.
  crawl_state_ptr s = open_worker(test_prefix());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->seen_add("http://h/only"));
  EXPECT_TRUE(s->seen_contains("http://h/only"));
  EXPECT_FALSE(s->seen_add("http://h/only"));
  s->enqueue(item("http://h/only"));
  // The item counts as queued for this worker before any commit.
  EXPECT_EQ(s->queue_count(), 1u);
  EXPECT_EQ(drain(s.get()), std::vector<std::string>{"http://h/only"});
}

TEST(RedisState, TablesKeepWhatWasPut) {
  crawl_state_ptr s = open_worker(test_prefix());
  ASSERT_TRUE(s);
  s->url_file_put("http://h/a", "h/a.html");
  s->url_file_put("http://h/a?x", "h/a.html");
  s->url_file_put("http://h/b", "h/b.html");
  // Two URLs point to this file, and dropping it by file name must remove both entries while
  // h/b.html stays.
  s->url_file_drop_file("h/a.html");
  EXPECT_FALSE(s->url_file_get("http://h/a"));
  EXPECT_FALSE(s->url_file_get("http://h/a?x"));
  EXPECT_EQ(s->url_file_get("http://h/b").value_or(""), "h/b.html");
  s->file_url_put("h/b.html", "http://h/b");
  s->file_url_put("h/c.css", "http://h/c");
  s->file_url_remove("h/c.css");
  EXPECT_FALSE(s->file_url_get("h/c.css"));
  s->file_set_add(crawl_set_html, "h/b.html");
  s->file_set_add(crawl_set_css, "h/s.css");
  EXPECT_TRUE(s->file_set_contains(crawl_set_html, "h/b.html"));
  EXPECT_FALSE(s->file_set_contains(crawl_set_css, "h/b.html"));
  s->file_mode_put("h/b.html", 3);
  EXPECT_EQ(s->file_mode_get("h/b.html"), 3);
  // A file without a stored mode reads as 0.
  EXPECT_EQ(s->file_mode_get("h/none"), 0);
  std::set<std::string> walked;
  // The three walks write into one set, with a different mark in each entry, so a single
  // comparison shows both what is there and that dropped and removed entries are gone.
  s->url_file_walk([&](const std::string &u, const std::string &f) { walked.insert(u + "=" + f); });
  s->file_url_walk([&](const std::string &f, const std::string &u) { walked.insert(f + "<" + u); });
  s->file_set_walk(crawl_set_css, [&](const std::string &f) { walked.insert("css " + f); });
  EXPECT_EQ(walked, (std::set<std::string>{"http://h/b=h/b.html", "h/b.html<http://h/b", "css h/s.css"}));
  s->registry_clear();
  EXPECT_FALSE(s->file_url_get("h/b.html"));

  crawl_robots r;
  r.present = true;
  // The third path holds a colon, a newline and a dash, so it would come back damaged if the
  // stored form split on such characters. The checks by index below also rely on the rules keeping
  // their order.
  r.rules = {{"private/", false, true}, {"", true, false}, {"a:b\n5:-", false, false}};
  s->robots_put("Host.Example", 80, r);
  // The host is found whatever its case, while another port on the same host is a separate entry.
  crawl_robots back = s->robots_get("host.example", 80);
  EXPECT_TRUE(back.registered && back.present);
  ASSERT_EQ(back.rules.size(), 3u);
  EXPECT_EQ(back.rules[2].path, "a:b\n5:-");
  EXPECT_TRUE(back.rules[0].exact_agent && !back.rules[0].allowed && back.rules[1].allowed);
  EXPECT_FALSE(s->robots_get("host.example", 8080).registered);

  crawl_dedup_record d{"http://h/p", "<urn:uuid:1>", {}};
  d.digest[0] = 0;  // digests are bytes, NUL included
  d.digest[19] = 0xff;
  s->dedup_put(d);
  EXPECT_EQ(s->dedup_count(), 1u);
  std::optional<crawl_dedup_record> found = s->dedup_find(d.digest);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record_id, "<urn:uuid:1>");
  // One changed byte must be enough to miss, so the whole digest takes part in the lookup.
  crawl_digest other = d.digest;
  other[5] = 1;
  EXPECT_FALSE(s->dedup_find(other));

  // Negative and beyond 32 bits, so the counter must keep its sign and its full width.
  s->counter_put("quota", -12345678901LL);
  EXPECT_EQ(s->counter_get("quota"), -12345678901LL);
  EXPECT_EQ(s->counter_get("none"), 0);
  EXPECT_TRUE(s->failed().empty());
}

// ---- many workers -----------------------------------------------------------------

TEST(RedisWorkers, AUrlBothSawAsNewIsQueuedOnce) {
  crawl_state_ptr a = open_worker(test_prefix()), b = open_worker(test_prefix());
  ASSERT_TRUE(a && b);
  // Both find the link before either has committed its document.
  ASSERT_TRUE(a->seen_add("http://h/shared"));
  // This is true again because the first worker's entry is still uncommitted. The duplicate is
  // settled at commit: the first commit queues the URL and the second one drops its copy.
  ASSERT_TRUE(b->seen_add("http://h/shared"));
  a->enqueue(item("http://h/shared"));
  b->enqueue(item("http://h/shared"));
  // Queued without a seen_add() before it, and it still reaches the queue.
  b->enqueue(item("http://h/unkeyed"));
  ASSERT_TRUE(a->commit());
  ASSERT_TRUE(b->commit());
  EXPECT_TRUE(b->seen_contains("http://h/shared"));
  EXPECT_FALSE(a->seen_add("http://h/shared"));
  EXPECT_EQ(drain(a.get()), (std::vector<std::string>{"http://h/shared", "http://h/unkeyed"}));

  // One spelling each, the same key.
  ASSERT_TRUE(a->seen_add(crawl_seen_key("http://h/%7euser")));
  a->enqueue(item("http://h/%7euser"));
  ASSERT_TRUE(b->seen_add(crawl_seen_key("http://h/~user")));
  b->enqueue(item("http://h/~user"));
  // The order of commits decides which spelling survives. This worker commits first, so ~user is
  // queued and the %7euser from the other one is dropped.
  ASSERT_TRUE(b->commit());
  ASSERT_TRUE(a->commit());
  // A start URL every worker queues: the one that finds it seen already
  // queues it anyway, and the commit drops it.
  EXPECT_FALSE(b->seen_add("http://h/shared"));
  b->enqueue(item("http://h/shared"));
  ASSERT_TRUE(b->commit());
  EXPECT_EQ(drain(a.get()), std::vector<std::string>{"http://h/~user"});
}

TEST(RedisWorkers, ThreadsTakingFromOneQueueNeverGetTheSameUrl) {
  const std::vector<std::string> urls = numbered("t", 400);
  crawl_state_ptr seed = open_worker(test_prefix());
  ASSERT_TRUE(seed);
  enqueue_all(seed.get(), urls);
  std::vector<std::string> got[3];
  std::vector<std::thread> threads;
  // A thread opens its own worker and writes to its own vector, so the vectors need no lock; they
  // are read after the joins.
  for (auto &mine : got)
    threads.emplace_back([&mine] {
      crawl_state_ptr w = open_worker(test_prefix());
      if (w) mine = drain(w.get());
    });
  for (auto &t : threads) t.join();
  // A multiset keeps duplicates. Its size of 400 shows that no URL was handed out twice, and the
  // comparison as sets shows that none is missing.
  std::multiset<std::string> all;
  for (auto &mine : got) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), urls.size());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), std::set<std::string>(urls.begin(), urls.end()));
  EXPECT_EQ(seed->queue_count(), 0u);
}

TEST(RedisWorkers, ProcessesTakingFromOneQueueNeverGetTheSameUrl) {
  const std::vector<std::string> urls = numbered("p", 300);
  crawl_state_ptr seed = open_worker(test_prefix());
  ASSERT_TRUE(seed);
  enqueue_all(seed.get(), urls);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child leaves the inherited worker alone and opens its own, since two processes reading
  // replies from one connection would take each other's.
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    crawl_open_result r = crawl_open_redis(target_on(shared_server().port(), test_prefix()), "level=5\n",
                                           false, quick_config());
    if (r.state)
      for (const std::string &u : drain(r.state.get())) {
        std::string line = u + "\n";
        if (write(out[1], line.data(), line.size()) < 0) break;
      }
    // Closed by hand, because _exit() runs no destructors.
    r.state.reset();
    // _exit() and not exit(): the child holds a copy of the shared server object, and running its
    // destructor here would kill the server the parent is still using.
    _exit(0);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the pipe.
  close(out[1]);
  // Draining before reading the pipe does not block the child: 300 lines of at most 14 bytes are
  // about 4 kB, well within what a Linux pipe holds.
  std::vector<std::string> mine = drain(seed.get());
  std::string theirs;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  std::multiset<std::string> all(mine.begin(), mine.end());
  for (size_t at = 0, nl; (nl = theirs.find('\n', at)) != std::string::npos; at = nl + 1)
    all.insert(theirs.substr(at, nl - at));
  EXPECT_EQ(all.size(), urls.size());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), std::set<std::string>(urls.begin(), urls.end()));
}

// Waits (bounded) until no lease under PREFIX is still within its time.
bool leases_run_out(const std::string &prefix) {
  for (int i = 0; i < 200; ++i) {
    redis_server::reply t = shared_server().command({"TIME"});
    // TIME answers with seconds and microseconds, and the scores are compared in milliseconds:
    // 1700000000 and 250000 give 1700000000250. Asking the server uses its clock and not the
    // test's.
    long long now = std::stoll(t->element[0]->str) * 1000 + std::stoll(t->element[1]->str) / 1000;
    // Counts the leases whose end is not yet past. A failed query gives -1 from integer(), so it
    // is not mistaken for none left.
    if (shared_server().integer({"ZCOUNT", prefix + ":leases", std::to_string(now), "+inf"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(RedisWorkers, AKilledWorkersLeasesComeBackInOrder) {
  const double lease = 2;
  crawl_state_ptr w = open_worker(test_prefix(), lease);
  ASSERT_TRUE(w);
  enqueue_all(w.get(), numbered("k", 5));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    crawl_open_result r = crawl_open_redis(target_on(shared_server().port(), test_prefix(), lease),
                                           "level=5\n", false, quick_config());
    crawl_leased l;
    // Takes k0, k1 and k2, which leaves k3 as the next one free.
    for (int i = 0; i < 3 && r.state; ++i) r.state->lease(&l);
    // Halfway through the last document: a child found, not committed.
    if (r.state && r.state->seen_add("http://h/child")) r.state->enqueue(item("http://h/child"));
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // Stays alive with its leases held until the parent kills it, so nothing is given back in an
    // orderly way.
    pause();
    _exit(0);
  }
  char c;
  // Blocks until the child has its leases; without this the parent could lease k0 first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Alive, the worker keeps its leases well past their first term.
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * lease));
  crawl_leased l;
  ASSERT_TRUE(w->lease(&l));
  EXPECT_EQ(l.item.url, "http://h/k3");
  // Puts k3 back so that the final drain can find all five in order.
  w->release(l.id);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(leases_run_out(test_prefix()));
  // The child's find was never committed, so it must be neither seen nor in the queue.
  EXPECT_FALSE(w->seen_contains("http://h/child"));
  EXPECT_EQ(drain(w.get()), (std::vector<std::string>{"http://h/k0", "http://h/k1", "http://h/k2",
                                                     "http://h/k3", "http://h/k4"}));
}

TEST(RedisWorkers, AWorkerThatStopsGivesItsLeasesBack) {
  crawl_state_ptr a = open_worker(test_prefix()), b = open_worker(test_prefix());
  ASSERT_TRUE(a && b);
  enqueue_all(a.get(), numbered("s", 3));
  crawl_leased l;
  ASSERT_TRUE(a->lease(&l));
  ASSERT_TRUE(a->lease(&l));
  // Closing the worker returns s0 and s1 at once. The lease is 15 seconds and the drain follows
  // directly, so waiting for expiry would not pass this test.
  a.reset();
  EXPECT_EQ(drain(b.get()), (std::vector<std::string>{"http://h/s0", "http://h/s1", "http://h/s2"}));
}

// ---- politeness: the same answers from every home, across workers -------------------

struct politeness_home {
  const char *name;
  // Two handles on one crawl: two workers, or one process's state twice.
  std::function<std::pair<crawl_state_ptr, crawl_state *>()> open;
};

std::pair<crawl_state_ptr, crawl_state *> memory_pair() {
  crawl_state_ptr s = crawl_open_memory();
  // Taken before the move, which leaves s empty. Both handles then lead to the same state.
  crawl_state *raw = s.get();
  return {std::move(s), raw};
}

crawl_state_ptr second_worker;  // the other worker of the Redis pair, for the running test

class Politeness : public testing::TestWithParam<politeness_home> {
 protected:
  void SetUp() override {
    // Opened here and not when the parameters are built, because the Redis pair needs the name of
    // the running test for its prefix.
    auto p = GetParam().open();
    first = std::move(p.first);
    second = p.second;
    ASSERT_TRUE(first && second);
  }
  void TearDown() override {
    first.reset();
    // The global owns the second worker, so without this it would stay open past the end of the
    // test. With the memory pair it is empty and this does nothing.
    second_worker.reset();
  }
  crawl_state_ptr first;
  crawl_state *second = nullptr;
};


const politeness_home politeness_homes[] = {
    {"memory", memory_pair},
    {"redis",
     [] {
       crawl_state_ptr a = open_worker(test_prefix());
       // Stored in the global first, since the pair returned below carries just a pointer to it.
       second_worker = open_worker(test_prefix());
       return std::pair<crawl_state_ptr, crawl_state *>(std::move(a), second_worker.get());
     }},
};

// The generator ends test names in memory or redis instead of an index, which also gives the Redis
// run a readable key prefix.
INSTANTIATE_TEST_SUITE_P(Homes, Politeness, testing::ValuesIn(politeness_homes),
                         [](const testing::TestParamInfo<politeness_home> &i) { return std::string(i.param.name); });

TEST_P(Politeness, RobotsAreFetchedByOneTransfer) {
  // The claim belongs to a host and port, whatever the case of the host. Even the worker that
  // holds it is refused a second time, and it stays taken once the answer is stored, also when
  // that answer has no rules.
  EXPECT_TRUE(first->robots_claim("h.example", 80));
  EXPECT_FALSE(second->robots_claim("H.EXAMPLE", 80));
  EXPECT_FALSE(first->robots_claim("h.example", 80));
  EXPECT_TRUE(second->robots_claim("h.example", 8080));
  crawl_robots none;
  first->robots_put("h.example", 80, none);
  EXPECT_FALSE(second->robots_claim("h.example", 80));
  EXPECT_TRUE(second->robots_get("h.example", 80).registered);
}

TEST_P(Politeness, StartsOnAHostAreSpaced) {
  EXPECT_EQ(first->host_start_delay("h:80", 30), 0);
  // A call returns the wait and books the start, without sleeping. Three calls at a spacing of 30
  // thus give 0, about 30 and about 60 seconds. The margin of 5 allows for time passing between
  // the calls.
  double next = second->host_start_delay("h:80", 30);
  EXPECT_GT(next, 25);
  EXPECT_LE(next, 30);
  EXPECT_GT(first->host_start_delay("h:80", 30), next + 25);
  EXPECT_EQ(second->host_start_delay("other:80", 30), 0);
  // With no spacing, starts never have to wait, however close together they come.
  EXPECT_EQ(first->host_start_delay("zero:80", 0), 0);
  EXPECT_EQ(second->host_start_delay("zero:80", 0), 0);
}

TEST_P(Politeness, ConnectionSlotsAreCountedPerHost) {
  // The result identifies the slot and is needed to give it back; 0 means that the limit is
  // reached. The two workers count together, so with a limit of 2 one slot each fills the host.
  uint64_t a = first->host_slot_take("h:80", 2);
  uint64_t b = second->host_slot_take("h:80", 2);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(first->host_slot_take("h:80", 2), 0u);
  EXPECT_NE(first->host_slot_take("other:80", 2), 0u);
  second->host_slot_give("h:80", b);
  // The slot given back by one worker can be taken by the other.
  EXPECT_NE(first->host_slot_take("h:80", 2), 0u);
  // A limit of 0 means no limit, and the calls still return a non-zero id.
  for (int i = 0; i < 5; ++i) EXPECT_NE(first->host_slot_take("free:80", 0), 0u);
}

TEST(RedisWorkers, AKilledWorkersSlotsAndClaimsRunOut) {
  const double lease = 2;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    crawl_open_result r = crawl_open_redis(target_on(shared_server().port(), test_prefix(), lease),
                                           "level=5\n", false, quick_config());
    // Both are taken in order, and the parent goes on only when told that both succeeded.
    bool ok = r.state && r.state->host_slot_take("h:80", 1) != 0 && r.state->robots_claim("h", 80);
    if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  crawl_state_ptr w = open_worker(test_prefix(), lease);
  ASSERT_TRUE(w);
  // While the child lives, its slot fills the limit of 1 and its claim on the robots stands,
  // though it has fetched nothing.
  EXPECT_EQ(w->host_slot_take("h:80", 1), 0u);
  EXPECT_FALSE(w->robots_claim("h", 80));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  uint64_t slot = 0;
  bool claimed = false;
  // Polls for at least 15 seconds before giving up, against a lease of 2. The slot and the claim
  // may come free in different rounds.
  for (int i = 0; i < 300 && (!slot || !claimed); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asked again only until it succeeds: from then on this worker holds the one slot itself, and
    // another call would return 0.
    if (!slot) slot = w->host_slot_take("h:80", 1);
    if (!claimed) claimed = w->robots_claim("h", 80);
  }
  EXPECT_NE(slot, 0u);
  EXPECT_TRUE(claimed);
}

// ---- opening ----------------------------------------------------------------------

TEST(RedisOpen, RefusalsLeaveTheKeysAsTheyWere) {
  struct Case {
    const char *what;
    std::vector<std::vector<std::string>> setup;  // commands, with "P" for the prefix
    crawl_open_error error;
    const char *message_part;
  };
  const Case cases[] = {
      {"another program's keys", {{"SET", "P:config", "x"}}, crawl_open_not_state, "is not a crawl state"},
      {"a format key of another type", {{"RPUSH", "P:format", "x"}}, crawl_open_not_state,
       "is not a crawl state"},
      {"a format key of another program", {{"SET", "P:format", "sessions v2"}}, crawl_open_not_state,
       "is not a crawl state"},
      {"a newer format",
       {{"SET", "P:format", "tarva crawl state, format 9"}, {"SET", "P:shape", "level=5\n"}},
       crawl_open_newer_format, "format 9; this one reads format 1"},
      {"another crawl",
       {{"SET", "P:format", "tarva crawl state, format 1"}, {"SET", "P:shape", "level=2\n"}},
       crawl_open_other_shape, "level was \"2\", now \"5\""},
  };
  for (const Case &c : cases) {
    // A prefix per case, so keys left by one do not change what the next finds.
    std::string prefix = test_prefix() + "." + c.what;
    // A copy, because the arguments are rewritten: P:config loses its P and gets the real prefix
    // in front of the colon.
    for (auto cmd : c.setup) {
      for (std::string &a : cmd)
        if (a.rfind("P:", 0) == 0) a = prefix + a.substr(1);
      shared_server().command(cmd);
    }
    std::set<std::string> before = keys_of(prefix);
    // DUMP gives the stored form of a key of any type, so it also works for the case where the
    // format key is a list.
    std::string dump_before = shared_server().text({"DUMP", prefix + ":format"});
    // Asking for a reset must not clear keys that belong to something else or to a newer format,
    // so those cases are tried both ways.
    for (bool reset : {false, true}) {
      if (reset && c.error == crawl_open_other_shape) continue;  // a reset is how one starts over
      crawl_open_result r =
          crawl_open_redis(target_on(shared_server().port(), prefix), "level=5\n", reset, quick_config());
      EXPECT_EQ(r.error, c.error) << c.what;
      EXPECT_FALSE(r.state) << c.what;
      EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.what << ": " << r.message;
      // The message has to name the port, so the user can tell which server refused.
      EXPECT_NE(r.message.find(":" + std::to_string(shared_server().port()) + "/"), std::string::npos)
          << r.message;
      EXPECT_EQ(keys_of(prefix), before) << c.what;
      EXPECT_EQ(shared_server().text({"DUMP", prefix + ":format"}), dump_before) << c.what;
    }
  }
}

TEST(RedisOpen, ASecondWorkerJoinsAndAResetWaitsForTheOthers) {
  crawl_state_ptr a = open_worker(test_prefix());
  ASSERT_TRUE(a);
  enqueue_all(a.get(), numbered("r", 2));
  crawl_state_ptr b = open_worker(test_prefix());
  ASSERT_TRUE(b);
  // Joining leaves the queue of the running crawl as it is.
  EXPECT_EQ(b->queue_count(), 2u);
  b.reset();
  // The first worker is still open, so a reset is refused even though the second has gone.
  crawl_open_result r =
      crawl_open_redis(target_on(shared_server().port(), test_prefix()), "level=5\n", true, quick_config());
  EXPECT_EQ(r.error, crawl_open_locked);
  EXPECT_NE(r.message.find("in use by other workers"), std::string::npos) << r.message;
  a.reset();
  // With nobody left, the reset goes through. It may also bring another shape, which then replaces
  // the stored one, and the queue and the seen URLs start empty.
  r = crawl_open_redis(target_on(shared_server().port(), test_prefix()), "level=2\n", true, quick_config());
  ASSERT_EQ(r.error, crawl_open_ok) << r.message;
  EXPECT_EQ(r.state->queue_count(), 0u);
  EXPECT_FALSE(r.state->seen_contains("http://h/r0"));
  EXPECT_EQ(shared_server().text({"GET", test_prefix() + ":shape"}), "level=2\n");
}

TEST(RedisOpen, AServerThatIsNotThereIsANetworkFailure) {
  // Nothing listens on this port, so the connection is refused and the open fails without waiting
  // for a slow server.
  crawl_open_result r = crawl_open_redis(target_on(redis_server::free_port(), "x"), "", false, quick_config());
  EXPECT_EQ(r.error, crawl_open_unreachable);
  EXPECT_NE(r.message.find("Cannot reach the crawl state"), std::string::npos) << r.message;
}

TEST(RedisOpen, CredentialsAreCheckedAndNeverShown) {
  // A server apart from the shared one, because a password would apply to every other test as
  // well.
  redis_server server({"--requirepass", "hunter22"});
  ASSERT_TRUE(server.running());
  // Adds a second user with a password of its own, all keys and all commands. It has to log in
  // with the server password first.
  server.command({"ACL", "SETUSER", "crawler", "on", ">w0rker", "~*", "+@all"}, "hunter22");
  struct Case {
    std::optional<std::string> user, password;
    crawl_open_error error;
  };
  // The third case pairs a real user with the password of the default one, which must fail like a
  // wrong password.
  const Case cases[] = {
      {std::nullopt, std::nullopt, crawl_open_auth},
      {std::nullopt, std::string("wrong-one"), crawl_open_auth},
      {std::string("crawler"), std::string("hunter22"), crawl_open_auth},
      {std::nullopt, std::string("hunter22"), crawl_open_ok},
      {std::string("crawler"), std::string("w0rker"), crawl_open_ok},
  };
  for (const Case &c : cases) {
    crawl_redis_target t = target_on(server.port(), "auth");
    t.user = c.user;
    t.password = c.password;
    crawl_open_result r = crawl_open_redis(t, "", false, quick_config());
    EXPECT_EQ(r.error, c.error) << c.user.value_or("-") << ":" << c.password.value_or("-") << " " << r.message;
    // The password that was refused must stay out of the message as well, not just the valid ones.
    for (const char *secret : {"hunter22", "w0rker", "wrong-one"})
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }
}

// ---- the server lost during the crawl --------------------------------------------------

TEST(RedisLost, AConnectionCutIsRetried) {
  crawl_state_ptr s = open_worker(test_prefix());
  ASSERT_TRUE(s);
  enqueue_all(s.get(), numbered("c", 1));
  // Closes the worker's connection from the server side while the server keeps running, so the
  // next call meets a dead connection that can be opened again.
  shared_server().command({"CLIENT", "KILL", "TYPE", "normal"});
  EXPECT_EQ(drain(s.get()), std::vector<std::string>{"http://h/c0"});
  EXPECT_TRUE(s->failed().empty());
}

TEST(RedisLost, AfterItsTriesTheWorkerStopsAndTheStateStaysConsistent) {
  // This test stops its server, so it cannot use the shared one.
  redis_server server;
  ASSERT_TRUE(server.running());
  crawl_open_result r = crawl_open_redis(target_on(server.port(), "lost", 15), "", false, quick_config());
  ASSERT_EQ(r.error, crawl_open_ok) << r.message;
  crawl_state *s = r.state.get();
  enqueue_all(s, numbered("l", 3));
  crawl_leased l;
  ASSERT_TRUE(s->lease(&l));
  ASSERT_TRUE(s->seen_add("http://h/new"));
  s->enqueue(item("http://h/new"));
  // The finished item, the new URL and its queue entry are all still uncommitted when the server
  // goes away, so the commit below has something to lose.
  s->done(l.id);
  server.stop();
  EXPECT_FALSE(s->commit());
  EXPECT_NE(s->failed(), "");
  // After the failure the worker stays stopped: leases and new URLs are refused, and a later
  // commit fails too.
  EXPECT_FALSE(s->lease(&l));
  EXPECT_FALSE(s->seen_add("http://h/other"));
  s->url_file_put("http://h/x", "x");
  EXPECT_FALSE(s->commit());
  r.state.reset();  // gives up at once: nothing more is sent
}

}  // namespace
