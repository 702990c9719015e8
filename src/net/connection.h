// The owning connection: one open socket, the transport riding on it (TLS,
// or none for a plain socket), and the host and port it was opened to.
// connection_open resolves, connects, and for TLS does the handshake and
// checks the server's certificate, so that what it hands out is ready to
// speak; connection_start_tls does the same over a socket that already
// leads somewhere (a proxy's CONNECT tunnel).  Reads, peeks, writes and
// waits go through the transport when there is one, so protocol code never
// knows whether a connection is encrypted.
//
// A connection is move-only; its destructor shuts the transport down and
// closes the socket.  One connection serves one user at a time: whoever
// holds it may use it without a lock.
#pragma once

#include <memory>
#include <string>

// unique_fd: a bare descriptor that closes itself, for sockets on their
// way to becoming a connection or kept apart from one (listening sockets).
#include "util/unique_fd.h"

// Bytes carried on top of a socket.  The socket itself stays the
// connection's; a transport's destructor ends its own session (a TLS
// close_notify) but never closes the descriptor.  Each operation has the
// plain socket's behaviour as its default.  Timeouts are seconds, already
// resolved by the connection (0: no limit).
class transport {
public:
  virtual ~transport() = default;
  virtual int read(int fd, char *buf, int bufsize, double timeout);
  virtual int write(int fd, const char *buf, int bufsize, double timeout);
  // Positive when ready, 0 on timeout, -1 on error, as select_fd.
  virtual int poll(int fd, double timeout, int wait_for);
  virtual int peek(int fd, char *buf, int bufsize, double timeout);
  // The transport's own account of the last failure; null to use errno's.
  virtual const char *errstr() { return nullptr; }
  // True for a TLS session.
  virtual bool is_tls() const { return false; }
};

class connection {
public:
  connection() = default;
  // Takes ownership of FD, a connected socket leading to HOST:PORT.
  connection(int fd, std::string host, int port);
  connection(connection &&other) noexcept;
  connection &operator=(connection &&other) noexcept;
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;
  ~connection();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &host() const { return host_; }
  int port() const { return port_; }
  // True when the bytes are not the socket's own (a transport is set).
  bool has_transport() const { return static_cast<bool>(transport_); }
  bool is_tls() const { return transport_ && transport_->is_tls(); }
  void set_transport(std::unique_ptr<transport> t) { transport_ = std::move(t); }
  transport *transport_layer() const { return transport_.get(); }

  // Timeout -1 means opt.readtimeout, 0 means no limit.  Results are byte
  // counts, 0 at end of stream, -1 on timeout (errno ETIMEDOUT) or error.
  int read(char *buf, int bufsize, double timeout);
  int peek(char *buf, int bufsize, double timeout);
  // Writes everything; the result is that of the last write call, so
  // callers test it only for being negative.
  int write(const char *buf, int bufsize, double timeout);
  // Waits as read and write do before they act: true when ready.
  bool wait(int wait_for, double timeout);
  // The text for the last failure.
  const char *errstr();
  // True when the peer shows no sign of having closed or sent anything.
  bool test_open() const;

  // Shuts the transport down and closes the socket; the connection is
  // then empty.
  void close();
  // Gives the descriptor up without closing it, dropping the transport
  // (for code that still speaks to bare descriptors).
  int release();

private:
  int fd_ = -1;
  std::string host_;
  int port_ = 0;
  std::unique_ptr<transport> transport_;
};

// Why connection_open gave no connection.
enum class connect_status {
  ok,
  host_unresolved,  // the host name did not resolve (reported)
  failed,           // every address refused or timed out; errno tells why
  tls_failed,       // the TLS handshake failed
  cert_rejected,    // the server's certificate was refused
};

struct connect_outcome {
  connection conn;  // open when status is ok
  connect_status status = connect_status::failed;
  int error = 0;  // errno of the last connect attempt (status failed)
};

// Connects to HOST:PORT (each resolved address in turn).  With TLS_HOST
// non-null the TLS handshake follows, sending TLS_HOST as server name, and
// the certificate is checked against it.
connect_outcome connection_open(const char *host, int port, const char *tls_host);
// The TLS session on top of PLAIN's socket (consumed: on failure the socket
// is closed), checked against TLS_HOST; the new connection keeps PLAIN's
// host and port.
connect_outcome connection_start_tls(connection &&plain, const char *tls_host);

// The same operations on a bare descriptor without a transport, for code
// that keeps its own sockets (listening and data sockets, tests).
int fd_read(int fd, char *buf, int bufsize, double timeout);
int fd_peek(int fd, char *buf, int bufsize, double timeout);
int fd_write(int fd, const char *buf, int bufsize, double timeout);
const char *fd_errstr(int fd);
// Closes FD; a negative one is ignored.
void fd_close(int fd);
