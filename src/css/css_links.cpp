// Finding url(...) and @import references in CSS text.
#include "css/css_links.h"

#include <cctype>
#include <cstring>

#include "css/css_lexer.h"
#include "log/log.h"
#include "util/strutil.h"

// The 5 counts "url(" and the closing parenthesis. For "url( 'a.png' )" at 0, length 14, the pair
// goes to 4 and 9, then 5 and 7 without white space, then 6 and 5 without quotes. "url()" gives an
// empty string, while white space alone gives nothing after both values have already moved, so
// callers pass copies.
std::optional<std::string> get_uri_string(const char *text, size_t *position, size_t *length) {
  if (*length < 5 || !c_strcaseeq(std::string_view(text + *position, 4), "url(")) return std::nullopt;
  *position += 4;
  *length -= 5;
  while (*length > 0 && isspace(static_cast<unsigned char>(text[*position]))) {
    ++*position;
    if (--*length == 0) return std::nullopt;
  }
  while (*length > 0 && isspace(static_cast<unsigned char>(text[*position + *length - 1]))) --*length;
  if (*length >= 2 && (text[*position] == '\'' || text[*position] == '"')) {
    ++*position;
    *length -= 2;
  }
  return std::string(text + *position, *length);
}

std::vector<css_reference> css_find_references(const char *text, size_t length) {
  std::vector<css_reference> found;
  css_lexer lx;
  css_lexer_init(&lx, text, length);
  for (css_token tok = css_next_token(&lx); tok.kind != CSS_END; tok = css_next_token(&lx)) {
    if (tok.kind == CSS_IMPORT_SYM) {
      size_t at = tok.start;
      // White space and comments may stand between @import and its target; the first other token
      // is taken as the candidate.
      do
        tok = css_next_token(&lx);
      while (tok.kind == CSS_S);
      std::optional<std::string> u;
      size_t pos = tok.start, len = tok.length;
      if (tok.kind == CSS_URI) {
        u = get_uri_string(text, &pos, &len);
      } else if (tok.kind == CSS_STRING) {
        // A STRING token includes both quotes, since an unclosed one is CSS_INVALID, so its length
        // is at least 2. In '@import "a.css"' the string starts at 8 with length 7, giving 9 and
        // 5.
        pos = tok.start + 1;
        len = tok.length - 2;
        u = std::string(text + pos, len);
      }
      if (u) {
        DEBUGP(("Found @import: [%.*s] at %d [%s]\n", static_cast<int>(tok.length), text + tok.start,
                static_cast<int>(at), u->c_str()));
        found.push_back({std::move(*u), pos, len, true});
      }
      if (tok.kind == CSS_END) break;
      continue;
    }
    if (tok.kind == CSS_URI) {
      size_t pos = tok.start, len = tok.length;
      if (std::optional<std::string> u = get_uri_string(text, &pos, &len)) {
        DEBUGP(("Found URI: [%.*s] at %d [%s]\n", static_cast<int>(tok.length), text + tok.start,
                static_cast<int>(tok.start), u->c_str()));
        found.push_back({std::move(*u), pos, len, false});
      }
    }
  }
  return found;
}
