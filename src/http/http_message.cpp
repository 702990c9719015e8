// HTTP requests and response heads, and the parsers of header values.
#include "http/http_message.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#include "log/log.h"
#include "net/connect.h"
#include "transfer/body.h"
#include "url/url.h"
#include "util/strutil.h"

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && c_isspace(s.front())) s.remove_prefix(1);
  while (!s.empty() && c_isspace(s.back())) s.remove_suffix(1);
  return s;
}

// Percent-decoding as URLs do it: "%XX" becomes its byte, except "%00"
// (a NUL would cut the name short); a lone "%" stays.
std::string percent_decode(std::string_view s) {
  std::string out(s);
  url_unescape(out);
  return out;
}

// What follows the last '/' or '\' of a name.
std::string_view last_component(std::string_view s) {
  size_t cut = s.find_last_of("/\\");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// Header values that carry credentials or session cookies; their values are
// not shown in the debug dump of a request.
bool secret_header_p(std::string_view name) {
  return c_strcaseeq(name, "Authorization") || c_strcaseeq(name, "Proxy-Authorization") ||
         c_strcaseeq(name, "Cookie");
}

} // namespace

// ---------------------------------------------------------------------------
// Requests

std::unique_ptr<request> request_new(std::string_view method, std::string target) {
  auto req = std::make_unique<request>();
  req->method = std::string(method);
  req->target = std::move(target);
  req->headers.reserve(8);
  return req;
}

const std::string &request_method(const request *req) { return req->method; }

void request_set_header(request *req, std::string_view name,
                        std::optional<std::string> value) {
  if (!value) return;
  for (header_entry &h : req->headers) {
    if (c_strcaseeq(h.name, name)) {
      // Overwritten in place: the position stays, name and value are new.
      h.name = std::string(name);
      h.value = std::move(*value);
      h.from_user = false;
      return;
    }
  }
  req->headers.push_back({std::string(name), std::move(*value)});
}

void request_set_user_header(request *req, std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && c_isspace(value.front())) value.remove_prefix(1);
  request_set_header(req, text.substr(0, colon), std::string(value));
  for (header_entry &h : req->headers)
    if (c_strcaseeq(h.name, text.substr(0, colon))) h.from_user = true;
}

bool request_remove_header(request *req, std::string_view name) {
  for (auto it = req->headers.begin(); it != req->headers.end(); ++it) {
    if (c_strcaseeq(it->name, name)) {
      req->headers.erase(it);
      return true;
    }
  }
  return false;
}

namespace {
enum class serial_mode { wire, debug, archive };

// The debug dump hides every secret; an archive masks the credentials and
// the cookies the user gave by hand, but keeps the cookies servers set,
// which a replay of the archive needs.
std::string_view shown_value(const header_entry &h, serial_mode mode) {
  if (mode == serial_mode::debug && secret_header_p(h.name)) return "<hidden>";
  if (mode == serial_mode::archive && !opt.warckeepcredentials &&
      (c_strcaseeq(h.name, "Authorization") || c_strcaseeq(h.name, "Proxy-Authorization") ||
       (h.from_user && c_strcaseeq(h.name, "Cookie"))))
    return request_archive_mask;
  return h.value;
}

std::string serialize(const request *req, serial_mode mode) {
  size_t size = req->method.size() + 1 + req->target.size() + 1 + 10;
  for (const header_entry &h : req->headers) size += h.name.size() + 2 + h.value.size() + 2;
  size += 2;

  std::string buf;
  buf.reserve(size);
  buf.append(req->method).append(" ").append(req->target).append(" HTTP/1.1\r\n");
  for (const header_entry &h : req->headers) {
    buf.append(h.name).append(": ").append(shown_value(h, mode)).append("\r\n");
  }
  buf.append("\r\n");
  if (mode == serial_mode::wire && buf.size() != size) {
    fprintf(stderr, "request_send: assembled %zu bytes, expected %zu\n", buf.size(), size);
    abort();
  }
  return buf;
}
} // namespace

std::string request_serialize(const request *req) { return serialize(req, serial_mode::wire); }

std::string request_serialize_for_archive(const request *req) {
  return serialize(req, serial_mode::archive);
}

