// The crawl's state behind one interface: the queue of URLs still to fetch
// (with leases on the ones in flight), the seen set (blacklist), the
// downloaded-file registry's tables, the robots results per host, the WARC
// deduplication digests and a few named counters.  Recursion, the registry,
// robots and the WARC writer speak only to a crawl_state; which home holds
// it is chosen once at start-up:
//   crawl_open_memory()   process memory, gone at exit (the default);
//   crawl_open_sqlite()   an SQLite file that a later run continues.
// A shared home for many workers implements the same class.
//
// Ownership: the opener owns the crawl_state (std::unique_ptr); every text
// handed in is copied, everything handed out is the caller's copy.  Each
// home owns its lock, so one crawl_state may serve several transfers at
// once.
//
// Leases: crawl_lease takes the oldest queued item and marks it in flight;
// crawl_done forgets it once its document is handled; crawl_release puts it
// back where it was.  A home that is reopened after a crash hands its leased
// items out again, in their first order, so a transfer cut by the crash is
// redone; what the registry recorded (only finished downloads are recorded)
// stays, so a document that was complete is reused rather than fetched.
//
// Durability: writes become durable together at crawl_commit (the SQLite
// home keeps a transaction open from the first write to the commit), so a
// caller commits where the state is whole: after a document's registry
// entries, children and crawl_done.  A
// home that cannot write (disk full, read-only directory) remembers the
// first failure: crawl_failed tells, and later writes do nothing, so the
// last commit stays the consistent state a restart continues from.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The encoding context a queued URL is read in.
struct crawl_encoding {
  std::optional<std::string> uri_encoding;
  std::optional<std::string> content_encoding;
  bool to_utf8 = false;
};

// One URL still to fetch.
struct crawl_item {
  std::string url;
  std::optional<std::string> referer;  // none for a start URL
  int depth = 0;                       // 0 for a start URL
  bool allow_html = false;             // may be scanned as HTML if served as HTML
  bool expect_css = false;             // to be scanned as CSS whatever its type
  bool requisite = false;              // queued as a page requisite (inline)
  crawl_encoding encoding;
};

// An item handed out for fetching; ID names the lease.
struct crawl_leased {
  uint64_t id = 0;
  crawl_item item;
};

// The file sets of the registry: files saved as HTML or CSS, and files
// whose links were converted already (a continued crawl converts each once).
enum crawl_file_set { crawl_set_html = 0, crawl_set_css = 1, crawl_set_converted = 2 };
constexpr int crawl_file_sets = 3;

// One robots.txt rule, in file order; the first match decides.
struct crawl_robots_rule {
  std::string path;          // the prefix, without its leading '/'
  bool allowed = false;      // Allow, or an empty Disallow
  bool exact_agent = false;  // from a record naming this program itself
};

// What is known of one host's robots.txt: nothing was registered, it was
// registered as absent (no rules), or these rules.
struct crawl_robots {
  bool registered = false;
  bool present = false;
  std::vector<crawl_robots_rule> rules;
};

using crawl_digest = std::array<unsigned char, 20>;

// An archived payload a later response with the same digest and URL
// refers back to.
struct crawl_dedup_record {
  std::string target_url;
  std::string record_id;
  crawl_digest digest{};
};

// Why a state file could not be opened.  Each is reported with a message
// naming the file; the caller stops with exit status 2.
enum crawl_open_error {
  crawl_open_ok = 0,
  crawl_open_not_state,     // not a state file (another file, corrupt, truncated)
  crawl_open_newer_format,  // written by a newer version of this program
  crawl_open_locked,        // another run has it open
  crawl_open_other_shape,   // made by a crawl with other shaping options
  crawl_open_io,            // cannot be created, read or written
  crawl_open_unreachable,   // a shared home's server cannot be reached (exit status 4)
  crawl_open_auth,          // a shared home's server refused the credentials (exit status 6)
};

struct crawl_open_result;
struct crawl_local_hosts;

class crawl_state {
 public:
  crawl_state();
  virtual ~crawl_state();

  // ---- the queue ---------------------------------------------------------
  virtual void enqueue(const crawl_item &item) = 0;
  // The oldest queued item, now leased; false when none is queued.
  virtual bool lease(crawl_leased *out) = 0;
  virtual void done(uint64_t lease_id) = 0;
  virtual void release(uint64_t lease_id) = 0;
  // Queued plus leased items.
  virtual uint64_t queue_count() = 0;
  // Drops every queued and leased item.
  virtual void queue_clear() = 0;

  // ---- the seen set ------------------------------------------------------
  // True when KEY was not yet in the set.
  virtual bool seen_add(std::string_view key) = 0;
  virtual bool seen_contains(std::string_view key) = 0;
  virtual void seen_clear() = 0;

