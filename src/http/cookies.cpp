// The cookie jar: Set-Cookie parsing, domain and path checks, storage,
// the Cookie header, and the Netscape cookie file.
#include "http/cookies.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libpsl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/options.h"
#include "http/http_message.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/strutil.h"
#include "util/timeutil.h"

namespace {

// The process-wide jar is created, and its file loaded, under jar_setup_lock;
// after that the pointer stays as it is until the program ends.
std::mutex jar_setup_lock;
std::unique_ptr<cookie_jar> process_jar;
bool cookies_loaded_p = false;
// The time every entry point reads before it judges expiry; any transfer
// may set it.
std::atomic<time_t> cookies_now = 0;

bool cookie_expired_p(const cookie *c) {
  return c->expires != 0 && c->expires < cookies_now;
}

// Bytes that would end a line or a field of the cookie file, or a header
// line of a request, if they reached one.
bool has_line_breaking_byte(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string_view::npos;
}

// Four groups of digits separated by dots.
bool numeric_address_p(std::string_view host) {
  int groups = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t start = i;
    while (i < host.size() && c_isdigit(host[i])) ++i;
    if (i == start) return false;
    ++groups;
    if (i == host.size()) break;
    if (host[i] != '.') return false;
    ++i;
  }
  return groups == 4;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &ch : out) ch = c_tolower(ch);
  return out;
}

bool public_suffix_p(std::string_view domain) {
  static const psl_ctx_t *psl = psl_builtin();
  if (!psl) return false;
  std::string d = lower(domain);
  while (!d.empty() && d.back() == '.') d.pop_back();
  return psl_is_public_suffix(psl, d.c_str()) != 0;
}

// The cookie of CHAIN with the same path, name and port as C, and the one
// before it (null when it is the head).
cookie *find_matching_cookie(cookie *chain, const cookie *c, cookie **prevp) {
  cookie *prev = nullptr;
  for (cookie *p = chain; p; prev = p, p = p->next.get()) {
    if (p->path == c->path && p->name == c->name && p->port == c->port) {
      *prevp = prev;
      return p;
    }
  }
  return nullptr;
}

// Removes the stored cookie matching C, if any.
void discard_matching_cookie(cookie_jar *jar, const cookie *c) {
  if (!jar->by_domain) return;
  std::unique_ptr<cookie> *head = hash_table_get(jar->by_domain.get(), c->domain);
  if (!head || !*head) return;
  cookie *prev = nullptr;
  cookie *found = find_matching_cookie(head->get(), c, &prev);
  if (!found) return;
  if (prev) {
    prev->next = std::move(found->next);
  } else {
    std::unique_ptr<cookie> rest = std::move((*head)->next);
    *head = std::move(rest);
    if (!*head) hash_table_remove(jar->by_domain.get(), c->domain);
  }
  --jar->count;
  DEBUGP(("Discarded old cookie.\n"));
}

} // namespace

std::unique_ptr<cookie> cookie_new() { return std::make_unique<cookie>(); }

std::unique_ptr<cookie_jar> cookie_jar_new() {
  auto jar = std::make_unique<cookie_jar>();
  jar->by_domain = make_nocase_string_hash_table<std::unique_ptr<cookie>>(0);
  return jar;
}

void cookie_jar_delete(std::unique_ptr<cookie_jar> &jar) {
  if (!jar) return;
  // Long chains are unlinked one by one rather than by recursive destructors.
  for (auto &cell : *jar->by_domain) {
    std::unique_ptr<cookie> c = std::move(cell.value);
    while (c) c = std::move(c->next);
  }
  jar.reset();
}

cookie_jar *tarva_cookie_jar() {
  std::lock_guard<std::mutex> hold(jar_setup_lock);
  return process_jar.get();
}

void load_cookies() {
  std::lock_guard<std::mutex> hold(jar_setup_lock);
  if (!process_jar) process_jar = cookie_jar_new();
  if (opt.loadcookies && !cookies_loaded_p) {
    cookie_jar_load(process_jar.get(), opt.loadcookies->c_str());
    cookies_loaded_p = true;
  }
}