int request_send(const request *req, connection &conn, FILE *warc_tmp) {
  std::string buf = serialize(req, serial_mode::wire);
  if (opt.debug) {
    std::string shown = serialize(req, serial_mode::debug);
    debug_logprintf("\n---request begin---\n%s---request end---\n", shown.c_str());
  }

  int write_error = conn.write(buf.data(), static_cast<int>(buf.size()), -1);
  if (write_error < 0) {
    logprintf(log_verbose, _("Failed writing HTTP request: %s.\n"), conn.errstr());
    return write_error;
  }
  if (warc_tmp) {
    buf = serialize(req, serial_mode::archive);
    // Flushed at once: a full disk must show here, not later in the
    // record writer.
    if (fwrite(buf.data(), 1, buf.size(), warc_tmp) != buf.size() || fflush(warc_tmp) != 0 ||
        ferror(warc_tmp))
      return -2;
  }
  return write_error;
}

// ---------------------------------------------------------------------------
// Response head

const char *response_head_terminator(const char *start, const char *peeked,
                                     int peeklen) {
  if (peeklen < 0) return nullptr;
  // An answer without "HTTP" at its very beginning has no head at all.
  if (start == peeked) {
    size_t n = peeklen < 4 ? static_cast<size_t>(peeklen) : 4;
    if (memcmp(start, "HTTP", n) != 0) return start;
  }
  // Start two bytes back so that a terminator split across reads is found.
  const char *p = peeked - start < 2 ? start : peeked - 2;
  const char *end = peeked + peeklen;
  for (; end - p > 2; ++p) {
    if (*p == '\n') {
      if (p[1] == '\r' && p[2] == '\n') return p + 3;
      if (p[1] == '\n') return p + 2;
    }
  }
  if (end - p == 2 && p[0] == '\n' && p[1] == '\n') return p + 2;
  return nullptr;
}

std::optional<std::string> read_http_response_head(connection &conn) {
  return fd_read_hunk(conn, response_head_terminator, 512, 65536);
}

std::unique_ptr<response> resp_new(std::string head) {
  auto resp = std::make_unique<response>();
  resp->head = std::move(head);
  // The head is text: a NUL ends it, as it would for any C reader.
  const std::string_view text(resp->head.c_str());
  if (text.empty()) return resp;

  resp->lines.reserve(16);
  size_t pos = 0;
  bool first = true;
  for (;;) {
    resp->lines.push_back(pos);
    if (pos >= text.size()) break;
    // The status line always counts as a line; any later empty line ends
    // the headers and is recorded as their end.
    if (!first && (text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < text.size() &&
                                         text[pos + 1] == '\n')))
      break;
    // One header runs to its line feed, and on over continuation lines that
    // begin with a space or a tab (the value keeps the line breaks).
    do {
      size_t lf = text.find('\n', pos);
      pos = lf == std::string_view::npos ? text.size() : lf + 1;
    } while (!first && pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'));
    first = false;
  }
  if (resp->lines.size() < 2) resp->lines.push_back(text.size());
  return resp;
}

int resp_header_locate(const response *resp, std::string_view name, int start,
                       std::string_view *value) {
  if (resp->lines.size() < 3) return -1;  // no header lines
  const std::string_view text(resp->head.c_str());
  const int last = static_cast<int>(resp->lines.size()) - 1;  // the end entry
  for (int i = start < 1 ? 1 : start; i < last; ++i) {
    size_t b = resp->lines[i], e = resp->lines[i + 1];
    if (e - b > name.size() && text[b + name.size()] == ':' &&
        c_strcaseeq(text.substr(b, name.size()), name)) {
      if (value) {
        size_t vb = b + name.size() + 1;
        *value = trim(text.substr(vb, e - vb));
      }
      return i;
    }
  }
  return -1;
}

bool resp_header_get(const response *resp, std::string_view name,
                     std::string_view *value) {
  return resp_header_locate(resp, name, 0, value) != -1;
}

bool resp_header_copy(const response *resp, std::string_view name, char *buf,
                      size_t bufsize) {
  std::string_view v;
  if (!resp_header_get(resp, name, &v)) return false;
  if (bufsize) {
    size_t n = v.size() < bufsize - 1 ? v.size() : bufsize - 1;
    memcpy(buf, v.data(), n);
    buf[n] = '\0';
  }
  return true;
}

