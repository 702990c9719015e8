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
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_addr = in6addr_loopback;
  if (bind(s, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) < 0) {
    close(s);
    GTEST_SKIP() << "no IPv6 loopback";
  }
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
  EXPECT_EQ(log.text(), "Connecting to we%01ird|127.0.0.1|:" + std::to_string(l.port) +
                            "... connected.\n");
  fd_close(fd);
}

TEST(ConnectToIp, ShowsUnicodeFormOfHostName) {
  opt_guard g;
  opt.iri = true;
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  {
    log_capture log;
    int fd = connect_to_ip(&lo, l.port, "xn--bcher-kva.test");
    ASSERT_GE(fd, 0);
    fd_close(fd);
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
  EXPECT_TRUE(retryable_socket_connect_error(ETIMEDOUT));
  for (int c : fillers) close(c);
}

TEST(ConnectToIp, BindAddress) {
  opt_guard g;
  connect_cleanup();
  opt.bindaddress = "127.0.0.2";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  int fd = connect_to_ip(&lo, l.port, nullptr);
  ASSERT_GE(fd, 0);
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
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

int failing_resolver(const char *, int, int, std::vector<ip_address> *) { return EAI_NONAME; }

TEST(ConnectToIp, UnresolvableBindAddressIsReportedOnceThenIgnored) {
  opt_guard g;
  connect_cleanup();
  host_set_resolver(failing_resolver);
  opt.bindaddress = "nobind.test";
  listener l;
  ip_address lo = ipv4("127.0.0.1");
  log_capture log;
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
int host_lookups;
int scripted_resolver(const char *, int, int, std::vector<ip_address> *out) {
  ++host_lookups;
  *out = host_addrs;
  return 0;
}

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
  host_set_resolver(failing_resolver);
  log_capture log;
  EXPECT_EQ(connect_to_host("nowhere.test", 80), E_HOST);
  EXPECT_EQ(E_HOST, -100);
  std::string t = log.text();
  EXPECT_NE(t.find(std::string("tarva: unable to resolve host address ") +
                   quote("nowhere.test") + "\n"),
            std::string::npos)
      << t;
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

  int c = connect_to_ip(&lo, port, nullptr);
  ASSERT_GE(c, 0);
  opt.connecttimeout = 10;
  int a = accept_connection(ls);
  ASSERT_GE(a, 0);
  EXPECT_EQ(fd_write(c, "ping", 4, -1), 4);
  char buf[8];
  EXPECT_EQ(fd_read(a, buf, sizeof buf, 5), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  fd_close(a);
  fd_close(c);
  fd_close(ls);

  // The same port bound twice fails cleanly.
  int ls2 = bind_local(&lo, &port);
  ASSERT_GE(ls2, 0);
  int taken = port;
  EXPECT_EQ(bind_local(&lo, &taken), -1);
  fd_close(ls2);
}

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
  EXPECT_TRUE(test_socket_open(fd));

  // Data arrives: a peek leaves it for the read.
  ASSERT_EQ(write(peer, "abc", 3), 3);
  EXPECT_EQ(fd_peek(fd, buf, sizeof buf, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 0), 3) << "timeout 0 blocks until data";
  EXPECT_EQ(std::string(buf, 3), "abc");

  // The peer closes: end of stream, and the socket no longer looks open.
  close(peer);
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 5), 0);
  EXPECT_FALSE(test_socket_open(fd));
  fd_close(fd);
}

