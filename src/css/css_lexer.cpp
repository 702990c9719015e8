// The CSS 2.1 tokenizer: longest match, and the earlier kind on a tie.
#include "css/css_lexer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct scanner {
  const char *t;
  size_t n;

  int at(size_t i) const { return i < n ? static_cast<unsigned char>(t[i]) : -1; }
};

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Line end at I: "\r\n" counts as one.
size_t newline(const scanner &s, size_t i) {
  int c = s.at(i);
  if (c == '\r') return s.at(i + 1) == '\n' ? 2 : 1;
  if (c == '\n' || c == '\f') return 1;
  return 0;
}

// The longest escape at I: a backslash with one to six hex digits and an
// optional white space (CR LF counting as one), or with any character but a
// line end or a hex digit.
size_t escape(const scanner &s, size_t i) {
  if (s.at(i) != '\\') return 0;
  int c = s.at(i + 1);
  if (c < 0) return 0;
  if (is_hex(c)) {
    size_t k = 1;
    while (k < 6 && is_hex(s.at(i + 1 + k))) ++k;
    size_t e = i + 1 + k;
    if (s.at(e) == '\r' && s.at(e + 1) == '\n') return e + 2 - i;
    if (is_ws(s.at(e))) return e + 1 - i;
    return e - i;
  }
  if (c == '\r' || c == '\n' || c == '\f') return 0;
  return 2;
}

size_t nmstart(const scanner &s, size_t i, bool *escaped) {
  int c = s.at(i);
  if (c == '_' || is_letter(c) || c >= 128) return 1;
  size_t e = escape(s, i);
  if (e && escaped) *escaped = true;
  return e;
}

size_t nmchar(const scanner &s, size_t i, bool *escaped) {
  int c = s.at(i);
  if (c == '_' || c == '-' || is_letter(c) || is_digit(c) || c >= 128) return 1;
  size_t e = escape(s, i);
  if (e && escaped) *escaped = true;
  return e;
}

size_t ident(const scanner &s, size_t i, bool *escaped = nullptr) {
  size_t p = i;
  if (s.at(p) == '-') ++p;
  size_t k = nmstart(s, p, escaped);
  if (!k) return 0;
  p += k;
  while ((k = nmchar(s, p, escaped))) p += k;
  return p - i;
}

size_t name(const scanner &s, size_t i) {
  size_t p = i, k;
  while ((k = nmchar(s, p, nullptr))) p += k;
  return p - i;
}

size_t white(const scanner &s, size_t i) {
  size_t p = i;
  while (is_ws(s.at(p))) ++p;
  return p - i;
}

// A quoted string at I: its length, and whether it was closed (STRING) or
// ran into a line end, a lone backslash or the end of the text (INVALID).
size_t string(const scanner &s, size_t i, bool *closed) {
  *closed = false;
  int q = s.at(i);
  if (q != '"' && q != '\'') return 0;
  size_t p = i + 1;
  for (;;) {
    int c = s.at(p);
    if (c < 0) return p - i;
    if (c == q) {
      *closed = true;
      return p + 1 - i;
    }
    if (c == '\n' || c == '\r' || c == '\f') return p - i;
    if (c == '\\') {
      if (size_t nl = newline(s, p + 1)) {
        p += 1 + nl;
        continue;
      }
      size_t e = escape(s, p);
      if (!e) return p - i;
      p += e;
      continue;
    }
    ++p;
  }
}

size_t number(const scanner &s, size_t i) {
  size_t p = i;
  while (is_digit(s.at(p))) ++p;
  if (s.at(p) == '.' && is_digit(s.at(p + 1))) {
    ++p;
    while (is_digit(s.at(p))) ++p;
  }
  return p - i;
}

bool keyword_at(const scanner &s, size_t i, const char *word) {
  for (size_t k = 0; word[k]; ++k) {
    int c = s.at(i + k);
    if (c < 0) return false;
    int lc = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (lc != word[k]) return false;
  }
  return true;
}

bool url_char(int c) {
  return c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || (c >= '*' && c <= '~') || c >= 128;
}

// "url(", white space, a string or URL characters, white space, ")".  A
// backslash is a URL character as well as the start of an escape, so every
// way of reading the body is followed and the longest token wins.
size_t uri(const scanner &s, size_t i) {
  if (!keyword_at(s, i, "url(")) return 0;
  size_t body = i + 4;
  body += white(s, body);
  if (s.at(body) == '"' || s.at(body) == '\'') {
    bool closed;
    size_t len = string(s, body, &closed);
    if (!closed) return 0;
    size_t p = body + len;
    p += white(s, p);
    return s.at(p) == ')' ? p + 1 - i : 0;
  }
  // reach[k]: the body can end k bytes after its start.  An escape reaches
  // at most nine bytes ahead, so the scan stops soon after the last
  // reachable position; the table grows only as far as that.
  std::vector<bool> reach(16, false);
  reach[0] = true;
  size_t furthest = 0, best = 0;
  auto mark = [&](size_t k) {
    if (k >= reach.size()) reach.resize(std::max(reach.size() * 2, k + 16), false);
    reach[k] = true;
    furthest = std::max(furthest, k);
  };
  for (size_t k = 0; k <= furthest; ++k) {
    if (!reach[k]) continue;
    size_t p = body + k;
    size_t close = p + white(s, p);
    if (s.at(close) == ')') best = std::max(best, close + 1 - i);
    if (p >= s.n) continue;
    if (url_char(s.at(p))) mark(k + 1);
    if (s.at(p) == '\\') {
      int c = s.at(p + 1);
      if (is_hex(c)) {
        for (size_t h = 1; h <= 6 && is_hex(s.at(p + h)); ++h) {
          size_t e = p + 1 + h;
          mark(e - body);
          if (s.at(e) == '\r' && s.at(e + 1) == '\n') mark(e + 2 - body);
          if (is_ws(s.at(e))) mark(e + 1 - body);
        }
      } else if (c >= 0 && c != '\r' && c != '\n' && c != '\f') {
        mark(k + 2);
      }
    }
  }
  return best;
}

