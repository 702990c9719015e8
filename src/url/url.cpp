// URL parsing, escaping, simplification, merging and printing.
#include "url/url.h"


#include <array>
#include <cstring>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/iri.h"
#include "core/common.h"
#include "util/strutil.h"
#include "util/hex.h"
#include "util/ipaddr.h"

// Row order matters: url_scheme turns a row number into a url_scheme_t, and the rest of the code
// indexes the table with that value. The row with a null leading_string ends the search. The table
// is not const because scheme_disable sets a flag in it.
scheme_data supported_schemes[] = {
    {"http", "http://", 80, scm_has_query | scm_has_fragment},
    {"https", "https://", 443, scm_has_query | scm_has_fragment},
    {"ftp", "ftp://", 21, scm_has_params | scm_has_fragment},
    {nullptr, nullptr, -1, 0},
};

namespace {

// Character classes of URL text.
constexpr unsigned char urlchr_reserved = 1;
constexpr unsigned char urlchr_unsafe = 2;

// Later loops overwrite earlier ones, so a character's last assignment decides its class. The
// delimiters "#:@[]" carry both bits, '&' or '/' only the reserved one, and '%' and all bytes from
// 0x7f up only the unsafe one.
constexpr std::array<unsigned char, 256> make_urlchr_table() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c <= 0x20; ++c) t[c] = urlchr_unsafe;
  for (int c = 0x7f; c <= 0xff; ++c) t[c] = urlchr_unsafe;
  for (unsigned char c : std::string_view("$&+,/;=?")) t[c] = urlchr_reserved;
  for (unsigned char c : std::string_view("#:@[]")) t[c] = urlchr_reserved | urlchr_unsafe;
  for (unsigned char c : std::string_view("\"%<>\\^{|}`")) t[c] = urlchr_unsafe;
  return t;
}
constexpr std::array<unsigned char, 256> urlchr_table = make_urlchr_table();

inline bool urlchr_test(char c, unsigned char mask) {
  // The cast matters where char is signed: byte 0xE9 would otherwise become a negative index.
  return (urlchr_table[(unsigned char)c] & mask) != 0;
}
inline bool reserved_char(char c) { return urlchr_test(c, urlchr_reserved); }
inline bool unsafe_char(char c) { return urlchr_test(c, urlchr_unsafe); }

constexpr char hexdigits_upper[] = "0123456789ABCDEF";

inline bool is_digit(char c) { return c_isdigit(c); }
inline bool is_alnum(char c) { return c_isalnum(c); }

void append_escape(std::string &out, unsigned char c) {
  out += '%';
  out += hexdigits_upper[c >> 4];
  out += hexdigits_upper[c & 15];
}

// Escape every character whose class shares a bit with `mask`; `keep` is a
// character exempted from escaping (0 for none).
std::string escape_mask(std::string_view s, unsigned char mask, char keep) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c != keep && urlchr_test(c, mask))
      append_escape(out, (unsigned char)c);
    else
      out += c;
  }
  return out;
}

// The separators that end each component of a URL of this scheme.
std::string scheme_separators(url_scheme_t scheme) {
  // The order is relied on: split_authority drops the ':' with substr(1), and split_path_onwards
  // drops ":/" with substr(2). New separators must go after these two. HTTP gives ":/?#", FTP
  // ":/;#".
  std::string seps = ":/";
  int flags = supported_schemes[scheme].flags;
  if (flags & scm_has_params) seps += ';';
  if (flags & scm_has_query) seps += '?';
  if (flags & scm_has_fragment) seps += '#';
  return seps;
}

// Gives the end of the text instead of npos when nothing matches, so callers can subtract
// positions and compare with size() without a special case.
size_t find_first_of_from(std::string_view s, std::string_view set, size_t from) {
  size_t p = s.find_first_of(set, from);
  return p == std::string_view::npos ? s.size() : p;
}

// Credentials are percent-decoded after parsing; a character that would end
// the user information when printed back must stay escaped.
std::string escape_credential(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    // The unsafe class already covers '@', ':', '#' and '%'; the three named here are merely
    // reserved. A user "a:b" prints as "a%3Ab", so the first raw ':' still separates user from
    // password.
    if (unsafe_char(c) || c == '/' || c == '?' || c == ';')
      append_escape(out, (unsigned char)c);
    else
      out += c;
  }
  return out;
}

