// The owning connection and the plain-socket operations beneath every
// transport.
#include "net/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common.h"
#include "core/options.h"
#include "log/log.h"
#include "net/connect.h"
#include "net/openssl.h"

namespace {

int sock_read(int fd, char *buf, int bufsize) {
  ssize_t res;
  do
    res = ::read(fd, buf, static_cast<size_t>(bufsize));
  while (res < 0 && errno == EINTR);
  return static_cast<int>(res);
}

// MSG_PEEK leaves the bytes queued, so the next read returns them again. recv works on sockets
// only, whereas sock_read accepts other descriptors too.
int sock_peek(int fd, char *buf, int bufsize) {
  ssize_t res;
  do
    res = recv(fd, buf, static_cast<size_t>(bufsize), MSG_PEEK);
  while (res < 0 && errno == EINTR);
  return static_cast<int>(res);
}

// With a limit in force the write must not block beyond it, so it is made
// non-blocking and the caller waits again for the rest.  MSG_NOSIGNAL keeps
// a closed peer from raising SIGPIPE.
int sock_write(int fd, const char *buf, int bufsize, bool dontwait) {
  ssize_t res;
  do {
    res = send(fd, buf, static_cast<size_t>(bufsize),
               MSG_NOSIGNAL | (dontwait ? MSG_DONTWAIT : 0));
    // send refuses anything but a socket, so pipes and files go through write. The loop condition
    // then judges the result of write.
    if (res < 0 && errno == ENOTSOCK) res = ::write(fd, buf, static_cast<size_t>(bufsize));
  } while (res < 0 && errno == EINTR);
  return static_cast<int>(res);
}

// The limit a timeout argument stands for: -1 is the read timeout.
double resolved_timeout(double timeout) {
  return timeout == -1 ? opt.readtimeout : timeout;
}

// The socket's own bytes, for descriptors without a transport.
transport plain_transport;

// Waits for FD as the descriptor operations do; false when the operation
// must return -1.
bool io_wait(int fd, transport &t, int wf, double timeout) {
  timeout = resolved_timeout(timeout);
  // Without a limit there is no wait beforehand; the read or write itself blocks instead.
  if (timeout == 0) return true;
  int test = t.poll(fd, timeout, wf);
  if (test == 0) errno = ETIMEDOUT;
  return test > 0;
}

int io_read(int fd, transport &t, char *buf, int bufsize, double timeout) {
  if (!io_wait(fd, t, wait_read, timeout)) return -1;
  return t.read(fd, buf, bufsize, resolved_timeout(timeout));
}

int io_peek(int fd, transport &t, char *buf, int bufsize, double timeout) {
  if (!io_wait(fd, t, wait_read, timeout)) return -1;
  return t.peek(fd, buf, bufsize, resolved_timeout(timeout));
}

// Sends the whole buffer in as many writes as it takes. If 10000 bytes go out as 6000 and then
// 4000, the result is 4000, and an empty buffer gives 0. Each round waits with the full timeout
// again, so the limit applies to a stall and not to the whole transfer.
int io_write(int fd, transport &t, const char *buf, int bufsize, double timeout) {
  double effective = resolved_timeout(timeout);
  int res = 0;
  while (bufsize > 0) {
    if (!io_wait(fd, t, wait_write, timeout)) return -1;
    res = t.write(fd, buf, bufsize, effective);
    // A non-blocking send can find no room even after the wait reported readiness, so the loop
    // waits again. This reading of errno is kept to the plain socket; from another transport a
    // negative result ends the loop.
    if (res < 0 && &t == &plain_transport && (errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    // A transport returns 0 when its peer has closed the stream: nothing
    // was sent, and the caller must not count the request as written.
    if (res == 0) {
      errno = EPIPE;
      return -1;
    }
    // An error after some bytes were sent still returns a negative result, and the amount already
    // sent is not reported.
    if (res < 0) break;
    buf += res;
    bufsize -= res;
  }
  return res;
}

} // namespace

int transport::read(int fd, char *buf, int bufsize, double) {
  return sock_read(fd, buf, bufsize);
}

// Any limit selects the non-blocking send, which may take only part of the buffer; io_write's loop
// sends the rest.
int transport::write(int fd, const char *buf, int bufsize, double timeout) {
  return sock_write(fd, buf, bufsize, timeout != 0);
}

int transport::poll(int fd, double timeout, int wait_for) {
  return select_fd(fd, timeout, wait_for);
}

int transport::peek(int fd, char *buf, int bufsize, double) {
  return sock_peek(fd, buf, bufsize);
}

connection::connection(int fd, std::string host, int port)
    : fd_(fd), host_(std::move(host)), port_(port) {}

// The source is left with descriptor -1, so its destructor does not close the socket that now
// belongs here.
connection::connection(connection &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), host_(std::move(other.host_)),
      port_(std::exchange(other.port_, 0)), transport_(std::move(other.transport_)) {}

connection &connection::operator=(connection &&other) noexcept {
  // Without this test a self-assignment would close the connection's own socket.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    host_ = std::move(other.host_);
    port_ = std::exchange(other.port_, 0);
    transport_ = std::move(other.transport_);
  }
  return *this;
}

connection::~connection() { close(); }

void connection::close() {
  // The transport goes first because ending its session may still send bytes over the descriptor,
  // which must be open until then.
  transport_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    DEBUGP(("Closed fd %d\n", fd_));
  }
  // Makes a second close harmless, including the destructor's after an explicit one.
  fd_ = -1;
}