  // ---- the downloaded-file registry's tables -----------------------------
  virtual std::optional<std::string> url_file_get(std::string_view url) = 0;
  virtual void url_file_put(std::string_view url, std::string_view file) = 0;
  // Forgets every URL that maps to FILE.
  virtual void url_file_drop_file(std::string_view file) = 0;
  virtual std::optional<std::string> file_url_get(std::string_view file) = 0;
  virtual void file_url_put(std::string_view file, std::string_view url) = 0;
  virtual void file_url_remove(std::string_view file) = 0;
  virtual void file_set_add(crawl_file_set set, std::string_view file) = 0;
  virtual bool file_set_contains(crawl_file_set set, std::string_view file) = 0;
  // The save mode of FILE (0 when none was recorded).
  virtual int file_mode_get(std::string_view file) = 0;
  virtual void file_mode_put(std::string_view file, int mode) = 0;
  // Walks, for link conversion; the memory home walks in the order of the
  // program's hash tables, the SQLite home in order of its keys.
  virtual void url_file_walk(const std::function<void(const std::string &url,
                                                      const std::string &file)> &fn) = 0;
  virtual void file_url_walk(const std::function<void(const std::string &file,
                                                      const std::string &url)> &fn) = 0;
  virtual void file_set_walk(crawl_file_set set,
                             const std::function<void(const std::string &file)> &fn) = 0;
  // Forgets the registry's tables.
  virtual void registry_clear() = 0;

  // ---- robots results per host and port ----------------------------------
  virtual void robots_put(const std::string &host, int port, const crawl_robots &specs) = 0;
  virtual crawl_robots robots_get(const std::string &host, int port) = 0;
  virtual void robots_clear() = 0;

  // ---- WARC deduplication digests ----------------------------------------
  // Replaces an earlier record with the same digest.
  virtual void dedup_put(const crawl_dedup_record &rec) = 0;
  virtual std::optional<crawl_dedup_record> dedup_find(const crawl_digest &digest) = 0;
  virtual uint64_t dedup_count() = 0;
  virtual void dedup_clear() = 0;

  // ---- named counters (quota used, start URLs done, ...) -----------------
  virtual int64_t counter_get(std::string_view name) = 0;
  virtual void counter_put(std::string_view name, int64_t value) = 0;

  // ---- politeness per host, across every transfer of the crawl ------------
  // A shared home answers for all of its workers; the defaults answer for
  // this process alone, which is all a home of one process needs.
  // True when the caller is the one to fetch HOST:PORT's robots.txt: none
  // is registered and no other transfer claimed it.  The claim ends with
  // robots_put for that host, or when its holder is gone (a shared home) or
  // after two minutes.
  virtual bool robots_claim(const std::string &host, int port);
  // Seconds to wait before the next start on HOST so that starts on it are
  // SPACING seconds apart; the start is reserved (the first one waits 0).
  virtual double host_start_delay(const std::string &host, double spacing);
  // One of LIMIT connection slots of HOST: its nonzero id, or 0 when all
  // are in use (LIMIT <= 0: no limit).  A shared home frees the slots of a
  // worker that is gone.
  virtual uint64_t host_slot_take(const std::string &host, int limit);
  virtual void host_slot_give(const std::string &host, uint64_t slot);

  // ---- durability ---------------------------------------------------------
  // Makes the writes since the last commit durable together; false once
  // the home has failed.
  virtual bool commit() = 0;
  // The first write failure, or empty.
  virtual std::string failed() = 0;

 private:
  std::unique_ptr<crawl_local_hosts> hosts_;  // the defaults' table
};

using crawl_state_ptr = std::unique_ptr<crawl_state>;

// The seen-set key of a URL text: escapes of unreserved characters decoded
// and the hex digits of the others in upper case, so '/%7euser',
// '/%7Euser' and '/~user' are one key.  A shared home reads the key of each
// queued item with it.
std::string crawl_seen_key(std::string_view url);

struct crawl_open_result {
  crawl_state_ptr state;  // null unless error == crawl_open_ok
  crawl_open_error error = crawl_open_ok;
  std::string message;    // the user's message when it failed
};

crawl_state_ptr crawl_open_memory();

// Opens (creating when absent) the state file PATH.  SHAPE is the text of
// the options that shape the crawl, one "name=value" a line: a file made
// with another shape is refused, a new one records it.  With RESET the
// file's earlier crawl is dropped first (it must still be a state file).
// A refused file is left untouched.
crawl_open_result crawl_open_sqlite(const std::string &path, const std::string &shape, bool reset);

// Free-function spellings of the interface, for callers that keep to the
// module_verb style.
inline void crawl_enqueue(crawl_state *s, const crawl_item &item) { s->enqueue(item); }
inline bool crawl_lease(crawl_state *s, crawl_leased *out) { return s->lease(out); }
inline void crawl_done(crawl_state *s, uint64_t id) { s->done(id); }
inline void crawl_release(crawl_state *s, uint64_t id) { s->release(id); }
inline bool crawl_commit(crawl_state *s) { return s->commit(); }
inline std::string crawl_failed(crawl_state *s) { return s->failed(); }

// The run's crawl state, which the registry, robots, the WARC writer and
// recursion share: a memory home until start-up installs another.
crawl_state *crawl_current();
// Installs STATE as the run's crawl state (null: back to a fresh memory
// home) and returns the one it replaces.
crawl_state_ptr crawl_install(crawl_state_ptr state);
