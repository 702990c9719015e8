// Sockets: connecting under the connect timeout, listening, waiting.
#include "net/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/iri.h"
#include "core/common.h"

namespace {

// The bind address is resolved once per run; a failure is remembered too.
enum class bind_state { unresolved, resolved, failed };
std::mutex bind_address_lock;  // guards the two below
bind_state bind_address_state = bind_state::unresolved;
ip_address bind_address;

// Fills SS for the family of IP and returns the length of that family's own structure, which bind
// and connect take beside the pointer. The address bytes are copied as they stand, while PORT is
// in host order and converted here. Any other family ends the program.
socklen_t sockaddr_set_data(sockaddr_storage *ss, const ip_address *ip, int port) {
  memset(ss, 0, sizeof *ss);
  switch (ip->family) {
  case AF_INET: {
    auto *sin = reinterpret_cast<sockaddr_in *>(ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    memcpy(&sin->sin_addr, ip->data, 4);
    return sizeof(sockaddr_in);
  }
  case AF_INET6: {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    memcpy(&sin6->sin6_addr, ip->data, 16);
    sin6->sin6_scope_id = static_cast<uint32_t>(ip->ipv6_scope);
    return sizeof(sockaddr_in6);
  }
  default:
    fprintf(stderr, "%s: socket address of unknown family %d\n", exec_name, ip->family);
    abort();
  }
}

// The reverse of sockaddr_set_data. For a family other than IPv4 or IPv6 it returns false with IP
// reset and PORT left alone; PORT may be null when only the address matters.
bool sockaddr_get_data(const sockaddr_storage *ss, ip_address *ip, int *port) {
  *ip = ip_address{};
  if (ss->ss_family == AF_INET) {
    const auto *sin = reinterpret_cast<const sockaddr_in *>(ss);
    ip->family = AF_INET;
    memcpy(ip->data, &sin->sin_addr, 4);
    if (port) *port = ntohs(sin->sin_port);
    return true;
  }
  if (ss->ss_family == AF_INET6) {
    const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(ss);
    ip->family = AF_INET6;
    memcpy(ip->data, &sin6->sin6_addr, 16);
    ip->ipv6_scope = static_cast<int>(sin6->sin6_scope_id);
    if (port) *port = ntohs(sin6->sin6_port);
    return true;
  }
  return false;
}

// The bind address, resolved on first use; false when there is none.
bool resolve_bind_address(ip_address *out) {
  // Held across the lookup as well, so threads that arrive together on first use wait for one
  // result instead of each resolving the name.
  std::lock_guard<std::mutex> hold(bind_address_lock);
  if (bind_address_state == bind_state::unresolved) {
    address_list *al = lookup_host(opt.bindaddress->c_str(), lookup_silent | lookup_bind);
    if (!al) {
      logprintf(log_notquiet, _("%s: unable to resolve bind address %s; disabling bind.\n"),
                exec_name, quote(*opt.bindaddress).c_str());
      bind_address_state = bind_state::failed;
    } else {
      // Only the first address is used, and it is copied out before the list is released.
      bind_address = *address_list_address_at(al, 0);
      address_list_release(al);
      bind_address_state = bind_state::resolved;
    }
  }
  *out = bind_address;
  return bind_address_state == bind_state::resolved;
}


// Connect with a limit: the socket is made non-blocking for the connect and
// the wait, so no signal has to interrupt anything.  Blocking mode is
// restored afterwards.
int connect_with_timeout(int fd, const sockaddr *addr, socklen_t addrlen, double timeout) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int rc = connect(fd, addr, addrlen);
  if (rc < 0 && errno == EINPROGRESS) {
    // A timeout of zero or less becomes deadline 0, which wait_until_ready takes as no limit.
    double deadline = timeout > 0 ? monotonic_seconds() + timeout : 0;
    for (;;) {
      if (!wait_until_ready(fd, POLLOUT, deadline)) {
        rc = -1;
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // Writability only says that the attempt has ended, not how. SO_ERROR holds the outcome: 0
      // for a connection, otherwise a code such as ECONNREFUSED, which is moved into errno for the
      // caller.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
        rc = -1;
        break;
      }
      if (err != 0) {
        errno = err;
        rc = -1;
      } else {
        rc = 0;
      }
      break;
    }
  } else if (rc < 0 && errno == EINTR) {
    errno = ETIMEDOUT;
  }
  // The fcntl that restores the flags may change errno, and callers report the connect's own
  // error.
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

// A socket connected to IP:PORT under the connect timeout, from the bind
// address when one is set; empty with errno set on failure.
unique_fd open_connected_socket(const ip_address *ip, int port) {
  sockaddr_storage ss;
  socklen_t addrlen = sockaddr_set_data(&ss, ip, port);
  unique_fd sock(socket(ip->family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return sock;
  // Under a low rate limit a small receive buffer keeps the kernel from taking in far more than
  // the program reads. A limit of 4000 asks for 4000 bytes and a limit of 100 for 512; from 8192
  // up the system's default stays. It must be set before the connect to influence the TCP window
  // negotiated there.
  if (opt.limitrate > 0 && opt.limitrate < 8192) {
    int bufsize = static_cast<int>(opt.limitrate);
    if (bufsize < 512) bufsize = 512;
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
  }
  ip_address local;
  // When the bind address did not resolve, the connection goes ahead unbound. Port 0 leaves the
  // choice of local port to the system.
  if (opt.bindaddress && resolve_bind_address(&local)) {
    sockaddr_storage bss;
    socklen_t blen = sockaddr_set_data(&bss, &local, 0);
    if (bind(sock.get(), reinterpret_cast<sockaddr *>(&bss), blen) < 0) return unique_fd();
  }
  if (connect_with_timeout(sock.get(), reinterpret_cast<sockaddr *>(&ss), addrlen,
                           opt.connecttimeout) < 0)
    return unique_fd();
  return sock;
}

} // namespace

int connect_to_ip(const ip_address *ip, int port, const char *print) {
  if (print) {
    std::string addr = print_address(ip);
    // If the host was given as a literal address, both texts are equal and the shorter messages
    // below avoid showing it twice.
    if (addr != print) {
      std::string shown = escnonprint_uri(print);
      if (opt.iri) {
        if (std::optional<std::string> name = idn_decode(print))
          shown = *name + " (" + shown + ")";
      }
      logprintf(log_verbose, _("Connecting to %s|%s|:%d... "), shown.c_str(), addr.c_str(),
                port);
    } else if (ip->family == AF_INET) {
      logprintf(log_verbose, _("Connecting to %s:%d... "), addr.c_str(), port);
    } else {
      // The brackets keep the colons of an IPv6 address apart from the one before the port.
      logprintf(log_verbose, _("Connecting to [%s]:%d... "), addr.c_str(), port);
    }
  }

  unique_fd sock = open_connected_socket(ip, port);
  if (sock.get() < 0) {
    // Logging may change errno, which the caller still needs.
    int saved = errno;
    if (print) logprintf(log_verbose, _("failed: %s.\n"), strerror(saved));
    errno = saved;
    return -1;
  }
  if (print) logputs(log_verbose, _("connected.\n"));
  DEBUGP(("Created socket %d.\n", sock.get()));
  // Ownership passes to the caller here; without release the descriptor would be closed on return.
  return sock.release();
}

// Tries the addresses within the list's bounds in order and returns the first socket that
// connects. A second round, with a fresh lookup, happens only if the list was marked as having
// connected before; a host that never answered fails after one round.
int connect_to_host(const char *host, int port) {
  int flags = 0;
  for (int round = 0; round < 2; round++) {
    address_list *al = lookup_host(host, flags);
    if (!al) {
      logprintf(log_notquiet, _("%s: unable to resolve host address %s\n"), exec_name,
                quote(host).c_str());
      return E_HOST;
    }
    int start, end;
    address_list_get_bounds(al, &start, &end);
    for (int i = start; i < end; i++) {
      const ip_address *ip = address_list_address_at(al, i);
      int sock = connect_to_ip(ip, port, host);
      if (sock >= 0) {
        address_list_set_connected(al);
        address_list_release(al);
        return sock;
      }
      int saved = errno;
      // The mark is kept in the address list, so it can outlast this call. errno is put back
      // afterwards because it may become the final result.
      address_list_set_faulty(al, i);
      errno = saved;
    }
    int saved = errno;
    // Read before the release, after which the list must not be touched.
    bool was_connected = address_list_connected_p(al);
    address_list_release(al);
    errno = saved;
    if (!was_connected) return -1;
    // The host answered before with these addresses; they may have changed.
    flags = lookup_refresh;
  }
  return -1;
}

int bind_local(const ip_address *bind_address, int *port) {
  sockaddr_storage ss;
  socklen_t addrlen = sockaddr_set_data(&ss, bind_address, *port);
  unique_fd sock(socket(bind_address->family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return -1;
  int one = 1;
  // Lets a fixed port be bound again while connections from an earlier use linger in TIME_WAIT.
  setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(sock.get(), reinterpret_cast<sockaddr *>(&ss), addrlen) < 0) return -1;
  DEBUGP(("Local socket fd %d bound.\n", sock.get()));
  // With port 0 the system picks the port during bind, so it has to be asked for it;
  // sockaddr_get_data stores the answer through PORT.
  if (*port == 0) {
    sockaddr_storage got;
    socklen_t len = sizeof got;
    ip_address ip;
    if (getsockname(sock.get(), reinterpret_cast<sockaddr *>(&got), &len) < 0 ||
        !sockaddr_get_data(&got, &ip, port))
      return -1;
    DEBUGP(("binding to address %s using port %i.\n", print_address(&ip).c_str(), *port));
  }
  // A backlog of 1 suits a listener that expects a single peer.
  if (listen(sock.get(), 1) < 0) return -1;
  return sock.release();
}

int accept_connection(int local_sock) {
  // A connect timeout of 0 skips the wait, and accept4 then blocks until a client arrives.
  if (opt.connecttimeout) {
    int test = select_fd(local_sock, opt.connecttimeout, wait_read);
    // select_fd reports a timeout as 0 without setting errno, so it is set here for the caller.
    if (test == 0) errno = ETIMEDOUT;
    if (test <= 0) return -1;
  }
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int sock = accept4(local_sock, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
  DEBUGP(("Accepted client at socket %d.\n", sock));
  return sock;
}

namespace {
// The local or the peer address of a socket.
bool socket_sockaddr(int sock, int endpoint, sockaddr_storage *ss) {
  socklen_t len = sizeof *ss;
  memset(ss, 0, sizeof *ss);
  sockaddr *sa = reinterpret_cast<sockaddr *>(ss);
  int rc = endpoint == endpoint_local ? getsockname(sock, sa, &len)
                                      : getpeername(sock, sa, &len);
  return rc == 0;
}
}  // namespace

// Besides a failed query, a socket of another family, such as a Unix one, gives false.
bool socket_ip_address(int sock, ip_address *ip, int endpoint) {
  sockaddr_storage ss;
  if (!socket_sockaddr(sock, endpoint, &ss)) return false;
  if (!sockaddr_get_data(&ss, ip, nullptr)) return false;
  DEBUGP(("conaddr is: %s\n", print_address(ip).c_str()));
  return true;
}

int socket_family(int sock, int endpoint) {
  sockaddr_storage ss;
  if (!socket_sockaddr(sock, endpoint, &ss)) return -1;
  return ss.ss_family;
}

// The first group means that this kind of socket or request cannot work, so not even
// opt.retryconnrefused makes it retryable. Refused and unreachable errors depend on that option;
// others, such as ETIMEDOUT, are retryable.
bool retryable_socket_connect_error(int err) {
  switch (err) {
  case EAFNOSUPPORT:
  case EPFNOSUPPORT:
  case ESOCKTNOSUPPORT:
  case EPROTONOSUPPORT:
  case ENOPROTOOPT:
  case EINVAL:
    return false;
  default:
    break;
  }
  if (opt.retryconnrefused) return true;
  return !(err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH);
}

// Waits with poll rather than select so that a descriptor number above
// FD_SETSIZE is still safe; the results are those of select.
int select_fd(int fd, double maxtime, int wait_for) {
  if (fd < 0) {
    // poll would silently skip it and report a timeout.
    errno = EBADF;
    return -1;
  }
  short events = 0;
  if (wait_for & wait_read) events |= POLLIN;
  if (wait_for & wait_write) events |= POLLOUT;
  double deadline = monotonic_seconds() + maxtime;
  for (;;) {
    double left = deadline - monotonic_seconds();
    // A zero or negative maxtime, or a deadline already passed, still polls once without waiting.
    // The negated test also catches NaN.
    if (!(left > 0)) left = 0;
    // Long limits wait in slices of an hour.
    bool sliced = left > 3600;
    if (sliced) left = 3600;
    // Whole seconds and microseconds as select would take them, rounded up
    // to poll's milliseconds so that a short wait never becomes no wait.
    long long usec = static_cast<long long>(left * 1000000);
    // For 0.0004 seconds usec is 400, and (400 + 999) / 1000 gives 1 ms where plain division would
    // give 0.
    int wait_ms = static_cast<int>((usec + 999) / 1000);
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, wait_ms);
    // The deadline was fixed before the loop, so repeated signals do not lengthen the wait.
    if (rc < 0 && errno == EINTR) continue;
    // Only a slice ran out, not the limit. A maxtime of 5000 polls for 3600 seconds, then for
    // about 1400, and only the second timeout is returned as 0.
    if (rc == 0 && sliced) continue;
    // poll counts a descriptor that is not open as ready, where select would fail with EBADF.
    if (rc > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      return -1;
    }
    return rc;
  }
}

// The steady clock does not follow changes to the system time, so deadlines hold. Its starting
// point is arbitrary: only differences between two readings mean anything.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool wait_until_ready(int fd, short events, double deadline) {
  for (;;) {
    // Stays -1 when there is no deadline, which makes poll wait without limit.
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      // Long limits wait in slices; the deadline check above decides.
      wait_ms = left > 3600 ? 3600 * 1000 : static_cast<int>(left * 1000) + 1;
    }
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, wait_ms);
    // Errors and hang-ups also count as ready, which is why connect_with_timeout reads SO_ERROR
    // afterwards.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Returns at once. Waiting data, a close by the peer and a failed poll all give false, so false
// does not prove that the socket is closed.
bool test_socket_open(int sock) {
  pollfd p{sock, POLLIN, 0};
  // Nothing to read within a moment means the peer has not closed.
  return poll(&p, 1, 0) == 0;
}

// Resetting the state is enough: the old address is not used again until a new lookup has
// succeeded and overwritten it.
void connect_cleanup() {
  std::lock_guard<std::mutex> hold(bind_address_lock);
  bind_address_state = bind_state::unresolved;
}
