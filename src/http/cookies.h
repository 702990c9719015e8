// The cookie jar: cookies received in Set-Cookie headers, checked against
// the host and path that sent them, kept per domain, and sent back in the
// Cookie header of later requests; loading and saving the Netscape cookie
// file.
//
// Ownership: the jar owns every cookie in it (each domain's chain hangs from
// the by_domain table).  parse_set_cookie returns a cookie owned by the
// caller; cookie_header returns a value owned by the caller.  The
// process-wide jar (tarva_cookie_jar) is created by load_cookies and lives
// until the program ends.
//
// A jar takes its own lock: transfers running at once may store cookies in
// it, ask it for a Cookie header, load or save it.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/hash.h"

struct cookie {
  std::string domain;       // no leading dot; the exact host when host_only
  int port = -1;            // -1: any port
  std::string path;         // always begins with "/"
  bool discard = false;     // asks for deletion of a stored cookie
  bool secure = false;      // https only
  bool host_only = false;   // not sent to subdomains
  bool persistent = false;  // has an expiry time
  time_t expires = 0;       // 0 for session cookies
  std::string name;
  std::string value;        // with its double quotes when it was quoted
  std::unique_ptr<cookie> next;  // next cookie of the same domain
};

std::unique_ptr<cookie> cookie_new();

struct cookie_jar {
  // Domain (case-insensitive) -> head of that domain's chain.
  std::unique_ptr<hash_table<std::string, std::unique_ptr<cookie>>> by_domain;
  long count = 0;  // cookies in all chains
  // Held by every function below that reads or changes the jar; recursive
  // because handling a Set-Cookie header stores through store_cookie.
  std::recursive_mutex lock;
};

std::unique_ptr<cookie_jar> cookie_jar_new();
void cookie_jar_delete(std::unique_ptr<cookie_jar> &jar);

// The process-wide jar, or null before load_cookies.
cookie_jar *tarva_cookie_jar();
// Creates the process-wide jar when there is none and loads the file named
// by the loadcookies option, once per run.
void load_cookies();
// Saves the process-wide jar to the savecookies file, when both exist.
void save_cookies();

// One Set-Cookie value parsed into a cookie (domain, path, flags, expiry,
// name and value); null on a syntax error, which is logged unless SILENT.
std::unique_ptr<cookie> parse_set_cookie(std::string_view text, bool silent);

// True when a cookie from HOST may be set for DOMAIN.  A public suffix
// (co.uk, github.io ...) is never a match unless it is the host itself.
bool check_domain_match(std::string_view domain, std::string_view host);

// Processes one Set-Cookie value received from HOST:PORT for the URL path
// PATH (without its leading "/").
void cookie_handle_set_cookie(cookie_jar *jar, std::string_view host, int port,
                              std::string_view path, std::string_view set_cookie);

// Stores COOKIE, replacing one with the same domain, path, name and port.
void store_cookie(cookie_jar *jar, std::unique_ptr<cookie> c);

// The Cookie header value for a request to HOST:PORT with PATH (without its
// leading "/"), SECURE for https; nullopt when no cookie applies.
std::optional<std::string> cookie_header(cookie_jar *jar, std::string_view host,
                                         int port, std::string_view path,
                                         bool secure);

// Adds the cookies of a Netscape cookie file to the jar.
void cookie_jar_load(cookie_jar *jar, const char *file);
// Writes the jar's persistent cookies (all of them with keepsessioncookies)
// to FILE; false when the file could not be written (the message is logged
// and a regular file already there stays as it was).
bool cookie_jar_save(cookie_jar *jar, const char *file);
