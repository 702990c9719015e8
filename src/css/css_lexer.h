// The CSS tokenizer: the lexical scanner of CSS 2.1 as link extraction needs
// it.  Every byte of the input belongs to exactly one token, so the running
// sum of token lengths is a position in the text; only S, STRING, URI and
// IMPORT_SYM matter for links, the other kinds keep text such as
// 'myurl(x)' or '"url(x)"' from passing for a URI.
//
// The lexer reads a caller's buffer (which must outlive it) and owns nothing.
#pragma once

#include <cstddef>

enum css_token_kind {
  CSS_END = 0, // end of input
  CSS_S,       // one white-space character, or one complete comment
  CSS_CDO,
  CSS_CDC,
  CSS_INCLUDES,
  CSS_DASHMATCH,
  CSS_LBRACE,
  CSS_PLUS,
  CSS_GREATER,
  CSS_COMMA,
  CSS_STRING,
  CSS_INVALID, // a string whose closing quote is missing before the line end
  CSS_IDENT,
  CSS_HASH,
  CSS_IMPORT_SYM,
  CSS_PAGE_SYM,
  CSS_MEDIA_SYM,
  CSS_CHARSET_SYM,
  CSS_IMPORTANT_SYM,
  CSS_EMS,
  CSS_EXS,
  CSS_LENGTH,
  CSS_ANGLE,
  CSS_TIME,
  CSS_FREQ,
  CSS_DIMENSION,
  CSS_PERCENTAGE,
  CSS_NUMBER,
  CSS_URI,
  CSS_FUNCTION,
  CSS_CHAR, // any other single character
};

struct css_lexer {
  const char *text = nullptr;
  size_t length = 0;
  size_t pos = 0; // start of the next token
  // No "*/" follows this offset: comments opened past it stay unclosed.
  size_t no_comment_end_from = static_cast<size_t>(-1);
  size_t ws_run_end = 0; // end of the white-space run last measured
};

struct css_token {
  css_token_kind kind = CSS_END;
  size_t start = 0;  // offset in the lexer's text
  size_t length = 0; // 0 only for CSS_END
};

void css_lexer_init(css_lexer *lx, const char *text, size_t length);
// The next token; CSS_END (length 0) once the text is used up.
css_token css_next_token(css_lexer *lx);