// Bytes no host name holds, whether written raw or escaped: white space,
// controls, and the characters that delimit URL components.  Refusing them
// keeps a decoded host from being read back as a path or user name, and
// keeps it out of local file names.
bool host_bytes_acceptable(std::string_view host) {
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;
    if (c != 0 && strchr("/\\:?#@[];", c)) return false;
  }
  return true;
}

bool has_non_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

} // namespace

// The whole prefix with "://" must match, in any letter case, so "http:x" finds no scheme. A
// disabled scheme gives the same answer as an unknown one.
url_scheme_t url_scheme(std::string_view text) {
  for (int i = 0; supported_schemes[i].leading_string; ++i) {
    if (c_starts_with_nocase(text, supported_schemes[i].leading_string)) {
      if (supported_schemes[i].flags & scm_disabled) return scheme_invalid;
      return url_scheme_t(i);
    }
  }
  return scheme_invalid;
}

bool url_has_scheme(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (is_alnum(text[i]) || text[i] == '-' || text[i] == '+')) ++i;
  return i > 0 && i < text.size() && text[i] == ':';
}

bool url_valid_scheme(std::string_view text) { return url_scheme(text) != scheme_invalid; }

int scheme_default_port(url_scheme_t scheme) {
  if (scheme < scheme_http || scheme >= scheme_invalid) return -1;
  return supported_schemes[scheme].default_port;
}

// Only the flag changes. From then on url_scheme refuses the prefix, while the port and leading
// string can still be looked up for records that exist.
void scheme_disable(url_scheme_t scheme) {
  if (scheme >= scheme_http && scheme < scheme_invalid)
    supported_schemes[scheme].flags |= scm_disabled;
}

bool schemes_are_similar_p(url_scheme_t a, url_scheme_t b) {
  if (a == b) return true;
  return (a == scheme_http && b == scheme_https) || (a == scheme_https && b == scheme_http);
}

// '%' is itself unsafe, so text that is already escaped gets escaped again: "%41" becomes "%2541".
// Pass decoded text here; reencode_escapes is the one that respects existing escapes.
std::string url_escape(std::string_view s) { return escape_mask(s, urlchr_unsafe, 0); }

std::string url_escape_unsafe_and_reserved(std::string_view s) {
  return escape_mask(s, urlchr_unsafe | urlchr_reserved, 0);
}

std::string url_escape_allow_passthrough(std::string_view s) {
  return escape_mask(s, urlchr_unsafe, 0);
}

std::string url_escape_dir(std::string_view s) {
  return escape_mask(s, urlchr_unsafe | urlchr_reserved, '/');
}

// Decodes in place in one pass. The writer never overtakes the reader, since three characters
// shrink to one, and decoded output is not looked at again: "%2541" becomes "%41", not "A".
std::string &url_unescape(std::string &s) {
  const size_t n = s.size();
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    if (s[r] == '%' && n - r >= 3 && is_hex_digit(s[r + 1]) && is_hex_digit(s[r + 2])) {
      char decoded = char(hex_digit_value(s[r + 1]) * 16 + hex_digit_value(s[r + 2]));
      // An escaped NUL stays escaped: it would cut every C string after it.
      if (decoded != '\0') {
        s[w++] = decoded;
        r += 2;
        continue;
      }
    }
    s[w++] = s[r];
  }
  s.resize(w);
  return s;
}

char *url_unescape(char *s) {
  char *w = s;
  for (char *r = s; *r; ++r) {
    // The checks run left to right and a NUL is no hex digit, so an escape cut short by the end of
    // the string is never read past its terminator.
    if (r[0] == '%' && is_hex_digit(r[1]) && is_hex_digit(r[2])) {
      char decoded = char(hex_digit_value(r[1]) * 16 + hex_digit_value(r[2]));
      if (decoded != '\0') {
        *w++ = decoded;
        r += 2;
        continue;
      }
    }
    *w++ = *r;
  }
  *w = '\0';
  return s;
}

