// The single kept-open connection: which server it leads to, whether a new
// request may reuse it, and closing an exchange's socket without leaving a
// stale descriptor registered.
#include "http/http_conn.h"

#include <string>

#include "http/http_internal.h"
#include "log/log.h"
#include "net/connect.h"
#include "net/host.h"
#include "util/strutil.h"

namespace {

bool pconn_active = false;
persistent_connection pconn;

} // namespace

persistent_connection &pconn_record() { return pconn; }

bool pconn_holds(int fd) { return pconn_active && fd >= 0 && pconn.socket == fd; }

void invalidate_persistent() {
  DEBUGP(("Disabling further reuse of socket %d.\n", pconn.socket));
  pconn_active = false;
  fd_close(pconn.socket);
  pconn = persistent_connection{};
}

void register_persistent(const char *host, int port, int fd, bool ssl) {
  if (pconn_active) {
    if (pconn.socket == fd) return;
    invalidate_persistent();
  }
  pconn_active = true;
  pconn.socket = fd;
  pconn.host = host;
  pconn.port = port;
  pconn.ssl = ssl;
  pconn.authorized = false;
  DEBUGP(("Registered socket %d for persistent reuse.\n", fd));
}

bool persistent_available_p(const char *host, int port, bool ssl,
                            bool *host_lookup_failed) {
  if (!pconn_active) return false;
  if (ssl != pconn.ssl) return false;
  if (port != pconn.port) return false;
  if (!c_strcaseeq(host, pconn.host)) {
    // Two secure sites never share a connection, whatever they resolve to.
    if (pconn.ssl) return false;
    ip_address ip;
    if (!socket_ip_address(pconn.socket, &ip, endpoint_peer)) {
      invalidate_persistent();
      return false;
    }
    address_list *al = lookup_host(host, 0);
    if (!al) {
      *host_lookup_failed = true;
      return false;
    }
    bool found = address_list_contains(al, &ip);
    address_list_release(al);
    if (!found) return false;
  }
  if (!test_socket_open(pconn.socket)) {
    invalidate_persistent();
    return false;
  }
  return true;
}

void http_exchange::close_and_forget() {
  if (sock < 0) return;
  if (pconn_holds(sock))
    invalidate_persistent();
  else
    fd_close(sock);
  sock = -1;
}

void http_exchange::close_if_not_kept() {
  if (keep_alive) return;
  close_and_forget();
}