void save_cookies() {
  std::lock_guard<std::mutex> hold(jar_setup_lock);
  if (process_jar && opt.savecookies)
    cookie_jar_save(process_jar.get(), opt.savecookies->c_str());
}

namespace {

// The NAME=VALUE pair that opens a Set-Cookie text, read from *CURSOR into
// C.  False when there is none or it holds a line-breaking byte; *BAD_AT is
// then where the fault lies (0 when there is no pair at all).
bool parse_cookie_pair(std::string_view text, std::string_view *cursor, cookie &c,
                       size_t *bad_at) {
  std::string_view name;
  std::optional<std::string_view> value;
  if (!extract_param(cursor, &name, &value, ';', nullptr) || !value) return false;
  c.name = std::string(name);
  // A quoted value keeps its quotes: servers read them back as sent.
  const char *vb = value->data();
  if (vb > text.data() && vb[-1] == '"' &&
      vb + value->size() < text.data() + text.size() && vb[value->size()] == '"')
    c.value.append(1, '"').append(*value).append(1, '"');
  else
    c.value = std::string(*value);
  if (!has_line_breaking_byte(c.name) && !has_line_breaking_byte(c.value)) return true;
  *bad_at = static_cast<size_t>(vb - text.data());
  return false;
}

// Max-Age=VALUE, counted from NOW: false when VALUE is no number.
bool apply_max_age(cookie &c, std::string_view value, time_t now) {
  std::string v(value);
  char *end = nullptr;
  errno = 0;
  double secs = strtod(v.c_str(), &end);
  if (end == v.c_str() || *end != '\0' || std::isnan(secs) || secs == -1) return false;
  c.persistent = true;
  double when = static_cast<double>(now) + secs;
  constexpr double max_time = 9.2e18;
  if (when >= max_time || std::isinf(when))
    c.expires = static_cast<time_t>(INT64_MAX);
  else if (when <= 0)
    c.expires = 1;  // long past, yet not the "no expiry" mark
  else
    c.expires = static_cast<time_t>(when);
  if (secs == 0) c.discard = true;
  return true;
}

// One attribute after the pair; false when its value is malformed.
// Attributes not known here are passed over.
bool apply_cookie_attribute(cookie &c, std::string_view name,
                            const std::optional<std::string_view> &value, time_t now) {
  bool has_value = value && !value->empty();
  if (c_strcaseeq(name, "domain")) {
    if (!has_value || has_line_breaking_byte(*value)) return false;
    std::string_view d = *value;
    if (d.front() == '.') d.remove_prefix(1);
    c.domain = std::string(d);
  } else if (c_strcaseeq(name, "path")) {
    if (!has_value || has_line_breaking_byte(*value)) return false;
    c.path = std::string(*value);
  } else if (c_strcaseeq(name, "expires")) {
    if (!has_value) return false;
    time_t when = http_atotm(*value);
    if (when != static_cast<time_t>(-1)) {
      c.persistent = true;
      c.expires = when;
      if (when < now) c.discard = true;
    }
  } else if (c_strcaseeq(name, "max-age")) {
    if (!has_value) return false;
    return apply_max_age(c, *value, now);
  } else if (c_strcaseeq(name, "secure")) {
    c.secure = true;
  }
  return true;
}

// The attributes after the pair, up to the end of TEXT.  False at the first
// malformed one, or at anything but white space after the last; *BAD_AT is
// then where it starts.
bool parse_cookie_attributes(std::string_view text, std::string_view cursor, cookie &c,
                             time_t now, size_t *bad_at) {
  auto position = [&] { return static_cast<size_t>(cursor.data() - text.data()); };
  std::string_view name;
  std::optional<std::string_view> value;
  for (;;) {
    size_t before = position();
    if (!extract_param(&cursor, &name, &value, ';', nullptr)) {
      // Only white space may remain.
      size_t p = position();
      while (p < text.size() && c_isspace(text[p])) ++p;
      *bad_at = p;
      return p >= text.size();
    }
    if (!apply_cookie_attribute(c, name, value, now)) {
      *bad_at = before;
      return false;
    }
  }
}

} // namespace