namespace {
// True for a '%' that starts no valid escape and for unsafe characters that delimit nothing. Those
// that are also reserved, such as '#' or '@', stay raw because the parser still has to split on
// them.
inline bool needs_reencoding(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '%') return !(s.size() - i >= 3 && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2]));
  return unsafe_char(c) && !reserved_char(c);
}
} // namespace

// "a b%20c%" becomes "a%20b%20c%25". Running it on its own result changes nothing, so a difference
// from the input means the text really was irregular.
std::string reencode_escapes(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !needs_reencoding(s, i)) ++i;
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  for (; i < s.size(); ++i) {
    if (needs_reencoding(s, i))
      append_escape(out, (unsigned char)s[i]);
    else
      out += s[i];
  }
  return out;
}

// Works in place and returns whether anything was removed. For "a/b/../c" over HTTP, "a/" and "b/"
// leave both t and h at 4; the ".." takes t back to 2 and h on to 7; "c" is then copied down,
// giving "a/c". The path comes without its leading slash.
bool path_simplify(url_scheme_t scheme, std::string &path) {
  // Reader h, writer t, and the floor b that ".." cannot climb below.  The
  // string's terminating NUL stands for the end of the path.
  char *s = path.data();
  const size_t end = path.size();
  size_t h = 0, t = 0, b = 0;
  while (h < end) {
    if (s[h] == '.' && (s[h + 1] == '/' || s[h + 1] == '\0')) {
      h += 2;
      continue;
    }
    bool regular = true;
    if (s[h] == '.' && s[h + 1] == '.' && (s[h + 2] == '/' || s[h + 2] == '\0')) {
      // With t at the floor there is no element left to remove. HTTP then drops the "..", while
      // FTP falls through with regular still true, so "../" is copied like an ordinary name.
      if (t > b) {
        // Back over the "/" ending the previous element, then to its start.
        for (--t; t > b && s[t - 1] != '/'; --t) {
        }
        h += 3;
        regular = false;
      } else if (scheme == scheme_ftp) {
        // Over FTP a leading ".." means something on the server; keep it
        // and never let a later ".." remove it.
        b = t + 3;
      } else {
        h += 3;
        regular = false;
      }
    }
    if (!regular) continue;
    // Reader and writer still together means nothing has been dropped yet, so the bytes are
    // already in place and both positions just advance.
    if (t == h) {
      while (h < end && s[h] != '/') ++t, ++h;
      if (h < end) ++t, ++h;
    } else {
      while (h < end && s[h] != '/') s[t++] = s[h++];
      if (h < end) s[t++] = s[h++];
    }
  }
  // h may have stepped one past the end over a final "." or "..".
  if (t != h) {
    path.resize(t);
    return true;
  }
  return false;
}

namespace {
// White space and control bytes never go out raw: a URL parsed without
// re-escaping may still hold them, and in a request line they would end
// the target or the line itself.
void append_without_controls(std::string &out, std::string_view s) {
  for (char c : s) {
    unsigned char b = (unsigned char)c;
    if (b <= 0x20 || b == 0x7f)
      append_escape(out, b);
    else
      out += c;
  }
}
} // namespace

// The stored path has no leading slash, so one is put first even for an empty path. An empty but
// present query still prints its '?'. The fragment is left out, and so is missing from url_string
// too.
std::string url_full_path(const url *u) {
  std::string out = "/";
  append_without_controls(out, u->path);
  if (u->params) {
    out += ';';
    append_without_controls(out, *u->params);
  }
  if (u->query) {
    out += '?';
    append_without_controls(out, *u->query);
  }
  return out;
}

std::string hide_url_password(std::string_view text) {
  size_t scheme_end = text.find("://");
  size_t auth_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t auth_end = text.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  // The last '@' of the authority is taken, so a password that itself holds a raw '@' is masked
  // whole. The test for zero keeps the subtraction from wrapping round to a search of the entire
  // text.
  size_t at = text.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  std::string out(text);
  if (at == std::string_view::npos || at < auth_start || at >= auth_end) return out;
  size_t colon = text.find(':', auth_start);
  if (colon == std::string_view::npos || colon > at) return out;
  out.replace(colon + 1, at - colon - 1, "*password*");
  return out;
}

