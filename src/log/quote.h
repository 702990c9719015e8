// Quoting of names in messages.  quote() wraps a user-supplied name (file,
// host, URL) in typographic quotes in a UTF-8 locale and in apostrophes
// otherwise; control characters, undecodable bytes, backslashes and the
// closing quote inside the name are backslash-escaped so that a hostile name
// cannot disturb the terminal or fake the end of the quotation.
// The escape style does the same escaping without any quotation marks.
// Every result is the caller's own string; pass .c_str() to a message.
#pragma once

#include <string>
#include <string_view>

enum quoting_style {
  escape_quoting_style, // backslash escapes, no quotation marks
  locale_quoting_style, // quote(): the locale's quotation marks
};

std::string quote(std::string_view text);
// Like quote; N numbers the names of one message.
std::string quote_n(int n, std::string_view text);
// A null name is shown as (null) rather than taken apart.
std::string quote(const char *text);
std::string quote_n(int n, const char *text);
// The text in the given style.
std::string quotearg_style(quoting_style style, std::string_view text);
