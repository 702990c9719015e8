// The cache of kept-open connections: what it hands out for which place,
// what it closes, and that several threads may share it.
#include "http/http_conn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A session over one end of a socket pair; the peer end is returned in
// *PEER for the test to close.
http_session session_to(const char *host, int port, bool ssl, int *peer) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  *peer = sv[1];
  http_session s;
  s.conn = connection(sv[0], host, port);
  s.host = host;
  s.port = port;
  s.ssl = ssl;
  s.kept = true;
  return s;
}

TEST(HttpConnectionCache, TakesOnlyWhatLeadsToTheSamePlace) {
  http_connection_cache cache(4);
  int peer;
  http_session s = session_to("a.test", 80, false, &peer);
  s.authorized = true;
  s.ntlm.state = 2;
  const int fd = s.conn.fd();
  cache.put(std::move(s));
  struct {
    const char *host;
    int port;
    bool ssl;
  } misses[] = {{"a.test", 81, false}, {"a.test", 80, true}};
  for (const auto &m : misses) {
    bool failed = false;
    EXPECT_FALSE(cache.take(m.host, m.port, m.ssl, &failed)) << m.host << m.port << m.ssl;
    EXPECT_FALSE(failed);
  }
  EXPECT_EQ(cache.size(), 1u);
  bool failed = false;
  std::optional<http_session> got = cache.take("A.TEST", 80, false, &failed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->conn.fd(), fd);
  EXPECT_TRUE(got->authorized) << "what lives with the connection comes along";
  EXPECT_EQ(got->ntlm.state, 2);
  EXPECT_EQ(cache.size(), 0u) << "taken, not shared";
  close(peer);
}

TEST(HttpConnectionCache, ClosesWhatItNoLongerKeeps) {
  http_connection_cache cache(2);
  int p1, p2, p3, p4;
  http_session a = session_to("a.test", 80, false, &p1);
  http_session a2 = session_to("a.test", 80, false, &p2);
  http_session b = session_to("b.test", 443, true, &p3);
  http_session c = session_to("c.test", 80, false, &p4);
  const int fa = a.conn.fd(), fa2 = a2.conn.fd(), fb = b.conn.fd(), fc = c.conn.fd();
  cache.put(std::move(a));
  cache.put(std::move(a2));
  EXPECT_FALSE(is_open(fa)) << "a second connection for one place replaces the first";
  cache.put(std::move(b));
  cache.put(std::move(c));
  EXPECT_FALSE(is_open(fa2)) << "the oldest goes when the cache is full";
  EXPECT_TRUE(is_open(fb));
  EXPECT_TRUE(is_open(fc));
  EXPECT_EQ(cache.size(), 2u);

  // A connection the peer has closed is dropped when asked for.
  close(p4);
  bool failed = false;
  EXPECT_FALSE(cache.take("c.test", 80, false, &failed));
  EXPECT_FALSE(is_open(fc));
  EXPECT_EQ(cache.size(), 1u);

  // Two secure sites never share a connection, whatever they resolve to.
  EXPECT_FALSE(cache.take("other.test", 443, true, &failed));
  EXPECT_FALSE(failed);
  cache.clear();
  EXPECT_FALSE(is_open(fb));
  for (int p : {p1, p2, p3}) close(p);
}

TEST(HttpConnectionCache, ProcessWideCacheKeepsOne) {
  int p1, p2;
  http_session a = session_to("a.test", 80, false, &p1);
  const int fa = a.conn.fd();
  register_persistent("a.test", 80, std::move(a.conn), false);
  http_session b = session_to("b.test", 80, false, &p2);
  const int fb = b.conn.fd();
  register_persistent("b.test", 80, std::move(b.conn), false);
  EXPECT_FALSE(is_open(fa)) << "keeping a connection to another server closes the first";
  EXPECT_EQ(http_connections().size(), 1u);
  invalidate_persistent();
  EXPECT_FALSE(is_open(fb));
  EXPECT_EQ(http_connections().size(), 0u);
  close(p1);
  close(p2);
}

// Widened for transfers at once: a place keeps up to its share, and a new
// one past it closes that place's oldest, not another place's.
TEST(HttpConnectionCache, WidenedKeepsSeveralForOnePlace) {
  http_connection_cache cache(1);
  cache.resize(4, 2);
  int p[5];
  // The other place differs by port: another name over a socket pair
  // would be dropped as one whose peer cannot be told.
  http_session s[5] = {session_to("a.test", 80, false, &p[0]), session_to("a.test", 81, false, &p[1]),
                       session_to("a.test", 80, false, &p[2]), session_to("a.test", 80, false, &p[3]),
                       session_to("a.test", 81, false, &p[4])};
  int fd[5];
  for (int i = 0; i < 5; ++i) fd[i] = s[i].conn.fd();
  for (int i = 0; i < 4; ++i) cache.put(std::move(s[i]));
  EXPECT_FALSE(is_open(fd[0])) << "a third for a.test:80 closes its oldest";
  EXPECT_TRUE(is_open(fd[1]) && is_open(fd[2]) && is_open(fd[3]));
  EXPECT_EQ(cache.size(), 3u);
  cache.put(std::move(s[4]));
  EXPECT_EQ(cache.size(), 4u);
  bool failed = false;
  for (int want : {2, 3}) {
    std::optional<http_session> got = cache.take("a.test", 80, false, &failed);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->conn.fd(), fd[want]) << "the oldest kept is taken first";
  }
  EXPECT_FALSE(cache.take("a.test", 80, false, &failed));
  // Narrowed back to one connection a place: port 81 keeps its newest.
  cache.resize(4, 1);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(is_open(fd[1]));
  EXPECT_TRUE(is_open(fd[4]));
  cache.clear();
  for (int i : p) close(i);
}

// Exchanges on several threads put and take at once; every connection is
// handed out once or closed by the cache, and the cache never holds more
// than it may.  Another name over a socket without an address is dropped,
// as a connection whose peer cannot be told would be.
TEST(HttpConnectionCache, SharedByThreads) {
  http_connection_cache cache(3);
  constexpr int threads = 6, rounds = 50;
  std::atomic<int> taken{0};
  std::vector<std::vector<int>> peers(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&cache, &taken, &peers, t] {
      const char *hosts[] = {"a.test", "b.test", "c.test", "d.test"};
      for (int i = 0; i < rounds; ++i) {
        int peer;
        cache.put(session_to(hosts[(t + i) % 4], 80, false, &peer));
        peers[t].push_back(peer);
        bool failed = false;
        const char *want = hosts[(t + i + (i % 3 == 0)) % 4];
        if (std::optional<http_session> s = cache.take(want, 80, false, &failed)) {
          EXPECT_TRUE(s->conn.is_open());
          EXPECT_EQ(s->host, want);
          ++taken;
        }
        EXPECT_LE(cache.size(), 3u);
      }
    });
  }
  for (std::thread &w : workers) w.join();
  EXPECT_LE(cache.size(), 3u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_GT(taken.load(), 0);
  for (const auto &list : peers) {
    for (int p : list) {
      // Every connection's end is closed now: taken ones by their taker,
      // the rest by the cache.
      char c;
      EXPECT_EQ(read(p, &c, 1), 0);
      close(p);
    }
  }
}

} // namespace