std::unique_ptr<cookie> parse_set_cookie(std::string_view text, bool silent) {
  cookies_now = time(nullptr);
  time_t now = cookies_now;
  auto c = cookie_new();
  std::string_view cursor = text;
  size_t bad_at = 0;
  bool ok = parse_cookie_pair(text, &cursor, *c, &bad_at) &&
            parse_cookie_attributes(text, cursor, *c, now, &bad_at);
  if (!ok) {
    if (!silent) {
      std::string shown(text);
      logprintf(log_notquiet, _("Syntax error in Set-Cookie: %s at position %d.\n"),
                escnonprint(shown.c_str()).c_str(), static_cast<int>(bad_at));
    }
    return nullptr;
  }
  return c;
}

bool check_domain_match(std::string_view domain, std::string_view host) {
  DEBUGP(("cdm: 1"));
  if (c_strcaseeq(domain, host)) return true;
  DEBUGP((" 2"));
  if (!c_ends_with_nocase(host, domain)) return false;
  DEBUGP((" 3"));
  {
    int components = 0;
    size_t i = (!domain.empty() && domain[0] == '.') ? 1 : 0;
    size_t start = i;
    for (; i <= domain.size(); ++i) {
      if (i == domain.size() || domain[i] == '.') {
        if (i == start) {
          // A trailing dot ends the count; any other empty label refuses.
          if (i == domain.size() && components > 0) break;
          return false;
        }
        ++components;
        start = i + 1;
      }
    }
    if (components < 2) return false;
  }
  DEBUGP((" 4"));
  // Nobody may set a cookie for a whole registry: the public suffix list
  // knows co.uk and github.io, which no rule of thumb about lengths does.
  if (public_suffix_p(domain[0] == '.' ? domain.substr(1) : domain)) return false;
  DEBUGP((" 5"));
  if (domain[0] != '.' && host.size() > domain.size() &&
      host[host.size() - domain.size() - 1] != '.')
    return false;
  DEBUGP((" 6"));
  return true;
}

void store_cookie(cookie_jar *jar, std::unique_ptr<cookie> c) {
  std::lock_guard<std::recursive_mutex> hold(jar->lock);
  std::unique_ptr<cookie> *head = hash_table_get(jar->by_domain.get(), c->domain);
  cookie *shown = c.get();
  if (head && *head) {
    cookie *prev = nullptr;
    cookie *old = find_matching_cookie(head->get(), c.get(), &prev);
    if (old) {
      DEBUGP(("Deleted old cookie (to be replaced.)\n"));
      --jar->count;
      if (!prev) {
        c->next = std::move(old->next);
        *head = std::move(c);
      } else {
        prev->next = std::move(old->next);
        c->next = std::move(*head);
        *head = std::move(c);
      }
    } else {
      c->next = std::move(*head);
      *head = std::move(c);
    }
  } else {
    std::string key = shown->domain;
    hash_table_put(jar->by_domain.get(), std::move(key), std::move(c));
  }
  ++jar->count;
  DEBUGP(("\nStored cookie %s %d%s %s <%s> <%s> [expiry %s] %s %s\n",
          shown->domain.c_str(), shown->port, shown->port == -1 ? " (ANY)" : "",
          shown->path.c_str(), shown->persistent ? "permanent" : "session",
          shown->secure ? "secure" : "insecure",
          (shown->expires ? datetime_str(shown->expires) : "none").c_str(),
          shown->name.c_str(), "*****"));
}

