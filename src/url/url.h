// URLs: recognising the supported schemes, parsing a URL into its parts,
// percent-escaping, path simplification, merging relative links, printing a
// parsed URL back as text, loose comparison, shorthand forms typed by users,
// and the mapping of a parsed URL to a local file name.
//
// Ownership: url_parse returns a std::unique_ptr<url>; the holder owns the
// record and everything in it.  Every function returning std::string returns
// a fresh value the caller owns.  Text arguments are borrowed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct iri;

// The scheme enumeration; its value indexes supported_schemes.
enum url_scheme_t {
  scheme_http = 0,
  scheme_https = 1,
  scheme_ftp = 2,
  scheme_invalid = 3,
};

// Flag bits of a scheme row.
enum {
  scm_disabled = 1,     // rejected as unsupported
  scm_has_params = 2,   // ";" introduces parameters
  scm_has_query = 4,    // "?" introduces a query
  scm_has_fragment = 8, // "#" introduces a fragment
};

struct scheme_data {
  const char *name;           // "http"
  const char *leading_string; // "http://"
  int default_port;
  int flags;
};

// Indexed by url_scheme_t; the scheme_invalid row ends the table.
extern scheme_data supported_schemes[];

// Parse error codes; url_error turns them into messages.
enum {
  PE_NO_ERROR = 0,
  PE_UNSUPPORTED_SCHEME = 1,
  PE_MISSING_SCHEME = 2,
  PE_INVALID_HOST_NAME = 3,
  PE_BAD_PORT_NUMBER = 4,
  PE_INVALID_USER_NAME = 5,
  PE_UNTERMINATED_IPV6_ADDRESS = 6,
  PE_IPV6_NOT_SUPPORTED = 7,
  PE_INVALID_IPV6_ADDRESS = 8,
};

// How url_string writes credentials.
enum url_auth_mode {
  auth_show = 0,             // user and password
  auth_hide_password = 1,    // user and "*password*"
  auth_hide_credentials = 2, // neither
};

// A parsed URL.  Texts that may be absent are optionals.
struct url {
  std::string url;                      // canonical text, never with the fragment
  url_scheme_t scheme = scheme_invalid; // one of the three supported schemes
  std::string host;                     // lower case; IPv6 literal without brackets
  int port = 0;                         // written port or the scheme's default
  std::string path;                     // without leading "/", simplified, still escaped
  std::optional<std::string> params;    // ftp ";..." parameters
  std::optional<std::string> query;     // http(s) "?..." query
  std::optional<std::string> fragment;  // "#..." fragment
  std::string dir;                      // path up to its last "/", decoded
  std::string file;                     // path after its last "/", decoded
  std::optional<std::string> user;      // decoded user name
  std::optional<std::string> passwd;    // decoded password
};

using url_ptr = std::unique_ptr<url>;

// Parse `text`.  On failure returns null and stores a PE_ code in *error
// (when error is non-null).  `iri` may be null; when given, its to_utf8 and
// unconverted_url fields are updated.  `percent_encode` re-escapes the text
// first (reencode_escapes).
url_ptr url_parse(std::string_view text, int *error, iri *iri, bool percent_encode);

// Message for a failed parse of `text` with `code` (untranslated codes are
// translated here).
std::string url_error(std::string_view text, int code);

// For code that released ownership of a parsed record.
inline void url_free(url *u) { delete u; }

url_scheme_t url_scheme(std::string_view text);
bool url_has_scheme(std::string_view text);
bool url_valid_scheme(std::string_view text);
int scheme_default_port(url_scheme_t scheme);
void scheme_disable(url_scheme_t scheme);
// http and https count as similar; otherwise the schemes must be equal.
bool schemes_are_similar_p(url_scheme_t a, url_scheme_t b);

std::string url_string(const url *u, url_auth_mode mode);
// TEXT (a URL as typed, parsed or not) with the password of its user
// information replaced by "*password*", for messages that echo raw text.
std::string hide_url_password(std::string_view text);
// "/" + path [+ ";" params] [+ "?" query]; never the fragment.
std::string url_full_path(const url *u);
// Replace dir or file, then rebuild path and url.
void url_set_dir(url *u, std::string_view dir);
void url_set_file(url *u, std::string_view file);

// Percent-escaping.  Escapes are "%" and two upper-case hex digits.
std::string url_escape(std::string_view s);                      // unsafe characters
std::string url_escape_unsafe_and_reserved(std::string_view s);  // both classes
std::string url_escape_allow_passthrough(std::string_view s);    // unsafe characters
std::string url_escape_dir(std::string_view s);                  // both classes, "/" kept
// Decode "%XX" in place (except "%00"); returns s.
std::string &url_unescape(std::string &s);
char *url_unescape(char *s);
// Escape stray "%" and the unsafe-but-not-reserved characters.
std::string reencode_escapes(std::string_view s);

// 'host/path' -> 'http://host/path', 'host:dir/f' -> 'ftp://host/dir/f';
// nothing when the text already has a scheme or is not a shorthand.
std::optional<std::string> rewrite_shorthand_url(std::string_view text);
// Resolve `link` against `base` textually.
std::string uri_merge(std::string_view base, std::string_view link);
// Compare ignoring case and escapes of unreserved characters.
bool are_urls_equal(std::string_view a, std::string_view b);
// Resolve "." and ".." in place; true when the path changed.
bool path_simplify(url_scheme_t scheme, std::string &path);

// A local file name and the directory it was put under: `root` is the
// download directory the user chose (-P, empty for the working directory),
// whose own path may be followed as it stands; `path` is the whole name,
// beginning with `root`, and everything in it after `root` comes from the
// URL (and so from a server), to be reached without following links.
struct local_name {
  std::string root;
  std::string path;
};

// The download directory every local name is put under; empty for none.
std::string url_file_root();

// Local file name for `u` under the directory and naming options of `opt`.
// `replaced_filename` (may be null) replaces the URL's file name and query.
// With `in_place` the name is returned as it is even when something already
// stands there (for a caller that replaces that entry, e.g. by a link).
local_name url_file_name(const url *u, const char *replaced_filename, bool in_place = false);