std::optional<std::string> resp_header_strdup(const response *resp,
                                              std::string_view name) {
  std::string_view v;
  if (!resp_header_get(resp, name, &v)) return std::nullopt;
  return std::string(v);
}

int resp_status(const response *resp, std::string *message) {
  if (resp->lines.empty()) {
    if (message) *message = _("No headers, assuming HTTP/0.9");
    return 200;
  }
  const std::string_view text(resp->head.c_str());
  size_t p = resp->lines[0], end = resp->lines[1];
  if (end - p < 4 || text.compare(p, 4, "HTTP") != 0) return -1;
  p += 4;
  // The version is optional and its value does not matter.
  if (p < end && text[p] == '/') {
    ++p;
    while (p < end && c_isdigit(text[p])) ++p;
    if (p < end && text[p] == '.') ++p;
    while (p < end && c_isdigit(text[p])) ++p;
  }
  while (p < end && c_isspace(text[p])) ++p;
  if (end - p < 3 || !c_isdigit(text[p]) || !c_isdigit(text[p + 1]) || !c_isdigit(text[p + 2]))
    return -1;
  int status = (text[p] - '0') * 100 + (text[p + 1] - '0') * 10 + (text[p + 2] - '0');
  p += 3;
  if (message) *message = std::string(trim(text.substr(p, end - p)));
  return status;
}

void print_response_line(const char *prefix, std::string_view line) {
  std::string copy(line);
  logprintf(log_always, "%s%s\n", prefix, escnonprint(copy.c_str()).c_str());
}

void print_server_response(const response *resp, const char *prefix) {
  if (resp->lines.empty()) return;
  const std::string_view text(resp->head.c_str());
  for (size_t i = 0; i + 1 < resp->lines.size(); ++i) {
    std::string_view line = text.substr(resp->lines[i], resp->lines[i + 1] - resp->lines[i]);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    print_response_line(prefix, line);
  }
}

// ---------------------------------------------------------------------------
// Header value parsers