void cookie_handle_set_cookie(cookie_jar *jar, std::string_view host, int port,
                              std::string_view path, std::string_view set_cookie) {
  std::lock_guard<std::recursive_mutex> hold(jar->lock);
  cookies_now = time(nullptr);
  std::string url_path(1, '/');
  url_path += path;

  std::unique_ptr<cookie> c = parse_set_cookie(set_cookie, false);
  if (!c) return;

  if (c->domain.empty()) {
    c->domain = std::string(host);
    c->host_only = true;
    if (port != 80 && port != 443) c->port = port;
  } else if (!check_domain_match(c->domain, host)) {
    std::string h(host);
    logprintf(log_notquiet, _("Cookie coming from %s attempted to set domain to "),
              escnonprint(h.c_str()).c_str());
    logprintf(log_notquiet, "%s\n", escnonprint(c->domain.c_str()).c_str());
    return;
  } else if (c_strcaseeq(c->domain, host) && public_suffix_p(host)) {
    // A host that is itself a public suffix keeps its cookies to itself.
    c->host_only = true;
  }

  if (c->path.empty()) {
    size_t slash = url_path.rfind('/');
    c->path = url_path.substr(0, slash + 1);
  } else if (url_path.compare(0, c->path.size(), c->path) != 0) {
    DEBUGP(("Attempt to fake the path: %s, %s\n", c->path.c_str(), url_path.c_str()));
    return;
  }

  if (c->discard) {
    discard_matching_cookie(jar, c.get());
    return;
  }
  store_cookie(jar, std::move(c));
}

namespace {

struct weighed_cookie {
  const cookie *c;
  size_t domain_goodness;
  size_t path_goodness;
};

bool cookie_matches_url(const cookie *c, std::string_view host, int port,
                        std::string_view path, bool secure, size_t *path_goodness) {
  if (cookie_expired_p(c)) return false;
  if (c->secure && !secure) return false;
  if (c->port != -1 && c->port != port) return false;
  if (c->host_only && !c_strcaseeq(c->domain, host)) return false;
  if (path.compare(0, c->path.size(), c->path) != 0) return false;
  *path_goodness = c->path.size() + 1;
  return true;
}

} // namespace