std::string url_string(const url *u, url_auth_mode mode) {
  std::string out = supported_schemes[u->scheme].leading_string;
  if (u->user && mode != auth_hide_credentials) {
    out += escape_credential(*u->user);
    if (u->passwd) {
      out += ':';
      if (mode == auth_hide_password)
        out += "*password*";
      else
        out += escape_credential(*u->passwd);
    }
    out += '@';
  }
  std::string host = url_escape_allow_passthrough(u->host);
  // Escaping has turned the colons of an IPv6 address into "%3A"; they are restored here. A colon
  // then marks the host as an address needing brackets, since normalize_host refuses one in any
  // other host.
  for (size_t p; (p = host.find("%3A")) != std::string::npos;) host.replace(p, 3, 1, ':');
  if (host.find(':') != std::string::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  if (u->port != scheme_default_port(u->scheme)) {
    out += ':';
    out += std::to_string(u->port);
  }
  out += url_full_path(u);
  return out;
}

namespace {
// Splitting comes before decoding, so an escaped slash does not divide the path: "a/b%2Fc" gives
// the directory "a" and the file "b/c".
void split_path(url *u) {
  size_t slash = u->path.rfind('/');
  if (slash == std::string::npos) {
    u->dir.clear();
    u->file = u->path;
  } else {
    u->dir = u->path.substr(0, slash);
    u->file = u->path.substr(slash + 1);
  }
  url_unescape(u->dir);
  url_unescape(u->file);
}

// Expects dir and file in decoded form and escapes them anew: "a b" and "c?d" give the path
// "a%20b/c%3Fd". The slash is escaped in the file but kept in the directory, where it separates
// elements. The printed URL is refreshed too, so the fields stay in step.
void rebuild_path(url *u) {
  std::string edir = url_escape_dir(u->dir);
  std::string efile = url_escape_unsafe_and_reserved(u->file);
  u->path = edir.empty() ? efile : edir + "/" + efile;
  u->url = url_string(u, auth_show);
}
} // namespace

void url_set_dir(url *u, std::string_view dir) {
  u->dir = std::string(dir);
  rebuild_path(u);
}

void url_set_file(url *u, std::string_view file) {
  u->file = std::string(file);
  rebuild_path(u);
}

namespace {

int scheme_error(std::string_view text) {
  return url_has_scheme(text) ? PE_UNSUPPORTED_SCHEME : PE_MISSING_SCHEME;
}

// Into WORK the text as it is parsed: converted to UTF-8 when IRI asks for
// it, else with its escapes made regular when PERCENT_ENCODE.
int url_text_to_parse(std::string_view text, url_scheme_t scheme, iri *iri, bool percent_encode,
                      std::string &work) {
  work.assign(text);
  bool reencoded = false;
  if (iri && iri->to_utf8) {
    // When an earlier parse recorded its original text in the record, that is what gets converted,
    // not the text passed in.
    std::string source = iri->unconverted_url ? *iri->unconverted_url : std::string(text);
    std::string converted;
    // The flag is both request and answer, and it lives in the caller's record. After a parse that
    // converted nothing it is false, so a later parse with the same record skips conversion unless
    // the caller sets it again.
    iri->to_utf8 = remote_to_utf8(iri, source, converted);
    if (iri->to_utf8) {
      iri->unconverted_url = std::string(text);
      work = reencode_escapes(converted);
      reencoded = true;
      percent_encode = false;
    }
  }
  if (percent_encode) {
    std::string r = reencode_escapes(work);
    if (r != work) {
      work.swap(r);
      reencoded = true;
    }
  }
  // A conversion from an exotic charset could have disturbed the prefix.
  if (reencoded && url_scheme(work) != scheme) return scheme_error(work);
  return PE_NO_ERROR;
}

// The parts of a URL text as written.
struct url_pieces {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  bool bracketed = false; // an IPv6 address in brackets
  int port = 0;
  std::string_view path;
  std::optional<std::string_view> params, query, fragment;
};

// Credentials, host and port of W from P on, where P is left after them.
// SEPS: the characters that may end the host.
int split_authority(std::string_view w, url_scheme_t scheme, const std::string &seps, size_t &p,
                    url_pieces &out) {
  // Credentials: an "@" before any of "/?#;" ends them.
  size_t at = find_first_of_from(w, "@/?#;", p);
  if (at < w.size() && w[at] == '@') {
    out.userinfo = w.substr(p, at - p);
    p = at + 1;
  }

  out.bracketed = p < w.size() && w[p] == '[';
  if (out.bracketed) {
    size_t close = w.find(']', p + 1);
    if (close == std::string_view::npos) return PE_UNTERMINATED_IPV6_ADDRESS;
    out.host = w.substr(p + 1, close - p - 1);
    if (!is_valid_ipv6_address(out.host.data(), out.host.data() + out.host.size()))
      return PE_INVALID_IPV6_ADDRESS;
    p = close + 1;
    // After the closing bracket only a separator or the end may follow, so "[::1]x" is refused.
    // Inside the brackets the colons belong to the address, which is why the port is looked for
    // only from here on.
    if (p < w.size() && seps.find(w[p]) == std::string::npos) return PE_INVALID_HOST_NAME;
  } else {
    size_t e = find_first_of_from(w, seps, p);
    out.host = w.substr(p, e - p);
    p = e;
  }
  if (out.host.empty()) return PE_INVALID_HOST_NAME;

  out.port = supported_schemes[scheme].default_port;
  if (p < w.size() && w[p] == ':') {
    size_t b = p + 1;
    // A second colon does not end the port, so it lands among the digits and makes the port bad,
    // as in "h:80:90".
    size_t e = find_first_of_from(w, seps.substr(1), b); // all but ":"
    if (e > b) {
      int value = 0;
      for (size_t i = b; i < e; ++i) {
        if (!is_digit(w[i])) return PE_BAD_PORT_NUMBER;
        value = value * 10 + (w[i] - '0');
        // Testing after each digit also prevents overflow: the value before a step is at most
        // 65535, so it never exceeds 655359, however many digits follow.
        if (value > 65535) return PE_BAD_PORT_NUMBER;
      }
      out.port = value;
    }
    p = e;
  }
  return PE_NO_ERROR;
}

// Path, parameters, query and fragment of W from P on; parameters and
// query only where the scheme has them.
void split_path_onwards(std::string_view w, url_scheme_t scheme, const std::string &seps, size_t p,
                        url_pieces &out) {
  if (p < w.size() && w[p] == '/') {
    size_t b = p + 1;
    // The set left is "?#" for HTTP and ";#" for FTP, so a ';' stays part of an HTTP path and a
    // '?' part of an FTP one.
    size_t e = find_first_of_from(w, seps.substr(2), b); // all but ":/"
    out.path = w.substr(b, e - b);
    p = e;
  }
  if (p < w.size() && w[p] == ';' && (supported_schemes[scheme].flags & scm_has_params)) {
    size_t e = find_first_of_from(w, "#", p + 1);
    out.params = w.substr(p + 1, e - p - 1);
    p = e;
  }
  if (p < w.size() && w[p] == '?' && (supported_schemes[scheme].flags & scm_has_query)) {
    size_t e = find_first_of_from(w, "#", p + 1);
    out.query = w.substr(p + 1, e - p - 1);
    p = e;
  }
  if (p < w.size() && w[p] == '#') out.fragment = w.substr(p + 1);
}

// User and password of "user[:password]", decoded.
int split_userinfo(std::string_view userinfo, std::optional<std::string> &user,
                   std::optional<std::string> &passwd) {
  if (userinfo.empty() || userinfo[0] == ':') return PE_INVALID_USER_NAME;
  // The colon is found before decoding, so a "%3A" stays within the user name. "joe:" gives an
  // empty password, "joe" none at all.
  size_t colon = userinfo.find(':');
  user = std::string(userinfo.substr(0, colon));
  url_unescape(*user);
  if (colon != std::string_view::npos) {
    passwd = std::string(userinfo.substr(colon + 1));
    url_unescape(*passwd);
  }
  return PE_NO_ERROR;
}

// Into H the host: lower case, decoded when escaped, and in ASCII form.
// MODIFIED: it differs from the text.
int normalize_host(std::string_view host, bool bracketed, iri *iri, std::string &h,
                   bool &modified) {
  h.assign(host);
  modified = false;
  for (char &c : h) {
    char l = c_tolower(c);
    if (l != c) {
      c = l;
      modified = true;
    }
  }
  if (h.find('%') != std::string::npos) {
    url_unescape(h);
    // Decoding can bring in new capitals: "%41" passes the first loop as it is and only now
    // becomes 'a'.
    for (char &c : h) c = c_tolower(c);
    modified = true;
  }
  // The check must follow decoding to catch escaped delimiters such as "%2F". Bracketed addresses
  // skip it because they contain colons.
  if (!bracketed && !host_bytes_acceptable(h)) return PE_INVALID_HOST_NAME;
  if (opt.iri && iri && has_non_ascii(h)) {
    // A failed conversion is not a parse error: the host then keeps its non-ASCII form.
    if (std::optional<std::string> ace = idn_encode(iri, h)) {
      h = std::move(*ace);
      modified = true;
    }
  }
  return PE_NO_ERROR;
}

} // namespace

// Settles the text first (charset, escapes), then cuts it into pieces, then decodes and normalizes
// each piece, and builds the record only once nothing can fail any more. On failure the result is
// null and the code goes to `error`, which may itself be null.
url_ptr url_parse(std::string_view text, int *error, iri *iri, bool percent_encode) {
  // The text ends at a NUL byte, as it would for any C string.
  text = text.substr(0, text.find('\0'));
  auto fail = [error](int code) -> url_ptr {
    if (error) *error = code;
    return nullptr;
  };

  url_scheme_t scheme = url_scheme(text);
  if (scheme == scheme_invalid) return fail(scheme_error(text));
  std::string work;
  int code = url_text_to_parse(text, scheme, iri, percent_encode, work);
  if (code != PE_NO_ERROR) return fail(code);

  const std::string seps = scheme_separators(scheme);
  size_t p = strlen(supported_schemes[scheme].leading_string);
  url_pieces pieces;
  if ((code = split_authority(work, scheme, seps, p, pieces)) != PE_NO_ERROR) return fail(code);
  split_path_onwards(work, scheme, seps, p, pieces);

  std::optional<std::string> user, passwd;
  if (pieces.userinfo && (code = split_userinfo(*pieces.userinfo, user, passwd)) != PE_NO_ERROR)
    return fail(code);
  std::string h;
  bool host_modified;
  if ((code = normalize_host(pieces.host, pieces.bracketed, iri, h, host_modified)) != PE_NO_ERROR)
    return fail(code);

  auto u = std::make_unique<url>();
  u->scheme = scheme;
  u->host = std::move(h);
  u->port = pieces.port;
  u->user = std::move(user);
  u->passwd = std::move(passwd);
  u->path = std::string(pieces.path);
  // Must come before split_path, so that dir and file are taken from a path whose dot elements are
  // already resolved.
  bool path_modified = path_simplify(scheme, u->path);
  split_path(u.get());
  if (pieces.params) u->params = std::string(*pieces.params);
  if (pieces.query) u->query = std::string(*pieces.query);
  if (pieces.fragment) u->fragment = std::string(*pieces.fragment);

  if (opt.iri || path_modified || u->fragment || host_modified || pieces.path.empty())
    u->url = url_string(u.get(), auth_show);
  else
    u->url = std::move(work);
  if (error) *error = PE_NO_ERROR;
  return u;
}

std::string url_error(std::string_view text, int code) {
  // Indexed by the PE_ codes, so the order of the messages must follow theirs. A code outside the
  // table aborts the program.
  static const char *const parse_errors[] = {
      N_("No error"),
      N_("Unsupported scheme %s"),
      N_("Scheme missing"),
      N_("Invalid host name"),
      N_("Bad port number"),
      N_("Invalid user name"),
      N_("Unterminated IPv6 numeric address"),
      N_("IPv6 addresses not supported"),
      N_("Invalid IPv6 numeric address"),
  };
  if (code < 0 || code >= int(countof(parse_errors))) {
    fprintf(stderr, "url_error: unknown parse error code %d\n", code);
    abort();
  }
  if (code == PE_UNSUPPORTED_SCHEME) {
    std::string_view name = text.substr(0, text.find(':'));
    if (name.size() == 5 && c_starts_with_nocase(name, "https")) return _("HTTPS support not compiled in");
    const char *fmt = _(parse_errors[code]);
    std::string q = quote(name);
    std::string out;
    // Long enough for the whole message: the quoted name replaces the "%s", and one byte is added
    // for the NUL that snprintf writes. The final resize cuts the string to what was printed.
    out.resize(strlen(fmt) + q.size() + 1);
    int n = snprintf(out.data(), out.size(), fmt, q.c_str());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }
  return _(parse_errors[code]);
}

std::optional<std::string> rewrite_shorthand_url(std::string_view text) {
  if (url_scheme(text) != scheme_invalid) return std::nullopt;
  size_t p = text.find_first_of(":/");
  if (p == 0) return std::nullopt;
  if (p == std::string_view::npos || text[p] == '/') return "http://" + std::string(text);
  if (text.substr(p + 1, 2) == "//") return std::nullopt;
  size_t q = p + 1;
  while (q < text.size() && is_digit(text[q])) ++q;
  if (q > p + 1 && (q == text.size() || text[q] == '/')) return "http://" + std::string(text);
  std::string out = "ftp://" + std::string(text);
  out[6 + p] = '/';
  return out;
}

std::string uri_merge(std::string_view base, std::string_view link) {
  if (url_has_scheme(link)) return std::string(link);
  if (link.empty()) return std::string(base);

  const char *end_set = url_scheme(base) == scheme_ftp ? ";#" : "?#";
  size_t end = find_first_of_from(base, end_set, 3);
  std::string_view head = base.substr(0, end); // everything before query/params

  if (link[0] == '?') return std::string(head) + std::string(link);
  if (link[0] == '#') {
    // A fragment link stays in the same document, so unlike the other cases it keeps the base's
    // query.
    size_t hash = base.find('#');
    return std::string(base.substr(0, hash)) + std::string(link);
  }
  if (link.size() >= 2 && link[0] == '/' && link[1] == '/') {
    size_t slash = head.find('/');
    if (slash != std::string_view::npos && slash + 1 < head.size() && head[slash + 1] == '/')
      return std::string(base.substr(0, slash)) + std::string(link);
    return std::string(link);
  }
  if (link[0] == '/') {
    size_t slash = head.find('/');
    if (slash != std::string_view::npos && slash + 1 < head.size() && head[slash + 1] == '/') {
      size_t next = head.find('/', slash + 2);
      if (next != std::string_view::npos) return std::string(base.substr(0, next)) + std::string(link);
      return std::string(head) + std::string(link);
    }
    return std::string(link);
  }
  size_t last = head.rfind('/');
  if (last == std::string_view::npos) return std::string(link);
  if (last >= 2 && head[last - 1] == '/' && head[last - 2] == ':')
    return std::string(head) + "/" + std::string(link);
  return std::string(base.substr(0, last + 1)) + std::string(link);
}

bool are_urls_equal(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Takes one character, decoded unless that would yield a reserved one. "%7E" therefore equals
  // "~", while "%2F" differs from "/", which means something else in a URL.
  auto next = [](std::string_view s, size_t &k) -> char {
    char c = s[k];
    if (c == '%' && s.size() - k >= 3 && is_hex_digit(s[k + 1]) && is_hex_digit(s[k + 2])) {
      char d = char(hex_digit_value(s[k + 1]) * 16 + hex_digit_value(s[k + 2]));
      if (!reserved_char(d)) {
        k += 3;
        return d;
      }
    }
    k += 1;
    return c;
  };
  while (i < a.size() && j < b.size()) {
    char ca = next(a, i), cb = next(b, j);
    // Letter case is ignored throughout, in paths as well as hosts, which also makes "%2f" equal
    // to "%2F".
    if (c_tolower(ca) != c_tolower(cb)) return false;
  }
  // Both texts must be used up, or a URL would equal any longer one that begins with it.
  return i == a.size() && j == b.size();
}
