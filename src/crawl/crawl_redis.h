// The Redis home of the crawl state: one crawl shared by many workers (on
// one machine or many), each running the same command with the same
// redis://[USER:PASSWORD@]HOST[:PORT][/NAME][?lease=SECONDS] URL.  Every key
// starts with "NAME:" ("tarva:" when no name is given); a format key marks
// the keys as a crawl state, and a prefix that holds anything else is
// refused without a change.
//
// Workers and leases: a worker takes the oldest queued item under a lease
// that a thread of its own renews while the worker lives; a worker that
// dies (killed, machine lost) stops renewing, and once its leases run out
// the next worker to take an item puts them back into the queue in their
// first order.  A worker that stops cleanly gives its leases back.
//
// Batches: the seen keys, the queued items and the finished leases of a
// document reach Redis together, at crawl_commit, in one script, so a worker
// killed in the middle of a document leaves nothing of it behind and the
// document is redone whole.  A URL is queued once however many workers
// find it: an item whose seen key (crawl_seen_key of its URL) another
// worker added first, in its batch or before, is dropped at the commit.
// Every other write goes through at once.
//
// Faults: a lost connection is retried (TRIES attempts, pauses of 1, 2, ...
// up to WAITRETRY seconds); after the last one the home has failed, like a
// file home that cannot write: crawl_failed tells, writes do nothing, and
// the shared state stays as the last commit left it.
//
// hiredis 0.14 has no TLS: a server beyond the local network is reached
// through a tunnel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawl_state.h"

// Where the shared state lives, as the URL gives it.
struct crawl_redis_target {
  std::string host;                     // a name or an address, IPv6 without brackets
  int port = 6379;
  std::optional<std::string> user;      // decoded; none: the default user
  std::optional<std::string> password;  // decoded; may come from .netrc instead
  std::string name = "tarva";           // the key prefix, without its ':'
  double lease_seconds = 15;            // how long a dead worker's leases last
};

// True when TEXT is a redis:// URL (the scheme alone decides: a file may
// have any other name).
bool crawl_redis_url_p(std::string_view text);

// Parses a redis:// URL into *OUT; false with *ERROR (a phrase for the
// user's message, without the URL) when it is not a valid one.
bool crawl_redis_parse(std::string_view text, crawl_redis_target *out, std::string *error);

// The URL as messages show it: the password as "*password*".
std::string crawl_redis_display(const crawl_redis_target &target);

// What a worker brings to the shared state.
struct crawl_redis_config {
  int tries = 20;             // attempts at a command once the server is lost; 0: no end
  double waitretry = 10;      // the longest pause between two attempts
  double connect_timeout = 0; // seconds; 0: the system's
  double io_timeout = 0;      // seconds a reply may take; 0: no limit
  std::string worker;         // this worker's name in the state; empty: host name and pid
  // The directory the worker saves into, when every worker must save into
  // the same one (link conversion rewrites one tree): the first worker
  // marks it, and a worker that cannot see the mark there is refused.
  std::optional<std::string> tree_dir;
};

// Opens the shared state, creating it when the prefix holds no keys.  SHAPE
// and RESET as for crawl_open_sqlite; a reset is refused while another
// worker is at the crawl.  A server that cannot be reached gives
// crawl_open_unreachable, refused credentials crawl_open_auth.
crawl_open_result crawl_open_redis(const crawl_redis_target &target, const std::string &shape,
                                   bool reset, const crawl_redis_config &config);

// Opens the state that TEXT, a redis:// URL, names; credentials that the
// URL lacks come from NETRC (given the host, it may fill in the user and
// the password).  A URL that does not parse is refused as
// crawl_open_not_state.
using crawl_netrc_lookup = std::function<void(const std::string &host, std::optional<std::string> *user,
                                              std::optional<std::string> *password)>;
crawl_open_result crawl_open_redis_url(const std::string &text, const std::string &shape, bool reset,
                                       const crawl_redis_config &config, const crawl_netrc_lookup &netrc);

// True when S is shared with other workers (a Redis home): recursion then
// waits for their URLs rather than ending when its own are done.
bool crawl_shared_p(const crawl_state *s);

// This worker as a file name may carry it: "HOST-PID".
std::string crawl_worker_tag();

// ---- values as stored ------------------------------------------------------
// Items, robots results and dedup records are kept as one string each: a
// list of fields, each "-" (absent) or its length, ':' and its bytes.
// Decoding refuses anything else, so a damaged value is never half-read.
std::string crawl_redis_fields_encode(const std::vector<std::optional<std::string>> &fields);
bool crawl_redis_fields_decode(std::string_view text, std::vector<std::optional<std::string>> *out);
