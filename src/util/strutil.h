// String and string-list helpers, and ASCII-only character classes for
// protocol text (which never follows the user's locale).
// Everything returns owned std::string / std::vector values.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// ---- ASCII character classes (C locale, whatever the current locale) ------
constexpr bool c_isspace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool c_isdigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool c_isupper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool c_islower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool c_isalpha(int c) { return c_isupper(c) || c_islower(c); }
constexpr bool c_isalnum(int c) { return c_isalpha(c) || c_isdigit(c); }
constexpr bool c_isxdigit(int c) {
  return c_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool c_isprint(int c) { return c >= 0x20 && c <= 0x7e; }
constexpr bool c_iscntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7f; }
constexpr char c_tolower(char c) { return c_isupper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char c_toupper(char c) { return c_islower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'a' + 'A') : c; }

// strcmp-like comparisons folding ASCII letters only.
int c_strcasecmp(std::string_view a, std::string_view b);
int c_strncasecmp(std::string_view a, std::string_view b, size_t n);
// True when equal ignoring ASCII case.
bool c_strcaseeq(std::string_view a, std::string_view b);
// True when text starts / ends with the given piece, ignoring ASCII case.
bool c_starts_with_nocase(std::string_view text, std::string_view prefix);
bool c_ends_with_nocase(std::string_view text, std::string_view suffix);

// ---- strings -----------------------------------------------------------------

// The characters from begin up to (not including) end.
std::string strdupdelim(const char *begin, const char *end);
// A copy with ASCII letters lower-cased.
std::string xstrdup_lower(std::string_view text);

// printf into a string of exactly the needed size.  Aborts (an internal
// error) when the formatter keeps failing past 1 MiB of buffer.
std::string aprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vaprintf(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));

// All arguments joined.
template <typename... S> std::string concat_strings(const S &...parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ... + 0));
  (out.append(std::string_view(parts)), ...);
  return out;
}

// ---- string lists --------------------------------------------------------------

// Splits at commas.  White space after a comma is skipped; other white space
// is kept (leading spaces of the first piece, trailing spaces before a
// comma).  Null or empty text gives the empty list.
std::vector<std::string> sepstring(const char *text);
std::vector<std::string> sepstring(std::string_view text);

// Appends b's strings to a (moving them) and returns a.
std::vector<std::string> &merge_vecs(std::vector<std::string> &a, std::vector<std::string> b);
// Appends a copy of text.
void vec_append(std::vector<std::string> &list, std::string_view text);
// Releases the strings of a list.
inline void free_vec(std::vector<std::string> &list) {
  list.clear();
  list.shrink_to_fit();
}

// TEXT for HTML: & < > " and space written as character references.
std::string html_quote_string(std::string_view text);
