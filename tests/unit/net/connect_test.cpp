// Connections against real loopback sockets: refused ports, connect and read
// timeouts, the bind address, trying each address of a host, listening and
// accepting, and the descriptor operations with the transport registry.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/quote.h"
#include "net/connect.h"
#include "net/host.h"
#include "net_test_support.h"

using nettest::ipv4;
using nettest::ipv6;
using nettest::listener;
using nettest::log_capture;
using nettest::opt_guard;

namespace {

// A host name that differs from the address is logged as name|address|, while an address given as
// the name appears once. A null name logs nothing, yet the result and errno stay the same.
TEST(ConnectToIp, RefusedPortMessagesAndErrno) {
  opt_guard g;
  opt.iri = false;
  int port = nettest::refused_port();
  ip_address lo = ipv4("127.0.0.1");
  std::string p = std::to_string(port);
  struct {
    const char *print;
    std::string expected;
  } cases[] = {
      {"127.0.0.1", "Connecting to 127.0.0.1:" + p + "... failed: " + strerror(ECONNREFUSED) + ".\n"},
      {"localhost", "Connecting to localhost|127.0.0.1|:" + p + "... failed: " +
                        strerror(ECONNREFUSED) + ".\n"},
      {nullptr, ""},
  };
  for (const auto &c : cases) {
    log_capture log;
    // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(connect_to_ip(&lo, port, c.print), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(log.text(), c.expected);
  }
}

TEST(ConnectToIp, Ipv6AddressInBracketsAndConnected) {
  opt_guard g;
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // The port is left at 0, so the system picks a free one, and getsockname reads it back after the
  // bind.
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_addr = in6addr_loopback;
  if (bind(s, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) < 0) {
    close(s);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  // Nothing ever accepts. The kernel completes the handshake for connections waiting in the queue,
  // which is enough for "connected".
  listen(s, 4);
  socklen_t len = sizeof sin6;
  getsockname(s, reinterpret_cast<sockaddr *>(&sin6), &len);
  int port = ntohs(sin6.sin6_port);
  ip_address lo6 = ipv6("::1");
  log_capture log;
  int fd = connect_to_ip(&lo6, port, "::1");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(log.text(), "Connecting to [::1]:" + std::to_string(port) + "... connected.\n");
  EXPECT_EQ(socket_family(fd, endpoint_peer), AF_INET6);
  fd_close(fd);
  close(s);
}

TEST(ConnectToIp, NonPrintableHostNameIsEscaped) {
  opt_guard g;
  opt.iri = false;
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  log_capture log;
  int fd = connect_to_ip(&lo, l.port, "we\x01ird");
  ASSERT_GE(fd, 0);
  // The byte 0x01 is written as %01. In the literal above, the \x escape ends before "ird" because
  // 'i' is not a hex digit.
  EXPECT_EQ(log.text(), "Connecting to we%01ird|127.0.0.1|:" + std::to_string(l.port) +
                            "... connected.\n");
  fd_close(fd);
}

TEST(ConnectToIp, ShowsUnicodeFormOfHostName) {
  opt_guard g;
  opt.iri = true;
  // Copied into a string, because the text setlocale returns may be overwritten by the next call.
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  {
    log_capture log;
    int fd = connect_to_ip(&lo, l.port, "xn--bcher-kva.test");
    ASSERT_GE(fd, 0);
    fd_close(fd);
    // Both forms are shown, the readable one first. The literal is split because the 'c' of "cher"
    // would otherwise be read as part of the \x escape.
    EXPECT_EQ(log.text(), "Connecting to b\xc3\xbc" "cher.test (xn--bcher-kva.test)|127.0.0.1|:" +
                              std::to_string(l.port) + "... connected.\n");
  }
  setlocale(LC_ALL, saved.c_str());
}

// A listener whose accept queue is full drops further connection requests,
// so a connect to it only ends by the limit.
TEST(ConnectToIp, ConnectTimeout) {
  opt_guard g;
  listener l("127.0.0.1", 0);
  ASSERT_GE(l.fd, 0);
  std::vector<int> fillers;
  // The fillers do not block, so each connect returns at once whether or not the queue has room.
  // Three are more than a backlog of 0 takes in.
  for (int i = 0; i < 3; i++) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(l.port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    fillers.push_back(c);
  }
  // Let the first one settle in the queue.
  pollfd p{fillers[0], POLLOUT, 0};
  poll(&p, 1, 5000);

  opt.connecttimeout = 0.5;
  ip_address lo = ipv4("127.0.0.1");
  log_capture log;
  errno = 0;
  EXPECT_EQ(connect_to_ip(&lo, l.port, "127.0.0.1"), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(log.text(), "Connecting to 127.0.0.1:" + std::to_string(l.port) + "... failed: " +
                            strerror(ETIMEDOUT) + ".\n");
  // A timeout counts as worth another try, unlike a refusal, which needs opt.retryconnrefused.
  EXPECT_TRUE(retryable_socket_connect_error(ETIMEDOUT));
  for (int c : fillers) close(c);
}

TEST(ConnectToIp, BindAddress) {
  opt_guard g;
  // What connect_to_ip learns about the bind address lasts beyond one call, as the next test
  // shows. Cleaning up before and after keeps it from leaking between tests.
  connect_cleanup();
  opt.bindaddress = "127.0.0.2";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  int fd = connect_to_ip(&lo, l.port, nullptr);
  ASSERT_GE(fd, 0);
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  // The bind address is checked from both ends: as the peer that the server sees and as the local
  // end of the client. The address connected to must still be 127.0.0.1.
  ip_address seen;
  ASSERT_TRUE(socket_ip_address(peer, &seen, endpoint_peer));
  EXPECT_EQ(print_address(&seen), "127.0.0.2");
  ASSERT_TRUE(socket_ip_address(fd, &seen, endpoint_local));
  EXPECT_EQ(print_address(&seen), "127.0.0.2");
  ASSERT_TRUE(socket_ip_address(fd, &seen, endpoint_peer));
  EXPECT_EQ(print_address(&seen), "127.0.0.1");
  EXPECT_EQ(socket_family(fd, endpoint_local), AF_INET);
  close(peer);
  fd_close(fd);
  connect_cleanup();
}

// Fails like getaddrinfo for an unknown name and leaves the output list untouched.
int failing_resolver(const char *, int, int, std::vector<ip_address> *) { return EAI_NONAME; }

TEST(ConnectToIp, UnresolvableBindAddressIsReportedOnceThenIgnored) {
  opt_guard g;
  connect_cleanup();
  host_set_resolver(failing_resolver);
  opt.bindaddress = "nobind.test";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  log_capture log;
  // Both connections must succeed without the bind, and the log compared below holds the message
  // once only, so the second round did not report it again.
  for (int i = 0; i < 2; i++) {
    int fd = connect_to_ip(&lo, l.port, nullptr);
    EXPECT_GE(fd, 0);
    fd_close(fd);
  }
  host_set_resolver(nullptr);
  EXPECT_EQ(log.text(), std::string("tarva: unable to resolve bind address ") +
                            quote("nobind.test") + "; disabling bind.\n");
  connect_cleanup();
}

// ---- connect_to_host over a scripted host with several addresses

std::vector<ip_address> host_addrs;
// Tells an answer from the cache, which leaves the count alone, from a new lookup. SetUp sets it
// back to 0.
int host_lookups;
// Gives the same addresses for every name, in the order the test put them in host_addrs. 0 means
// success, as with getaddrinfo.
int scripted_resolver(const char *, int, int, std::vector<ip_address> *out) {
  ++host_lookups;
  *out = host_addrs;
  return 0;
}

// The host cache is emptied on both sides of each test, since a cached name would keep the
// scripted resolver from being called and spoil the count. The guard is a member, so it is built
// before SetUp changes opt.iri and destroyed after TearDown.
class ConnectToHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_cleanup();
    host_lookups = 0;
    host_set_resolver(scripted_resolver);
    opt.iri = false;
  }
  void TearDown() override {
    host_set_resolver(nullptr);
    host_cleanup();
  }
  opt_guard guard;
};

// Counts the places where needle occurs. The search resumes one character further on, so
// overlapping matches count too.
int count(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
    ++n;
  return n;
}

TEST_F(ConnectToHost, SkipsRefusingAddressAndRemembersIt) {
  // Nothing listens on 127.0.0.1 at the port that 127.0.0.2 serves.
  listener l("127.0.0.2");
  ASSERT_GE(l.fd, 0);
  // The refusing address comes first, so that the first connection has to get past it.
  host_addrs = {ipv4("127.0.0.1"), ipv4("127.0.0.2")};
  std::string port = std::to_string(l.port);
  {
    log_capture log;
    int fd = connect_to_host("two.test", l.port);
    ASSERT_GE(fd, 0);
    fd_close(fd);
    std::string t = log.text();
    EXPECT_EQ(count(t, "Connecting to two.test|127.0.0.1|:" + port + "... failed: "), 1) << t;
    EXPECT_EQ(count(t, "Connecting to two.test|127.0.0.2|:" + port + "... connected.\n"), 1) << t;
  }
  {
    // Through the cache the next connection starts with the second address.
    log_capture log;
    int fd = connect_to_host("two.test", l.port);
    ASSERT_GE(fd, 0);
    fd_close(fd);
    EXPECT_EQ(log.text(), "Connecting to two.test|127.0.0.2|:" + port + "... connected.\n");
  }
  EXPECT_EQ(host_lookups, 1);
}

TEST_F(ConnectToHost, ReachedHostWhoseAddressesAllFailIsResolvedOnceMore) {
  int port;
  {
    // The inner block ends the listener, which leaves a port that was reached once and now
    // refuses.
    listener l;
    port = l.port;
    host_addrs = {ipv4("127.0.0.1")};
    int fd = connect_to_host("gone.test", port);
    ASSERT_GE(fd, 0);
    fd_close(fd);
  }
  // The listener is gone now.
  log_capture log;
  errno = 0;
  // The cached address fails first. As it had worked before, the host is looked up anew and tried
  // again, which makes two lookups and two attempts in all. "Resolving" is logged once, because
  // the first attempt came from the cache.
  EXPECT_EQ(connect_to_host("gone.test", port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(host_lookups, 2) << "one refresh, no more";
  std::string t = log.text();
  EXPECT_EQ(count(t, "Resolving gone.test... "), 1) << t;
  EXPECT_EQ(count(t, "Connecting to gone.test|127.0.0.1|"), 2) << t;
  // A host that never answered is not looked up again.
  EXPECT_EQ(connect_to_host("gone.test", port), -1);
  EXPECT_EQ(host_lookups, 2);
}

TEST_F(ConnectToHost, UnresolvableHost) {
  // Replaces the scripted resolver that SetUp installed.
  host_set_resolver(failing_resolver);
  log_capture log;
  // E_HOST is distinct from the -1 of a failed connection, so a caller can tell a name that was
  // not found from a server that did not answer.
  EXPECT_EQ(connect_to_host("nowhere.test", 80), E_HOST);
  EXPECT_EQ(E_HOST, -100);
  std::string t = log.text();
  EXPECT_NE(t.find(std::string("tarva: unable to resolve host address ") +
                   quote("nowhere.test") + "\n"),
            std::string::npos)
      << t;
}

// connection_open: each way of failing has its own status, and a plain
// connection remembers where it leads.
TEST_F(ConnectToHost, ConnectionOpenStatuses) {
  listener l;
  ASSERT_GE(l.fd, 0);
  host_addrs = {ipv4("127.0.0.1")};
  {
    connect_outcome c = connection_open("plain.test", l.port, nullptr);
    ASSERT_EQ(c.status, connect_status::ok);
    EXPECT_TRUE(c.conn.is_open());
    EXPECT_FALSE(c.conn.has_transport());
    EXPECT_EQ(c.conn.host(), "plain.test");
    EXPECT_EQ(c.conn.port(), l.port);
    // Kept aside, because the connection no longer knows the number after the assignment. F_GETFD
    // fails on a descriptor that is not open, which shows that it was closed.
    int fd = c.conn.fd();
    c.conn = connection();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "assigning over it closed it";
  }
  {
    // The listener lives just long enough to get a port number; once it is gone, connections to
    // that port are refused.
    int refused_port;
    {
      listener gone;
      refused_port = gone.port;
    }
    log_capture log;
    connect_outcome c = connection_open("plain.test", refused_port, nullptr);
    EXPECT_EQ(c.status, connect_status::failed);
    EXPECT_EQ(c.error, ECONNREFUSED);
    EXPECT_FALSE(c.conn.is_open());
  }
  {
    host_set_resolver(failing_resolver);
    log_capture log;
    connect_outcome c = connection_open("nowhere.test", l.port, nullptr);
    EXPECT_EQ(c.status, connect_status::host_unresolved);
    EXPECT_FALSE(c.conn.is_open());
  }
}

// ---- listening, accepting, descriptor operations

TEST(BindLocal, ChosenPortAcceptAndAcceptTimeout) {
  opt_guard g;
  ip_address lo = ipv4("127.0.0.1");
  int port = 0;
  int ls = bind_local(&lo, &port);
  ASSERT_GE(ls, 0);
  EXPECT_GT(port, 0);

  opt.connecttimeout = 0.3;
  errno = 0;
  EXPECT_EQ(accept_connection(ls), -1) << "nobody connects";
  EXPECT_EQ(errno, ETIMEDOUT);

  // Can finish before accept_connection is called, because the kernel queues the connection. That
  // lets one thread play both sides.
  int c = connect_to_ip(&lo, port, nullptr);
  ASSERT_GE(c, 0);
  opt.connecttimeout = 10;
  int a = accept_connection(ls);
  ASSERT_GE(a, 0);
  EXPECT_EQ(fd_write(c, "ping", 4, -1), 4);
  char buf[8];
  // The buffer has room for 8 bytes, but the read returns with the 4 that are there and does not
  // wait for it to fill.
  EXPECT_EQ(fd_read(a, buf, sizeof buf, 5), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  fd_close(a);
  fd_close(c);
  fd_close(ls);

  // The same port bound twice fails cleanly.
  int ls2 = bind_local(&lo, &port);
  ASSERT_GE(ls2, 0);
  // A copy of the port now in use, because bind_local takes a pointer and may write through it.
  int taken = port;
  EXPECT_EQ(bind_local(&lo, &taken), -1);
  fd_close(ls2);
}

// Two connected local sockets, closed on destruction. Both stay -1 if socketpair fails, and the
// destructor then closes nothing.
struct socket_pair {
  int a = -1, b = -1;
  socket_pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~socket_pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

TEST(FdOps, ReadTimeoutFromPeerThatNeverSends) {
  opt_guard g;
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  int fd = connect_to_ip(&lo, l.port, nullptr);
  ASSERT_GE(fd, 0);
  int peer = l.accept_one();
  char buf[16];
  struct {
    double timeout;
    double readtimeout;
  } cases[] = {{0.3, 900}, {-1, 0.3}};
  for (const auto &c : cases) {
    opt.readtimeout = c.readtimeout;
    errno = 0;
    EXPECT_EQ(fd_read(fd, buf, sizeof buf, c.timeout), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    errno = 0;
    EXPECT_EQ(fd_peek(fd, buf, sizeof buf, c.timeout), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
  // An idle connection counts as open: the timeouts above must not have damaged it.
  EXPECT_TRUE(test_socket_open(fd));

  // Data arrives: a peek leaves it for the read.
  ASSERT_EQ(write(peer, "abc", 3), 3);
  EXPECT_EQ(fd_peek(fd, buf, sizeof buf, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 0), 3) << "timeout 0 blocks until data";
  EXPECT_EQ(std::string(buf, 3), "abc");

  // The peer closes: end of stream, and the socket no longer looks open.
  close(peer);
  // 0 means the end of the stream, as opposed to -1 for a timeout or an error.
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 5), 0);
  EXPECT_FALSE(test_socket_open(fd));
  fd_close(fd);
}

TEST(FdOps, WriteTimesOutWhenPeerStopsReading) {
  opt_guard g;
  socket_pair sp;
  // 8 MiB is far more than a socket buffer holds. The first part goes through, then the write has
  // to wait for a reader that never comes.
  std::vector<char> big(8 << 20, 'x');
  errno = 0;
  EXPECT_EQ(fd_write(sp.a, big.data(), static_cast<int>(big.size()), 0.3), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(FdOps, WriteDeliversEverything) {
  socket_pair sp;
  // Too large for the socket buffers as well, so fd_write needs many rounds, and the reader has to
  // run at the same time or the write would stall.
  std::vector<char> big(3 << 20);
  // A pattern instead of one repeated byte, so that lost or swapped pieces are likely to show in
  // the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  std::vector<char> got;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(sp.b, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  int res = fd_write(sp.a, big.data(), static_cast<int>(big.size()), 30);
  // Only the sign is checked, as the result need not be the full length; the delivery itself is
  // proved by comparing the data.
  EXPECT_GT(res, 0);
  // Gives the reader its end of stream. Without it, read would go on waiting and join would never
  // return.
  shutdown(sp.a, SHUT_WR);
  reader.join();
  EXPECT_TRUE(got == big);
}

// A transport that hands out a fixed text and counts its calls; the
// counters outlive it, so a test can see that the connection ended it.
struct transport_counts {
  int reads = 0, writes = 0, polls = 0, ended = 0;
  // -2 is a limit no test passes in, so finding it unchanged means that the transport was not
  // called.
  double last_timeout = -2; // the limit the last read, write or peek got
  std::string written;
};

class fake_transport : public transport {
public:
  // full answers every call itself except peek. read_only hands write and poll to the base class
  // and has no error text. write_then_closed takes one piece and then reports a closed stream.
  enum class kind { full, read_only, write_then_closed };
  fake_transport(transport_counts *n, kind k) : n_(n), kind_(k) {}
  ~fake_transport() override { n_->ended++; }
  int read(int fd, char *buf, int size, double timeout) override {
    (void)fd;
    n_->reads++;
    n_->last_timeout = timeout;
    // At most six bytes, the length of "secret", and fewer if the buffer is smaller.
    int n = std::min<int>(size, 6);
    memcpy(buf, "secret", static_cast<size_t>(n));
    return n;
  }
  int write(int fd, const char *buf, int size, double timeout) override {
    if (kind_ == kind::read_only) return transport::write(fd, buf, size, timeout);
    n_->writes++;
    n_->last_timeout = timeout;
    // Takes three bytes, then says the peer has closed the stream.
    if (kind_ == kind::write_then_closed && !n_->written.empty()) return 0;
    int n = std::min(size, 3); // partial writes: the connection must loop
    n_->written.append(buf, static_cast<size_t>(n));
    return n;
  }
  int poll(int fd, double timeout, int wait_for) override {
    if (kind_ == kind::read_only) return transport::poll(fd, timeout, wait_for);
    // Counted and then reported as ready at once, so no test waits on a real socket here.
    n_->polls++;
    return 1;
  }
  const char *errstr() override {
    return kind_ == kind::read_only ? nullptr : "transport says no";
  }

private:
  transport_counts *n_;
  kind kind_;
};

// A connection over one end of a socket pair; the other end is the peer.
struct paired_connection {
  connection conn;
  int peer = -1;
  explicit paired_connection(transport_counts *n = nullptr,
                             fake_transport::kind k = fake_transport::kind::full) {
    int sv[2];
    // A constructor cannot use ASSERT, which returns from the function, so a failure here ends the
    // program.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    // The connection owns sv[0] from here on. Only the peer end is closed by the destructor below.
    conn = connection(sv[0], "peer.test", 80);
    peer = sv[1];
    if (n) conn.set_transport(std::make_unique<fake_transport>(n, k));
  }
  ~paired_connection() { close(peer); }
};

// A transport waits as long as the caller allows, not always the read
// timeout: -1 stands for the read timeout, 0 for no limit.
TEST(Connection, TransportGetsTheCallersTimeout) {
  opt_guard guard;
  opt.readtimeout = 42;
  transport_counts n;
  paired_connection p(&n);
  // Pairs of the limit given and the limit expected. 0.95 is there because cutting it to a whole
  // number would give 0, which means no limit.
  const double cases[][2] = {{-1, 42}, {0, 0}, {0.95, 0.95}, {7, 7}};
  char buf[8];
  for (const auto &c : cases) {
    n.last_timeout = -2;
    EXPECT_GT(p.conn.read(buf, sizeof buf, c[0]), 0);
    EXPECT_EQ(n.last_timeout, c[1]) << "read " << c[0];
    n.last_timeout = -2;
    EXPECT_GT(p.conn.write("ab", 2, c[0]), 0);
    EXPECT_EQ(n.last_timeout, c[1]) << "write " << c[0];
  }
}

TEST(Connection, WriteToAClosedPeerFails) {
  transport_counts n;
  paired_connection p(&n, fake_transport::kind::write_then_closed);
  errno = 0;
  // The first round sends "012". The second gets 0 from the transport, and the connection turns
  // that into -1 with EPIPE instead of trying forever. Hence two writes and three bytes.
  EXPECT_EQ(p.conn.write("0123456789", 10, 5), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(n.written, "012");
  EXPECT_EQ(n.writes, 2);
  // A first write that sends nothing fails the same way.
  transport_counts n2;
  // Any text already written makes the transport report the closed stream on its very first call.
  n2.written = "x";
  p.conn.set_transport(
      std::make_unique<fake_transport>(&n2, fake_transport::kind::write_then_closed));
  EXPECT_EQ(n.ended, 1) << "the replaced transport was ended";
  EXPECT_EQ(p.conn.write("ab", 2, 5), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(Connection, DispatchDefaultsAndClose) {
  transport_counts n;
  auto p = std::make_unique<paired_connection>(&n);
  connection &c = p->conn;
  EXPECT_TRUE(c.has_transport());
  EXPECT_FALSE(c.is_tls());
  char buf[16];
  EXPECT_EQ(c.read(buf, sizeof buf, 5), 6);
  EXPECT_EQ(std::string(buf, 6), "secret");
  // Ten bytes in pieces of at most three go out as 3, 3, 3 and 1, so the last write returns 1 and
  // there are four of them.
  EXPECT_EQ(c.write("0123456789", 10, 5), 1) << "result of the last write";
  EXPECT_EQ(n.written, "0123456789");
  EXPECT_EQ(n.writes, 4);
  // One wait before the read above and one before each of the four writes.
  EXPECT_EQ(n.polls, 1 + 4);
  EXPECT_STREQ(c.errstr(), "transport says no");

  // The transport does not peek: the plain socket peek is used.
  ASSERT_EQ(write(p->peer, "xy", 2), 2);
  EXPECT_EQ(c.peek(buf, sizeof buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");

  // Moving hands over socket and transport alike; the source is empty.
  const int fd = c.fd();
  connection moved = std::move(c);
  EXPECT_FALSE(c.is_open());
  EXPECT_EQ(moved.fd(), fd);
  EXPECT_EQ(moved.host(), "peer.test");
  EXPECT_EQ(moved.port(), 80);
  // Moving must not end the transport; only closing the new owner does.
  EXPECT_EQ(n.ended, 0);
  moved.close();
  EXPECT_EQ(n.ended, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the connection closed the descriptor";
  EXPECT_FALSE(moved.is_open());
  moved.close(); // closing twice does nothing

  // Empty slots fall back to the socket; without a text of its own the
  // transport's errors read as errno's.
  transport_counts ro;
  paired_connection q(&ro, fake_transport::kind::read_only);
  // Neither byte goes through the fake: both arrive at the peer's socket, as the read below
  // confirms.
  EXPECT_EQ(q.conn.write("zz", 2, 5), 2);
  char peerbuf[8];
  EXPECT_EQ(read(q.peer, peerbuf, sizeof peerbuf), 2);
  // Set right before the call, because errstr now takes its text from errno.
  errno = EPIPE;
  EXPECT_STREQ(q.conn.errstr(), strerror(EPIPE));

  // Released, the descriptor stays open and plain; the transport ends.
  int kept = q.conn.release();
  EXPECT_EQ(ro.ended, 1);
  EXPECT_FALSE(q.conn.is_open());
  ASSERT_EQ(write(q.peer, "plain", 5), 5);
  EXPECT_EQ(fd_read(kept, buf, sizeof buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "plain");
  fd_close(kept);
  fd_close(-1); // ignored
}

TEST(Connection, PlainConnectionWaitsAndSeesThePeerClose) {
  opt_guard guard;
  paired_connection p;
  EXPECT_FALSE(p.conn.has_transport());
  EXPECT_TRUE(p.conn.test_open());
  char buf[8];
  errno = 0;
  EXPECT_EQ(p.conn.read(buf, sizeof buf, 0.2), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(write(p.peer, "hi", 2), 2);
  EXPECT_FALSE(p.conn.test_open()) << "bytes waiting: not fit for a new request";
  EXPECT_EQ(p.conn.read(buf, sizeof buf, 5), 2);
  EXPECT_EQ(p.conn.write("ok", 2, 5), 2);
  EXPECT_EQ(read(p.peer, buf, sizeof buf), 2);
  // Closes only the peer's sending side. For this end that is already the end of the stream,
  // although the peer's descriptor is still open.
  shutdown(p.peer, SHUT_WR);
  EXPECT_FALSE(p.conn.test_open());
  EXPECT_EQ(p.conn.read(buf, sizeof buf, 5), 0);
}

// Three groups: errors that another try cannot cure, which are never retried; refused or
// unreachable hosts, retried only with opt.retryconnrefused; and the rest, retried either way.
TEST(RetryableConnectError, Table) {
  opt_guard g;
  struct {
    int err;
    bool normally, with_retryconnrefused;
  } cases[] = {
      {EINVAL, false, false},      {EAFNOSUPPORT, false, false}, {EPROTONOSUPPORT, false, false},
      {ENOPROTOOPT, false, false}, {ECONNREFUSED, false, true},  {ENETUNREACH, false, true},
      {EHOSTUNREACH, false, true}, {ETIMEDOUT, true, true},      {ECONNRESET, true, true},
  };
  for (const auto &c : cases) {
    opt.retryconnrefused = false;
    EXPECT_EQ(retryable_socket_connect_error(c.err), c.normally) << strerror(c.err);
    opt.retryconnrefused = true;
    EXPECT_EQ(retryable_socket_connect_error(c.err), c.with_retryconnrefused) << strerror(c.err);
  }
}

// The result is 0 when the limit passes, positive when the descriptor is ready and -1 on an error.
// An empty socket pair can be written to at once but has nothing to read until the other end
// sends.
TEST(SelectFd, ReadyTimeoutAndError) {
  socket_pair sp;
  EXPECT_EQ(select_fd(sp.a, 0.05, wait_read), 0);
  EXPECT_GT(select_fd(sp.a, 1, wait_write), 0);
  EXPECT_GT(select_fd(sp.a, 1e12, wait_write), 0) << "a huge limit is still a wait";
  ASSERT_EQ(write(sp.b, "x", 1), 1);
  EXPECT_GT(select_fd(sp.a, 1, wait_read), 0);
  // Closing a duplicate gives a number that was valid a moment ago and no longer is, while sp.a
  // stays open.
  int closed = dup(sp.a);
  close(closed);
  EXPECT_EQ(select_fd(closed, 0.05, wait_read), -1);
  EXPECT_EQ(select_fd(-1, 0.05, wait_read), -1);
}

} // namespace