std::optional<std::string> cookie_header(cookie_jar *jar, std::string_view host,
                                         int port, std::string_view path,
                                         bool secure) {
  if (!jar) return std::nullopt;
  std::lock_guard<std::recursive_mutex> hold(jar->lock);
  if (!jar->by_domain || hash_table_count(jar->by_domain.get()) == 0)
    return std::nullopt;
  std::string url_path(1, '/');
  url_path += path;

  // The chains of the host and of each of its parent domains, the top-level
  // one excepted: as many lookups as the host has dots.
  std::vector<const cookie *> chains;
  if (numeric_address_p(host)) {
    if (auto *h = hash_table_get(jar->by_domain.get(), host); h && *h)
      chains.push_back(h->get());
  } else {
    std::string_view rest = host;
    size_t dots = static_cast<size_t>(std::count(host.begin(), host.end(), '.'));
    if (dots == 0) dots = 1;
    for (size_t i = 0; i < dots && !rest.empty(); ++i) {
      if (auto *h = hash_table_get(jar->by_domain.get(), rest); h && *h)
        chains.push_back(h->get());
      size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  if (chains.empty()) return std::nullopt;

  cookies_now = time(nullptr);
  std::vector<weighed_cookie> found;
  for (const cookie *chain : chains) {
    for (const cookie *c = chain; c; c = c->next.get()) {
      size_t pg;
      if (cookie_matches_url(c, host, port, url_path, secure, &pg))
        found.push_back({c, c->domain.size(), pg});
    }
  }
  if (found.empty()) return std::nullopt;

  std::stable_sort(found.begin(), found.end(),
                   [](const weighed_cookie &a, const weighed_cookie &b) {
                     int n = a.c->name.compare(b.c->name);
                     if (n != 0) return n < 0;
                     return a.c->value.compare(b.c->value) < 0;
                   });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const weighed_cookie &a, const weighed_cookie &b) {
                            return a.c->name == b.c->name && a.c->value == b.c->value;
                          }),
              found.end());
  std::stable_sort(found.begin(), found.end(),
                   [](const weighed_cookie &a, const weighed_cookie &b) {
                     if (a.domain_goodness != b.domain_goodness)
                       return a.domain_goodness > b.domain_goodness;
                     return a.path_goodness > b.path_goodness;
                   });

  std::string out;
  for (const weighed_cookie &w : found) {
    if (!out.empty()) out += "; ";
    out += w.c->name;
    out += '=';
    out += w.c->value;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The cookie file

namespace {

// The seven TAB-separated fields of one line; the value is the rest.
bool split_cookie_line(std::string_view line, std::string_view f[7]) {
  for (int i = 0; i < 6; ++i) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) return false;
    f[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  f[6] = line;
  return true;
}

// False when the line is refused for a byte that Set-Cookie would refuse
// too; other lines that are not cookies are passed over silently.
bool load_cookie_line(cookie_jar *jar, std::string_view line) {
  while (!line.empty() && c_isspace(line.front())) line.remove_prefix(1);
  // Browsers and curl mark HttpOnly cookies with this prefix; they are
  // cookies all the same, not comments.
  constexpr std::string_view http_only = "#HttpOnly_";
  if (line.substr(0, http_only.size()) == http_only) {
    line.remove_prefix(http_only.size());
    while (!line.empty() && c_isspace(line.front())) line.remove_prefix(1);
  }
  if (line.empty() || line.front() == '#') return true;
  std::string_view f[7];
  if (!split_cookie_line(line, f)) return true;
  // Such a byte would end or split the Cookie header of a request; the
  // value, the rest of the line, could also hold a TAB.
  for (const std::string_view &s : f)
    if (has_line_breaking_byte(s)) return false;

  auto c = cookie_new();
  std::string_view domain = f[0];
  size_t colon = domain.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < domain.size()) {
    std::string_view digits = domain.substr(colon + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char ch) { return c_isdigit(ch); }) &&
        digits.size() <= 5) {
      c->port = atoi(std::string(digits).c_str());
      domain = domain.substr(0, colon);
    }
  }
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  // No host name begins with a dot or "#", or holds white space: such a
  // line could not be written back as it was read.
  if (domain.empty() || domain.front() == '.' || domain.front() == '#' ||
      std::any_of(domain.begin(), domain.end(), [](char ch) { return c_isspace(ch); }))
    return true;
  c->domain = std::string(domain);
  c->host_only = f[1] != "TRUE";
  c->path = std::string(f[2]);
  c->secure = f[3] == "TRUE";

  std::string exp(f[4]);
  char *end = nullptr;
  double expiry = strtod(exp.c_str(), &end);
  if (end == exp.c_str() || std::isnan(expiry))
    expiry = static_cast<double>(cookies_now) - 1;
  if (expiry != 0) {
    if (expiry < static_cast<double>(cookies_now)) return true;
    c->expires = expiry >= 9.2e18 ? static_cast<time_t>(INT64_MAX)
                                  : static_cast<time_t>(expiry);
    c->persistent = true;
  }
  c->name = std::string(f[5]);
  c->value = std::string(f[6]);
  store_cookie(jar, std::move(c));
  return true;
}

} // namespace

void cookie_jar_load(cookie_jar *jar, const char *file) {
  std::lock_guard<std::recursive_mutex> hold(jar->lock);
  FILE *fp = fopen(file, "r");
  if (!fp) {
    logprintf(log_notquiet, _("Cannot open cookies file %s: %s\n"), quote(file).c_str(),
              strerror(errno));
    return;
  }
  cookies_now = time(nullptr);
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  int lineno = 0;
  while ((len = getline(&buf, &cap, fp)) != -1) {
    ++lineno;
    std::string_view line(buf, static_cast<size_t>(len));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!load_cookie_line(jar, line))
      logprintf(log_notquiet,
                _("Cookies file %s, line %d: TAB, CR, LF or NUL in a cookie; line skipped.\n"),
                quote(file).c_str(), lineno);
  }
  free(buf);
  fclose(fp);
}