int connection::release() {
  // Ends the session while the descriptor is still held; from here on the socket carries bare
  // bytes.
  transport_.reset();
  return std::exchange(fd_, -1);
}

int connection::read(char *buf, int bufsize, double timeout) {
  return io_read(fd_, transport_ ? *transport_ : plain_transport, buf, bufsize, timeout);
}

int connection::peek(char *buf, int bufsize, double timeout) {
  return io_peek(fd_, transport_ ? *transport_ : plain_transport, buf, bufsize, timeout);
}

int connection::write(const char *buf, int bufsize, double timeout) {
  return io_write(fd_, transport_ ? *transport_ : plain_transport, buf, bufsize, timeout);
}

bool connection::wait(int wait_for, double timeout) {
  return io_wait(fd_, transport_ ? *transport_ : plain_transport, wait_for, timeout);
}

// Call it right after the failure: when the transport has no text of its own the answer comes from
// errno, which later calls may overwrite.
const char *connection::errstr() {
  if (transport_)
    if (const char *err = transport_->errstr()) return err;
  return strerror(errno);
}

// Looks at the socket itself and not through the transport, so under TLS any unread record also
// gives false.
bool connection::test_open() const { return fd_ >= 0 && test_socket_open(fd_); }

int fd_read(int fd, char *buf, int bufsize, double timeout) {
  return io_read(fd, plain_transport, buf, bufsize, timeout);
}

int fd_peek(int fd, char *buf, int bufsize, double timeout) {
  return io_peek(fd, plain_transport, buf, bufsize, timeout);
}

int fd_write(int fd, const char *buf, int bufsize, double timeout) {
  return io_write(fd, plain_transport, buf, bufsize, timeout);
}

const char *fd_errstr(int) { return strerror(errno); }

void fd_close(int fd) {
  if (fd < 0) return;
  ::close(fd);
  DEBUGP(("Closed fd %d\n", fd));
}

connect_outcome connection_start_tls(connection &&plain, const char *tls_host) {
  connect_outcome out;
  // Taking the socket over at once means that each early return below closes it through this
  // object's destructor.
  connection c = std::move(plain);
  std::unique_ptr<transport> session = tls_session_start(c.fd(), tls_host);
  if (!session) {
    // Closing may change errno, and it should still tell why the handshake failed.
    int saved = errno;
    c.close();
    errno = saved;
    out.status = connect_status::tls_failed;
    return out;
  }
  c.set_transport(std::move(session));
  // The session is already attached, so on a rejected certificate the destructor ends it before
  // closing the socket. The result's connection is filled in only after this check has passed.
  if (!tls_session_check(*c.transport_layer(), tls_host)) {
    out.status = connect_status::cert_rejected;
    return out;
  }
  out.conn = std::move(c);
  out.status = connect_status::ok;
  return out;
}

connect_outcome connection_open(const char *host, int port, const char *tls_host) {
  connect_outcome out;
  int sock = connect_to_host(host, port);
  // Tested before the general case because E_HOST is negative too.
  if (sock == E_HOST) {
    out.status = connect_status::host_unresolved;
    return out;
  }
  if (sock < 0) {
    // Copied into the result at once, since later calls may overwrite errno.
    out.error = errno;
    out.status = connect_status::failed;
    return out;
  }
  connection c(sock, host, port);
  if (tls_host) return connection_start_tls(std::move(c), tls_host);
  out.conn = std::move(c);
  out.status = connect_status::ok;
  return out;
}