namespace {
// Decimal digits at *P into *NUM; false when there is none or the number
// does not fit in 63 bits (a range that large is bogus, not a file).
bool parse_decimal(std::string_view s, size_t *p, wgint *num) {
  if (*p >= s.size() || !c_isdigit(s[*p])) return false;
  wgint n = 0;
  for (; *p < s.size() && c_isdigit(s[*p]); ++*p) {
    int d = s[*p] - '0';
    if (n > (INT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *num = n;
  return true;
}
} // namespace

bool parse_content_range(std::string_view s, wgint *first, wgint *last, wgint *total) {
  size_t p = 0;
  if (c_starts_with_nocase(s, "bytes")) {
    p = 5;
    if (p < s.size() && s[p] == ':') ++p;
    while (p < s.size() && c_isspace(s[p])) ++p;
    if (p >= s.size()) return false;
  }
  wgint f, l, t;
  if (!parse_decimal(s, &p, &f)) return false;
  if (p >= s.size() || s[p] != '-') return false;
  ++p;
  if (!parse_decimal(s, &p, &l)) return false;
  if (p >= s.size() || s[p] != '/') return false;
  ++p;
  if (p < s.size() && s[p] == '*')
    t = -1;
  else if (!parse_decimal(s, &p, &t))
    return false;
  *first = f;
  *last = l;
  *total = t;
  return true;
}

int modify_param_name(std::string_view *name) {
  size_t star = name->find('*');
  if (star == std::string_view::npos) return 0;
  size_t last_star = name->rfind('*');
  int kind = (star != last_star || star == name->size() - 1) ? 2 : 1;
  *name = name->substr(0, star);
  return kind;
}

void modify_param_value(std::string_view *value, int kind) {
  if (kind != 2) return;
  size_t q = value->rfind('\'');
  if (q != std::string_view::npos) *value = value->substr(q + 1);
}

bool extract_param(std::string_view *cursor, std::string_view *name,
                   std::optional<std::string_view> *value, char separator,
                   bool *is_url_encoded) {
  std::string_view s = *cursor;
  size_t p = 0;
  auto skip_ws = [&] {
    while (p < s.size() && c_isspace(s[p])) ++p;
  };

  skip_ws();
  if (p >= s.size()) {
    *cursor = s.substr(p);
    return false;
  }
  size_t nb = p;
  while (p < s.size() && !c_isspace(s[p]) && s[p] != '=' && s[p] != separator) ++p;
  if (p == nb) return false;
  std::string_view n = s.substr(nb, p - nb);

  skip_ws();
  if (p >= s.size() || s[p] == separator) {
    if (p < s.size()) ++p;
    *name = n;
    *value = std::nullopt;
    *cursor = s.substr(p);
    return true;
  }
  if (s[p] != '=') return false;
  ++p;
  skip_ws();

  std::string_view v;
  if (p < s.size() && s[p] == '"') {
    ++p;
    size_t close = s.find('"', p);
    if (close == std::string_view::npos) return false;
    v = s.substr(p, close - p);
    size_t sep = s.find(separator, close + 1);
    p = sep == std::string_view::npos ? s.size() : sep + 1;
  } else {
    size_t sep = s.find(separator, p);
    size_t ve = sep == std::string_view::npos ? s.size() : sep;
    v = s.substr(p, ve - p);
    while (!v.empty() && c_isspace(v.back())) v.remove_suffix(1);
    p = sep == std::string_view::npos ? s.size() : sep + 1;
  }
  *cursor = s.substr(p);

  // The RFC 2231 reading is for the callers that ask for it: a '*' is an
  // ordinary character of a cookie name or of a Digest parameter.
  int kind = is_url_encoded ? modify_param_name(&n) : 0;
  if (kind == 2) {
    modify_param_value(&v, kind);
    *is_url_encoded = true;
  }
  *name = n;
  *value = v;
  return true;
}

void append_value_to_filename(std::string *filename, std::string_view value,
                              bool is_url_encoded) {
  if (is_url_encoded)
    filename->append(percent_decode(value));
  else
    filename->append(value);
}

bool parse_content_disposition(std::string_view text, std::string *filename) {
  std::string result;
  bool found = false;
  std::string_view cursor = text, name;
  std::optional<std::string_view> value;
  for (;;) {
    bool is_url_encoded = false;
    if (!extract_param(&cursor, &name, &value, ';', &is_url_encoded)) break;
    if (!value || !c_strcaseeq(name, "filename")) continue;
    std::string_view v = last_component(*value);
    if (v.empty()) continue;
    if (!found) {
      result = is_url_encoded ? percent_decode(v) : std::string(v);
      found = true;
    } else {
      append_value_to_filename(&result, v, is_url_encoded);
    }
  }
  if (!found) return false;
  // Decoding may have brought back separators ("%2F"): the server names a
  // file, never a place, so only the last component counts, and names that
  // mean a directory are refused.
  std::string safe(last_component(result));
  if (safe.empty() || safe == "." || safe == "..") return false;
  if (filename) *filename = std::move(safe);
  return true;
}

bool check_end(const char *p) {
  if (!p) return false;
  while (c_isspace(*p)) ++p;
  if (!*p) return true;
  if (p[0] == 'G' && p[1] == 'M' && p[2] == 'T') return true;
  if ((p[0] == '+' || p[0] == '-') && c_isdigit(p[1])) return true;
  return false;
}

time_t http_atotm(std::string_view text) {
  // Day and month names are English whatever the user's locale: parse in a
  // private C locale rather than switching the process's LC_TIME back and
  // forth.
  static locale_t c_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  static const char *const formats[] = {
      "%a, %d %b %Y %T",   // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
      "%A, %d-%b-%y %T",   // RFC 850:  Sunday, 06-Nov-94 08:49:37 GMT
      "%a %b %d %T %Y",    // asctime:  Sun Nov  6 08:49:37 1994
      "%a, %d-%b-%Y %T",   // cookies:  Sun, 06-Nov-1994 08:49:37 GMT
  };
  const std::string s(text);
  for (const char *fmt : formats) {
    struct tm t;
    memset(&t, 0, sizeof t);
    const char *rest = c_locale ? strptime_l(s.c_str(), fmt, &t, c_locale)
                                : strptime(s.c_str(), fmt, &t);
    if (rest && check_end(rest)) return timegm(&t);
  }
  return -1;
}
