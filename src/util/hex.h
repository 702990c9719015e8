// Hexadecimal digits as escapes write them: %XX in URLs, ^XX in VMS file
// names.  The one decoder of a digit, whatever the escape.
#pragma once

// The value 0-15 of the hex digit C, in either case; -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether C is a hex digit.
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
