// Locale-aware quoting of names in messages.
#include "log/quote.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <string>

#include "core/common.h"
#include "util/strutil.h"

namespace {

bool locale_is_utf8() {
  const char *codeset = nl_langinfo(CODESET);
  return codeset && (c_strcaseeq(codeset, "UTF-8") || c_strcaseeq(codeset, "UTF8"));
}

// The quotation marks: a translation from the catalogue wins; otherwise
// typographic marks in UTF-8 and apostrophes in any other locale.
void quotation_marks(std::string &open, std::string &close) {
  const char *lq = _("`");
  const char *rq = _("'");
  if (strcmp(lq, "`") != 0 && strcmp(rq, "'") != 0) {
    open = lq;
    close = rq;
  } else if (locale_is_utf8()) {
    open = "\xe2\x80\x98";
    close = "\xe2\x80\x99";
  } else {
    open = '\'';
    close = '\'';
  }
}

void append_octal(std::string &out, unsigned char c) {
  out += '\\';
  out += (char)('0' + (c >> 6));
  out += (char)('0' + ((c >> 3) & 7));
  out += (char)('0' + (c & 7));
}

// Escape the text into `out`.  Printable characters of the locale (including
// printable multibyte characters) stay as they are.
void escape_into(std::string &out, std::string_view text,
                 std::string_view closing) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (!closing.empty() && text.substr(i, closing.size()) == closing) {
      out += '\\';
      out.append(closing);
      i += closing.size();
      continue;
    }
    const char *named = nullptr;
    switch (c) {
    case '\a': named = "\\a"; break;
    case '\b': named = "\\b"; break;
    case '\f': named = "\\f"; break;
    case '\n': named = "\\n"; break;
    case '\r': named = "\\r"; break;
    case '\t': named = "\\t"; break;
    case '\v': named = "\\v"; break;
    case '\\': named = "\\\\"; break;
    default: break;
    }
    if (named) {
      out += named;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c >= 32 && c < 127)
        out += (char)c;
      else
        append_octal(out, c);
      ++i;
      continue;
    }
    wchar_t wc;
    size_t n = mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
      memset(&state, 0, sizeof state);
      append_octal(out, c);
      ++i;
      continue;
    }
    if (iswprint(wc)) {
      out.append(text.substr(i, n));
    } else {
      for (size_t k = 0; k < n; ++k) append_octal(out, text[i + k]);
    }
    i += n;
  }
}

void quote_into(std::string &out, std::string_view text) {
  std::string open, close;
  quotation_marks(open, close);
  out = open;
  escape_into(out, text, close);
  out += close;
}

} // namespace

// Each result is the caller's own string, so N needs no buffer of its own;
// it only tells a message's names apart where they are written.
std::string quote_n(int, std::string_view text) { return quote(text); }

std::string quote(std::string_view text) {
  std::string s;
  quote_into(s, text);
  return s;
}

std::string quotearg_style(quoting_style style, std::string_view text) {
  std::string s;
  if (style == locale_quoting_style)
    quote_into(s, text);
  else
    escape_into(s, text, {});
  return s;
}

std::string quote(const char *text) {
  return quote(std::string_view(text ? text : "(null)"));
}

std::string quote_n(int n, const char *text) {
  return quote_n(n, std::string_view(text ? text : "(null)"));
}
