// The kept-open connections: which server each leads to, whether a new
// request may reuse one, and closing an exchange's connection so that a
// doubtful one is never kept.
#include "http/http_conn.h"

#include <string>

#include "http/http_internal.h"
#include "log/log.h"
#include "net/connect.h"
#include "net/host.h"
#include "url/url.h"
#include "util/strutil.h"

namespace {

// Whether S may carry a request to HOST:PORT.  False with *DROP set when S
// turned out unusable.
bool session_serves(const http_session &s, const char *host, int port, bool ssl,
                    bool *host_lookup_failed, bool *drop) {
  // The tests run from cheap to costly: plain fields first, then a name lookup if the names
  // differ, and the probe of the socket only for a connection that would otherwise serve.
  if (ssl != s.ssl || port != s.port) return false;
  if (!c_strcaseeq(host, s.host)) {
    // Two secure sites never share a connection, whatever they resolve to.
    if (s.ssl) return false;
    // Under another name the connection still serves if the address its socket is connected to is
    // among those HOST resolves to, as with two names for one server.
    ip_address ip;
    if (!socket_ip_address(s.conn.fd(), &ip, endpoint_peer)) {
      *drop = true;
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
  // A server may close an idle connection at any time, so a match in name alone is not enough.
  if (!s.conn.test_open()) {
    *drop = true;
    return false;
  }
  return true;
}

// Assigning a fresh session clears the authorized flag, the NTLM state and the kept mark along
// with the connection, so nothing of the old history can pass to another one.
void forget(http_session &s) {
  DEBUGP(("Disabling further reuse of socket %d.\n", s.conn.fd()));
  s = http_session{};
}

} // namespace

std::optional<http_session> http_connection_cache::take(const char *host, int port, bool ssl,
                                                        bool *host_lookup_failed) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    bool drop = false;
    bool serves = session_serves(*it, host, port, ssl, host_lookup_failed, &drop);
    if (drop) {
      forget(*it);
      // Erasing invalidates the iterator, so the search ends here with nothing taken.
      entries_.erase(it);
      return std::nullopt;
    }
    // The flag is read after each entry but never cleared here, so the caller must pass it in as
    // false.
    if (*host_lookup_failed) return std::nullopt;
    if (!serves) continue;
    // Moved out before the erase, which destroys the entry; from here on the caller owns the
    // connection.
    http_session s = std::move(*it);
    entries_.erase(it);
    return s;
  }
  return std::nullopt;
}

void http_connection_cache::put(http_session &&s) {
  std::lock_guard<std::mutex> hold(lock_);
  auto same_place = [&s](const http_session &e) {
    return e.ssl == s.ssl && e.port == s.port && c_strcaseeq(e.host, s.host);
  };
  size_t here = 0;
  for (const http_session &e : entries_) here += same_place(e);
  // Done before the general eviction so that a place replaces its own connection first: with
  // capacity 3, share 1 and A, B, C held, a new B pushes out the old B, and A and C stay.
  if (here >= per_place_) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!same_place(*it)) continue;
      forget(*it);
      entries_.erase(it);
      break;
    }
  }
  // Leaves one slot free for S. The test for 0 keeps the unsigned subtraction from wrapping round
  // to a huge limit.
  evict_over(capacity_ ? capacity_ - 1 : 0);
  if (capacity_ == 0) return;
  entries_.push_back(std::move(s));
}

void http_connection_cache::resize(size_t capacity, size_t per_place) {
  std::lock_guard<std::mutex> hold(lock_);
  capacity_ = capacity;
  per_place_ = per_place ? per_place : 1;
  evict_over(capacity_);
  // A place over its new share gives up its oldest connections.
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t later = 0;
    for (size_t j = i + 1; j < entries_.size(); ++j)
      later += entries_[j].ssl == entries_[i].ssl && entries_[j].port == entries_[i].port &&
               c_strcaseeq(entries_[j].host, entries_[i].host);
    // An entry goes when enough newer ones for its place follow it. With a share of 2 and three
    // entries for one place, the first sees 2 later ones and is closed; the next sees 1 and stays.
    if (later < per_place_) continue;
    forget(entries_[i]);
    entries_.erase(entries_.begin() + i);
    // The next entry has moved into this index. At index 0 the unsigned value wraps, and the
    // loop's increment brings it back to 0.
    --i;
  }
}

// Closes the oldest entries until at most CAPACITY are left; the lock is held.
void http_connection_cache::evict_over(size_t capacity) {
  while (!entries_.empty() && entries_.size() > capacity) {
    forget(entries_.front());
    entries_.erase(entries_.begin());
  }
}

void http_connection_cache::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  for (http_session &s : entries_) forget(s);
  entries_.clear();
}

size_t http_connection_cache::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

http_connection_cache &http_connections() {
  static http_connection_cache cache(1);
  return cache;
}

void http_connections_widen(int workers, int per_host) {
  size_t slots = workers > 1 ? (size_t)workers : 1;
  // The share is at least 1 and at most the number of slots: 8 workers with 20 per host give 8 and
  // 8, 5 workers with 2 give 5 and 2.
  size_t share = per_host > 1 ? (size_t)per_host : 1;
  http_connections().resize(slots, share < slots ? share : slots);
}

void register_persistent(const char *host, int port, connection &&conn, bool ssl) {
  http_session s;
  s.conn = std::move(conn);
  s.host = host;
  s.port = port;
  s.ssl = ssl;
  s.kept = true;
  DEBUGP(("Registered socket %d for persistent reuse.\n", s.conn.fd()));
  http_connections().put(std::move(s));
}

void invalidate_persistent() { http_connections().clear(); }

void http_exchange::keep_session() {
  // A session taken from the cache is already marked, and returning early preserves its authorized
  // flag, which the lines below would reset.
  if (sess.kept) return;
  sess.kept = true;
  sess.host = conn->host;
  sess.port = conn->port;
  sess.ssl = using_ssl;
  sess.authorized = false;
  DEBUGP(("Registered socket %d for persistent reuse.\n", sess.conn.fd()));
}

void http_exchange::close_and_forget() {
  // For a kept session the kept mark goes too, so return_session will not hand it to the cache
  // later.
  if (!sess.conn.is_open()) return;
  if (sess.kept)
    forget(sess);
  else
    sess.conn.close();
}

void http_exchange::close_if_not_kept() {
  if (keep_alive) return;
  close_and_forget();
}

void http_exchange::return_session() {
  if (sess.kept && sess.conn.is_open()) http_connections().put(std::move(sess));
  // Leaves an empty, unmarked session, so the call from the destructor does nothing more after an
  // earlier one. It also drops a session that was not handed over.
  sess = http_session{};
}
