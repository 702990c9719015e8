// String and string-list helpers.
#include "util/strutil.h"

#include <cstdio>
#include <cstdlib>

#include "core/common.h"
#include "core/options.h"
#include "util/fatal.h"

// Text helpers in which a few functions do the work for the rest. The case-blind comparisons end
// in c_strcasecmp, which folds through c_tolower and leaves non-ASCII bytes as they are. aprintf
// hands its arguments to vaprintf, and the pointer form of sepstring turns null into an empty list
// before passing on to the view form. Results are fresh strings or lists, except that merge_vecs
// and vec_append change the caller's list.
int c_strcasecmp(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(c_tolower(a[i]));
    unsigned char y = static_cast<unsigned char>(c_tolower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int c_strncasecmp(std::string_view a, std::string_view b, size_t n) {
  return c_strcasecmp(a.substr(0, n), b.substr(0, n));
}

bool c_strcaseeq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && c_strcasecmp(a, b) == 0;
}

bool c_starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && c_strcaseeq(text.substr(0, prefix.size()), prefix);
}

bool c_ends_with_nocase(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap and substr
  // would throw.
  return text.size() >= suffix.size() && c_strcaseeq(text.substr(text.size() - suffix.size()), suffix);
}

std::string strdupdelim(const char *begin, const char *end) {
  if (!begin || end <= begin) return std::string();
  return std::string(begin, end);
}

std::string xstrdup_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = c_tolower(c);
  return out;
}

std::string vaprintf(const char *fmt, va_list args) {
  // Most results are short: try a small buffer first, then the exact size
  // the formatter asks for.  A formatter that fails without telling the
  // size (an unconvertible wide string, say) gets doubling buffers up to a
  // limit, past which the program gives up.
  const size_t limit = 1048576;
  std::string buf(32, '\0');
  for (;;) {
    va_list ap;
    // vsnprintf uses up the list it is given, so each round formats from a fresh copy of args.
    va_copy(ap, args);
    int n = vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (n >= 0) {
      // The extra byte is for the terminator. A 40-character result does not fit in 32, so the
      // buffer becomes 41 and the second round succeeds; the resize then drops the terminator.
      buf.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (buf.size() >= limit) {
      char text[256];
      snprintf(text, sizeof text, _("%s: aprintf: text buffer is too big (%ld bytes), aborting.\n"), exec_name,
               static_cast<long>(buf.size()));
      report_fatal(text);
      abort();
    }
    buf.assign(buf.size() * 2, '\0');
  }
}

std::string aprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vaprintf(fmt, ap);
  va_end(ap);
  return s;
}

std::vector<std::string> sepstring(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      // The last piece is added even when empty, so "a, b,,c," gives "a", "b", "", "c" and "".
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
    while (start < text.size() && c_isspace(static_cast<unsigned char>(text[start]))) ++start;
  }
}

std::vector<std::string> sepstring(const char *text) {
  if (!text) return {};
  return sepstring(std::string_view(text));
}

std::vector<std::string> &merge_vecs(std::vector<std::string> &a, std::vector<std::string> b) {
  // An empty target takes over b's storage whole. Since b is a by-value parameter, a caller that
  // passes an lvalue keeps its own list intact.
  if (a.empty()) {
    a = std::move(b);
    return a;
  }
  a.reserve(a.size() + b.size());
  for (std::string &s : b) a.push_back(std::move(s));
  return a;
}

void vec_append(std::vector<std::string> &list, std::string_view text) { list.emplace_back(text); }

std::string html_quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so ampersands written here are not quoted again, but
  // text that was already quoted is quoted a second time.
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case ' ': out += "&#32;"; break;
    default: out += c;
    }
  }
  return out;
}
