// The single kept-open HTTP connection, process-wide and owned by this
// module: registering a socket after a response that allows reuse, asking
// whether a new request to a host and port may take it, and dropping it.
// The socket belongs to this module while registered.
#pragma once

#include <string>

// What is known of the kept connection.  `authorized` tells that the
// server accepted the credentials sent on it (connection-bound schemes
// need not send them again).
struct persistent_connection {
  int socket = -1;
  std::string host;
  int port = 0;
  bool ssl = false;
  bool authorized = false;
};

// The kept connection's record, meaningful while persistent_available_p has
// just said yes or right after register_persistent.
persistent_connection &pconn_record();

// Keeps FD for reuse by later requests to HOST:PORT (SSL: it carries TLS).
void register_persistent(const char *host, int port, int fd, bool ssl);
// True when the kept connection leads to HOST:PORT with the same security
// and is still open.  Another host name counts when it resolves to the
// connection's peer (never for TLS); *HOST_LOOKUP_FAILED is set when that
// lookup failed.
bool persistent_available_p(const char *host, int port, bool ssl,
                            bool *host_lookup_failed);
// Closes the kept connection and forgets it.
void invalidate_persistent();
// True when the kept-open connection is active and uses FD.
bool pconn_holds(int fd);
