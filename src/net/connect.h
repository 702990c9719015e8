// Connections and transports: every network read and write of the program
// goes through here.  Opens TCP connections to a host (each resolved address
// in turn, remembering those that failed) or to one address, under the
// connect timeout and with the optional bind address; creates and accepts
// on listening sockets for active-mode FTP; and offers descriptor-level
// read, peek, write, error text and close under the read timeout.
//
// A descriptor may have a transport (TLS) registered; the fd_* operations
// then dispatch to it, so protocol code never knows whether a connection is
// encrypted.  Descriptors returned here are owned by the caller and must be
// closed with fd_close (which also shuts a registered transport down).
#pragma once

#include "net/host.h"

enum { wait_read = 1, wait_write = 2 };
enum { endpoint_local = 0, endpoint_peer = 1 };

// Returned by connect_to_host when the host cannot be resolved.
constexpr int E_HOST = -100;

// Operations of a transport; an empty slot falls back to the plain socket
// operation.  Timeouts are seconds; read, write and peek get the caller's
// limit already resolved (-1 has become opt.readtimeout; 0 means none).
struct transport_ops {
  int (*read)(int fd, char *buf, int bufsize, void *ctx, double timeout);
  int (*write)(int fd, const char *buf, int bufsize, void *ctx, double timeout);
  int (*poll)(int fd, double timeout, int wait_for, void *ctx);
  int (*peek)(int fd, char *buf, int bufsize, void *ctx, double timeout);
  const char *(*errstr)(int fd, void *ctx);
  void (*close)(int fd, void *ctx);
};

// Connected descriptor; -1 when every address failed (errno from the last
// attempt); E_HOST (-100) when HOST cannot be resolved.
int connect_to_host(const char *host, int port);
// Descriptor or -1 with errno set.  PRINT is the host name for the progress
// messages, or null for a silent connect.
int connect_to_ip(const ip_address *ip, int port, const char *print);

// Listening descriptor bound to IP and *PORT (0: the system chooses and the
// chosen port is stored back), or -1.
int bind_local(const ip_address *ip, int *port);
// Accepts on a listening descriptor under the connect timeout; -1 on failure.
int accept_connection(int local_sock);

bool socket_ip_address(int sock, ip_address *ip, int endpoint);
int socket_family(int sock, int endpoint);
bool retryable_socket_connect_error(int err);

// select on one descriptor: positive when ready, 0 on timeout, -1 on error.
int select_fd(int fd, double maxtime, int wait_for);
// Seconds on the steady clock, for deadlines.
double monotonic_seconds();
// Waits until FD is ready for EVENTS (POLLIN, POLLOUT) or the steady-clock
// DEADLINE passes (0: no deadline), riding out signals and waiting in slices
// of at most an hour.  False with errno ETIMEDOUT at the deadline, or with
// poll's errno when it fails.
bool wait_until_ready(int fd, short events, double deadline);
// True when the socket shows nothing to read within a microsecond.
bool test_socket_open(int sock);

// Registers a transport for FD (replacing any earlier one).
void fd_register_transport(int fd, const transport_ops *ops, void *ctx);
// The registered context; FD must have a transport.
void *fd_transport_context(int fd);
// True when FD has a transport, so that its bytes are not the socket's own.
bool fd_has_transport(int fd);

// Timeout -1 means opt.readtimeout, 0 means no limit.  Results are byte
// counts, 0 at end of stream, -1 on timeout (errno ETIMEDOUT) or error.
int fd_read(int fd, char *buf, int bufsize, double timeout);
int fd_peek(int fd, char *buf, int bufsize, double timeout);
// Writes everything; the result is that of the last write call, so callers
// test it only for being negative.
int fd_write(int fd, const char *buf, int bufsize, double timeout);
const char *fd_errstr(int fd);
// Closes FD (ignores a negative one) and drops its transport.
void fd_close(int fd);

// Forgets the remembered bind-address lookup (tests, a new configuration).
void connect_cleanup();
