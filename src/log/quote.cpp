// Provisional quoting with apostrophes.
#include "log/quote.h"

#include <string>

const char *quote_n(int n, std::string_view text) {
  static std::string ring[8];
  std::string &s = ring[((n % 8) + 8) % 8];
  s = "'";
  s += text;
  s += "'";
  return s.c_str();
}

const char *quote(std::string_view text) {
  static int next = 0;
  next = (next + 1) % 8;
  return quote_n(next, text);
}
