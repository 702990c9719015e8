// Kept-open HTTP connections.  An exchange holds its connection in a
// session record for as long as it runs; when the response allows reuse it
// hands the session back to the connection cache, where the next exchange
// to the same place may take it again.  The cache owns what it holds and
// has its own lock, so that exchanges on several threads may share it.
//
// The process-wide cache keeps at most one connection, as it always has:
// a connection kept for another server is closed when a new one is kept.
// With many transfers at once it is widened to several per place, one for
// each transfer that may run there together.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/http_ntlm.h"
#include "net/connection.h"

// A connection and what lives with it from one exchange to the next.
// `authorized` tells that the server accepted the credentials sent on it
// (connection-bound schemes need not send them again).
struct http_session {
  connection conn;
  std::string host;  // where it was kept for: the proxy's name through a plain proxy
  int port = 0;
  bool ssl = false;
  bool authorized = false;
  ntlm_state ntlm;   // the NTLM handshake carried between two exchanges
  bool kept = false; // to be handed back to the cache when the exchange ends
};

class http_connection_cache {
public:
  explicit http_connection_cache(size_t capacity, size_t per_place = 1)
      : capacity_(capacity), per_place_(per_place ? per_place : 1) {}
  // Takes the connection kept for HOST:PORT with the same security, when it
  // is still open.  Another host name counts when it resolves to the
  // connection's peer (never for TLS); *HOST_LOOKUP_FAILED is set when that
  // lookup failed.  A held connection found closed is dropped.
  std::optional<http_session> take(const char *host, int port, bool ssl,
                                   bool *host_lookup_failed);
  // Keeps S (open) for later exchanges; the oldest entry goes when full,
  // and so does the oldest kept for the same place when that place has
  // its share already.
  void put(http_session &&s);
  // Holds up to CAPACITY connections, PER_PLACE of them for one place;
  // what no longer fits is closed, oldest first.
  void resize(size_t capacity, size_t per_place);
  // Closes everything kept.
  void clear();
  size_t size();

private:
  std::mutex lock_;
  void evict_over(size_t capacity);
  size_t capacity_;
  size_t per_place_;
  std::vector<http_session> entries_;
};

// The cache every exchange of this process uses.
http_connection_cache &http_connections();
// Widens it for WORKERS transfers at once, PER_HOST of them to one place.
void http_connections_widen(int workers, int per_host);

// Keeps CONN for reuse by later requests to HOST:PORT (SSL: it carries TLS),
// closing whatever was kept before.
void register_persistent(const char *host, int port, connection &&conn, bool ssl);
// Closes every kept connection and forgets it.
void invalidate_persistent();