struct unit {
  const char *word;
  css_token_kind kind;
};
const unit units[] = {
    {"em", CSS_EMS},   {"ex", CSS_EXS},    {"px", CSS_LENGTH}, {"cm", CSS_LENGTH}, {"mm", CSS_LENGTH},
    {"in", CSS_LENGTH}, {"pt", CSS_LENGTH}, {"pc", CSS_LENGTH}, {"deg", CSS_ANGLE}, {"rad", CSS_ANGLE},
    {"grad", CSS_ANGLE}, {"ms", CSS_TIME},  {"s", CSS_TIME},    {"hz", CSS_FREQ},   {"khz", CSS_FREQ},
};

} // namespace

void css_lexer_init(css_lexer *lx, const char *text, size_t length) {
  lx->text = text;
  lx->length = length;
  lx->pos = 0;
  lx->no_comment_end_from = static_cast<size_t>(-1);
  lx->ws_run_end = 0;
}

css_token css_next_token(css_lexer *lx) {
  scanner s{lx->text, lx->length};
  size_t i = lx->pos;
  css_token tok;
  tok.start = i;
  if (i >= s.n) return tok;

  css_token_kind kind = CSS_CHAR;
  size_t len = 1;
  // Candidates in the order ties are settled; only a longer match replaces.
  auto offer = [&](css_token_kind k, size_t l) {
    if (l > len || (l == len && kind == CSS_CHAR && l > 0)) {
      kind = k;
      len = l;
    }
  };
  int c = s.at(i);

  if (is_ws(c)) offer(CSS_S, 1);
  if (c == '/' && s.at(i + 1) == '*' && i + 2 < lx->no_comment_end_from) {
    const char *from = s.t + i + 2, *stop = s.t + s.n, *end = nullptr;
    for (const char *p = static_cast<const char *>(memchr(from, '*', stop - from)); p && p + 1 < stop;
         p = static_cast<const char *>(memchr(p + 1, '*', stop - (p + 1)))) {
      if (p[1] == '/') {
        end = p + 2;
        break;
      }
    }
    // An unclosed comment is no comment: its characters scan one by one.
    // No later comment can close either, which saves scanning again.
    if (end)
      offer(CSS_S, end - (s.t + i));
    else
      lx->no_comment_end_from = i + 2;
  }
  if (keyword_at(s, i, "<!--")) offer(CSS_CDO, 4);
  if (keyword_at(s, i, "-->")) offer(CSS_CDC, 3);
  if (c == '~' && s.at(i + 1) == '=') offer(CSS_INCLUDES, 2);
  if (c == '|' && s.at(i + 1) == '=') offer(CSS_DASHMATCH, 2);
  {
    // Each white-space byte is a token of its own unless the run ends in
    // one of these four; the run's end is remembered so that a long run is
    // measured once, not once per byte.
    size_t w = 0;
    if (is_ws(c)) {
      if (lx->ws_run_end <= i) lx->ws_run_end = i + white(s, i);
      w = lx->ws_run_end - i;
    }
    switch (s.at(i + w)) {
    case '{': offer(CSS_LBRACE, w + 1); break;
    case '+': offer(CSS_PLUS, w + 1); break;
    case '>': offer(CSS_GREATER, w + 1); break;
    case ',': offer(CSS_COMMA, w + 1); break;
    default: break;
    }
  }
  if (c == '"' || c == '\'') {
    bool closed;
    size_t l = string(s, i, &closed);
    offer(closed ? CSS_STRING : CSS_INVALID, l);
  }
  size_t id = ident(s, i);
  if (id) offer(CSS_IDENT, id);
  if (c == '#') {
    size_t nm = name(s, i + 1);
    if (nm) offer(CSS_HASH, nm + 1);
  }
  if (c == '@') {
    if (keyword_at(s, i, "@import")) offer(CSS_IMPORT_SYM, 7);
    if (keyword_at(s, i, "@page")) offer(CSS_PAGE_SYM, 5);
    if (keyword_at(s, i, "@media")) offer(CSS_MEDIA_SYM, 6);
    if (keyword_at(s, i, "@charset ")) offer(CSS_CHARSET_SYM, 9);
  }
  if (c == '!') {
    size_t w = white(s, i + 1);
    if (keyword_at(s, i + 1 + w, "important")) offer(CSS_IMPORTANT_SYM, 1 + w + 9);
  }
  if (size_t num = number(s, i)) {
    bool escaped = false;
    size_t u = ident(s, i + num, &escaped);
    if (u) {
      css_token_kind k = CSS_DIMENSION;
      if (!escaped)
        for (const unit &un : units)
          if (strlen(un.word) == u && keyword_at(s, i + num, un.word)) k = un.kind;
      offer(k, num + u);
    } else if (s.at(i + num) == '%') {
      offer(CSS_PERCENTAGE, num + 1);
    } else {
      offer(CSS_NUMBER, num);
    }
  }
  if ((c == 'u' || c == 'U')) {
    if (size_t l = uri(s, i)) offer(CSS_URI, l);
  }
  if (id && s.at(i + id) == '(') offer(CSS_FUNCTION, id + 1);

  tok.kind = kind;
  tok.length = len;
  lx->pos = i + len;
  return tok;
}
