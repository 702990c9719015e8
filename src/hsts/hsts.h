// HTTP Strict Transport Security: hosts that asked to be reached over
// https only.  The Strict-Transport-Security header parser, the store of
// known hosts (exact hosts and hosts whose rule covers their subdomains,
// each until an expiry time), and the store's file.
//
// The file is curl's HSTS file, one host a line:
//     host "YYYYMMDD HH:MM:SS" [received]
// with the expiry in UTC ("unlimited" for none) and a leading dot on the
// host when the rule covers subdomains.  The optional third field, when
// the header came in, in seconds since 1970, is ours: curl ignores it when
// it reads the file (and drops it when it rewrites it); lines without it
// count as received at an unknown, oldest, time.
//
// Ownership: hsts_store_new returns a store owned by the caller.  A store
// owns its lock: every function below may be called from several transfers
// at once.  Returned values are copies owned by the caller.  Nothing here
// logs; problems are returned for the caller to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one Strict-Transport-Security header asks for.
struct hsts_policy {
  uint64_t max_age = 0;  // seconds; 0 asks to forget the host
  bool include_subdomains = false;
};

// The value of a Strict-Transport-Security header: directives split by ';',
// names without regard to case, values a token or a quoted string.
// Nullopt (the header is to be ignored) when max-age is missing or not a
// number, when includeSubDomains has a value, when any directive appears
// twice, or when the text is not well formed.  Unknown directives are
// skipped.  A max-age too large to hold saturates.
std::optional<hsts_policy> hsts_parse_header(std::string_view value);

// No expiry: the "unlimited" of the file.
inline constexpr time_t hsts_never = std::numeric_limits<time_t>::max();
// Known hosts kept at most; past it the oldest are forgotten first.
inline constexpr size_t hsts_default_cap = 10000;

struct hsts_entry {
  std::string host;  // lower case, without a trailing dot
  time_t expires = 0;
  bool include_subdomains = false;
  time_t received = 0;  // when the header came in; 0 when not known
};

struct hsts_store {
  std::mutex lock;
  size_t cap = hsts_default_cap;
  std::map<std::string, hsts_entry> entries;  // by host
  // What this run itself learnt since the last save, removals as entries
  // that have expired (expires 0): merged into the file over what another
  // run wrote meanwhile, unless that is newer.
  std::map<std::string, hsts_entry> changes;
};

std::unique_ptr<hsts_store> hsts_store_new(size_t cap = hsts_default_cap);

// A valid header received from HOST over a secure connection at NOW: the
// host becomes known until NOW + max-age, or is forgotten for max-age 0.
// Names that cannot carry the rule (IP addresses, empty or malformed
// names) are ignored.  True when the store changed.
bool hsts_store_update(hsts_store *store, std::string_view host, const hsts_policy &policy,
                       time_t now);

// True when a request to HOST must use https: the host itself is known, or
// a parent domain is known with its subdomains.  IP addresses never match.
bool hsts_store_match(hsts_store *store, std::string_view host, time_t now);

// The entries in force at NOW, sorted by host.
std::vector<hsts_entry> hsts_store_entries(hsts_store *store, time_t now);

struct hsts_warning {
  unsigned line;        // 1 for the first line of the file
  const char *problem;  // a translated sentence
};

struct hsts_load_result {
  bool ok = true;  // false: the file exists but could not be read (error has errno)
  int error = 0;
  std::vector<hsts_warning> warnings;  // lines skipped, at most hsts_max_warnings
  size_t skipped = 0;                  // every line skipped, listed or not
};
inline constexpr size_t hsts_max_warnings = 10;

// Add the entries of FILE in force at NOW; where a host is known twice the
// entry received last wins.  A missing file is an empty one.  Lines that do
// not parse are skipped with a warning and the rest is read.
hsts_load_result hsts_store_load(hsts_store *store, const std::string &file, time_t now);

// Write the store to FILE, first merging what the file holds now (another
// run may have written it since it was loaded): this run's own changes go
// over it unless the file's entry for that host was received later, and
// the rest is taken from the file.  Expired entries are dropped and at
// most the cap kept.  The file is replaced at once (a temporary file beside
// it, synced, renamed over it); a new file gets mode 0600, an existing one
// keeps its mode.  False with errno in *ERROR when it could not be read or
// written, leaving the old file as it was.
bool hsts_store_save(hsts_store *store, const std::string &file, time_t now, int *error);

// The default file: .tarva-hsts in the home directory; nullopt without one.
std::optional<std::string> hsts_default_file();
