// Sockets: opens TCP connections to a host (each resolved address in turn,
// remembering those that failed) or to one address, under the connect
// timeout and with the optional bind address; creates and accepts on
// listening sockets for active-mode FTP; socket addresses and waiting.
//
// Descriptors returned here are owned by the caller.  connection_open
// (net/connection.h) wraps them in an owning connection, with TLS on top
// where asked; reads and writes go through that connection.
#pragma once

#include "net/connection.h"
#include "net/host.h"

enum { wait_read = 1, wait_write = 2 };
enum { endpoint_local = 0, endpoint_peer = 1 };

// Returned by connect_to_host when the host cannot be resolved.
constexpr int E_HOST = -100;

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

// Forgets the remembered bind-address lookup (tests, a new configuration).
void connect_cleanup();
