// Quoting of names in messages.  quote() wraps a user-supplied name (file,
// host, URL) in typographic quotes in a UTF-8 locale and in apostrophes
// otherwise; control characters, undecodable bytes, backslashes and the
// closing quote inside the name are backslash-escaped so that a hostile name
// cannot disturb the terminal or fake the end of the quotation.
// The escape style does the same escaping without any quotation marks.
// Results live in rings of static buffers: several quote() results can be
// used in one message; quote_n(n, ...) uses slot n explicitly.
#pragma once

#include <string_view>

enum quoting_style {
  escape_quoting_style, // backslash escapes, no quotation marks
  locale_quoting_style, // quote(): the locale's quotation marks
};

const char *quote(std::string_view text);
// Like quote, using ring slot N explicitly (for messages quoting many names).
const char *quote_n(int n, std::string_view text);
// A null name is shown as (null) rather than taken apart.
const char *quote(const char *text);
const char *quote_n(int n, const char *text);
// The text in the given style, in the next buffer of the ring.
const char *quotearg_style(quoting_style style, std::string_view text);