namespace {

bool write_jar(cookie_jar *jar, FILE *fp) {
  fputs("# HTTP cookie file.\n", fp);
  fprintf(fp, "# Generated by Tarva on %s.\n", datetime_str(cookies_now).c_str());
  fputs("# Edit at your own risk.\n\n", fp);
  for (const auto &cell : *jar->by_domain) {
    for (const cookie *c = cell.value.get(); c && !ferror(fp); c = c->next.get()) {
      if (!c->persistent && !opt.keepsessioncookies) continue;
      if (cookie_expired_p(c)) continue;
      if (!c->host_only) fputc('.', fp);
      fputs(c->domain.c_str(), fp);
      if (c->port != -1) fprintf(fp, ":%d", c->port);
      fprintf(fp, "\t%s\t%s\t%s\t%.0f\t%s\t%s\n", c->host_only ? "FALSE" : "TRUE",
              c->path.c_str(), c->secure ? "TRUE" : "FALSE",
              static_cast<double>(c->expires), c->name.c_str(), c->value.c_str());
    }
    if (ferror(fp)) break;
  }
  return !ferror(fp);
}

} // namespace

bool cookie_jar_save(cookie_jar *jar, const char *file) {
  std::lock_guard<std::recursive_mutex> hold(jar->lock);
  DEBUGP(("Saving cookies to %s.\n", file));
  cookies_now = time(nullptr);

  // A regular file (or none yet) is replaced as a whole: the jar goes to a
  // temporary name beside it and is renamed over it once completely
  // written, so a crash or a full disk leaves the old jar in place.  Other
  // targets (a symbolic link, /dev/stdout) are written in place.
  struct stat st;
  bool exists = lstat(file, &st) == 0;
  bool in_place = exists && !S_ISREG(st.st_mode);
  std::string tmp_name;
  FILE *fp = nullptr;
  if (in_place) {
    fp = fopen(file, "w");
  } else {
    tmp_name = std::string(file) + ".XXXXXX";
    int fd = mkstemp(tmp_name.data());
    if (fd >= 0) {
      // Cookies are credentials: a new jar is for its owner's eyes only,
      // an existing one keeps the permissions it was given.
      fchmod(fd, exists ? (st.st_mode & 07777) : 0600);
      fp = fdopen(fd, "w");
      if (!fp) {
        close(fd);
        unlink(tmp_name.c_str());
      }
    }
  }
  if (!fp) {
    logprintf(log_notquiet, _("Cannot open cookies file %s: %s\n"), quote(file).c_str(),
              strerror(errno));
    return false;
  }

  bool ok = write_jar(jar, fp);
  if (ok && fflush(fp) != 0) ok = false;
  if (!ok) {
    logprintf(log_notquiet, _("Error writing to %s: %s\n"), quote(file).c_str(),
              strerror(errno));
    fclose(fp);
    if (!in_place) unlink(tmp_name.c_str());
    return false;
  }
  if (!in_place && fsync(fileno(fp)) != 0 && errno != EINVAL) ok = false;
  if (fclose(fp) != 0) ok = false;
  if (!ok) {
    logprintf(log_notquiet, _("Error closing %s: %s\n"), quote(file).c_str(), strerror(errno));
    if (!in_place) unlink(tmp_name.c_str());
    return false;
  }
  if (!in_place && rename(tmp_name.c_str(), file) != 0) {
    int err = errno;
    unlink(tmp_name.c_str());
    logprintf(log_notquiet, _("Cannot open cookies file %s: %s\n"), quote(file).c_str(),
              strerror(err));
    return false;
  }
  DEBUGP(("Done saving cookies.\n"));
  return true;
}