TEST(FdOps, WriteTimesOutWhenPeerStopsReading) {
  opt_guard g;
  socket_pair sp;
  std::vector<char> big(8 << 20, 'x');
  errno = 0;
  EXPECT_EQ(fd_write(sp.a, big.data(), static_cast<int>(big.size()), 0.3), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(FdOps, WriteDeliversEverything) {
  socket_pair sp;
  std::vector<char> big(3 << 20);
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
  EXPECT_GT(res, 0);
  shutdown(sp.a, SHUT_WR);
  reader.join();
  EXPECT_TRUE(got == big);
}

// A transport that hands out a fixed text and counts its calls.
struct fake_transport {
  int reads = 0, writes = 0, polls = 0, closes = 0;
  double last_timeout = -2; // the limit the last read, write or peek got
  std::string written;
  static fake_transport *of(void *ctx) { return static_cast<fake_transport *>(ctx); }
};

int ft_read(int, char *buf, int size, void *ctx, double timeout) {
  fake_transport::of(ctx)->reads++;
  fake_transport::of(ctx)->last_timeout = timeout;
  const char text[] = "secret";
  int n = std::min<int>(size, 6);
  memcpy(buf, text, static_cast<size_t>(n));
  return n;
}
int ft_write(int, const char *buf, int size, void *ctx, double timeout) {
  fake_transport::of(ctx)->writes++;
  fake_transport::of(ctx)->last_timeout = timeout;
  int n = std::min(size, 3); // partial writes: fd_write must loop
  fake_transport::of(ctx)->written.append(buf, static_cast<size_t>(n));
  return n;
}
int ft_poll(int, double, int, void *ctx) {
  fake_transport::of(ctx)->polls++;
  return 1;
}
const char *ft_errstr(int, void *) { return "transport says no"; }
void ft_close(int fd, void *ctx) {
  fake_transport::of(ctx)->closes++;
  close(fd);
}

// Takes three bytes, then says the peer has closed the stream.
int ft_write_then_closed(int, const char *buf, int size, void *ctx, double) {
  fake_transport *ft = fake_transport::of(ctx);
  ft->writes++;
  if (!ft->written.empty()) return 0;
  int n = std::min(size, 3);
  ft->written.append(buf, static_cast<size_t>(n));
  return n;
}

const transport_ops full_ops = {ft_read, ft_write, ft_poll, nullptr, ft_errstr, ft_close};
const transport_ops read_only_ops = {ft_read, nullptr, nullptr, nullptr, nullptr, nullptr};

// A transport waits as long as the caller allows, not always the read
// timeout: -1 stands for the read timeout, 0 for no limit.
TEST(TransportRegistry, TransportGetsTheCallersTimeout) {
  opt_guard guard;
  opt.readtimeout = 42;
  fake_transport ft;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_register_transport(sv[0], &full_ops, &ft);
  const double cases[][2] = {{-1, 42}, {0, 0}, {0.95, 0.95}, {7, 7}};
  char buf[8];
  for (const auto &c : cases) {
    ft.last_timeout = -2;
    EXPECT_GT(fd_read(sv[0], buf, sizeof buf, c[0]), 0);
    EXPECT_EQ(ft.last_timeout, c[1]) << "read " << c[0];
    ft.last_timeout = -2;
    EXPECT_GT(fd_write(sv[0], "ab", 2, c[0]), 0);
    EXPECT_EQ(ft.last_timeout, c[1]) << "write " << c[0];
  }
  fd_close(sv[0]);
  close(sv[1]);
}

TEST(TransportRegistry, WriteToAClosedPeerFails) {
  const transport_ops closing_ops = {ft_read, ft_write_then_closed, ft_poll,
                                     nullptr, ft_errstr, ft_close};
  fake_transport ft;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_register_transport(sv[0], &closing_ops, &ft);
  errno = 0;
  EXPECT_EQ(fd_write(sv[0], "0123456789", 10, 5), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(ft.written, "012");
  EXPECT_EQ(ft.writes, 2);
  // A first write that sends nothing fails the same way.
  fake_transport ft2;
  ft2.written = "x";
  fd_register_transport(sv[0], &closing_ops, &ft2);
  EXPECT_EQ(fd_write(sv[0], "ab", 2, 5), -1);
  EXPECT_EQ(errno, EPIPE);
  fd_close(sv[0]);
  close(sv[1]);
}

TEST(TransportRegistry, DispatchFallbackAndReuseOfClosedNumbers) {
  fake_transport ft;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int fd = sv[0];
  fd_register_transport(fd, &full_ops, &ft);
  EXPECT_EQ(fd_transport_context(fd), &ft);

  char buf[16];
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 5), 6);
  EXPECT_EQ(std::string(buf, 6), "secret");
  EXPECT_EQ(fd_write(fd, "0123456789", 10, 5), 1) << "result of the last write";
  EXPECT_EQ(ft.written, "0123456789");
  EXPECT_EQ(ft.writes, 4);
  EXPECT_EQ(ft.polls, 1 + 4);
  EXPECT_STREQ(fd_errstr(fd), "transport says no");

  // The peek slot is empty: the plain socket peek is used.
  ASSERT_EQ(write(sv[1], "xy", 2), 2);
  EXPECT_EQ(fd_peek(fd, buf, sizeof buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");

  fd_close(fd);
  EXPECT_EQ(ft.closes, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the transport closed the descriptor";

  // A new descriptor with the same number is plain again, although the
  // read, write and peek operations remembered the old entry.
  int sv2[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
  int again = sv2[0] == fd ? sv2[0] : dup2(sv2[0], fd);
  ASSERT_EQ(again, fd);
  if (sv2[0] != fd) close(sv2[0]);
  ASSERT_EQ(write(sv2[1], "plain", 5), 5);
  EXPECT_EQ(fd_read(fd, buf, sizeof buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "plain");
  EXPECT_EQ(ft.reads, 1);
  EXPECT_EQ(fd_write(fd, "ok", 2, 5), 2);
  EXPECT_EQ(ft.writes, 4);
  errno = EPIPE;
  EXPECT_STREQ(fd_errstr(fd), strerror(EPIPE));

  // Empty slots fall back to the socket, including close.
  fake_transport ro;
  fd_register_transport(fd, &read_only_ops, &ro);
  EXPECT_EQ(fd_write(fd, "zz", 2, 5), 2);
  char peerbuf[8];
  EXPECT_EQ(read(sv2[1], peerbuf, sizeof peerbuf), 4) << "ok and zz";
  errno = EPIPE;
  EXPECT_STREQ(fd_errstr(fd), strerror(EPIPE));
  fd_close(fd);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  close(sv[1]);
  close(sv2[1]);

  fd_close(-1); // ignored
}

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

TEST(SelectFd, ReadyTimeoutAndError) {
  socket_pair sp;
  EXPECT_EQ(select_fd(sp.a, 0.05, wait_read), 0);
  EXPECT_GT(select_fd(sp.a, 1, wait_write), 0);
  EXPECT_GT(select_fd(sp.a, 1e12, wait_write), 0) << "a huge limit is still a wait";
  ASSERT_EQ(write(sp.b, "x", 1), 1);
  EXPECT_GT(select_fd(sp.a, 1, wait_read), 0);
  int closed = dup(sp.a);
  close(closed);
  EXPECT_EQ(select_fd(closed, 0.05, wait_read), -1);
  EXPECT_EQ(select_fd(-1, 0.05, wait_read), -1);
}

} // namespace
