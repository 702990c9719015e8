// Validators of textual IPv4 and IPv6 addresses.
#include "util/ipaddr.h"

#include <cstring>

// Checks address text without building the address. The IPv4 check counts groups of decimal digits
// and wants exactly four, each at most 255. The IPv6 check counts in tp the bytes its groups would
// fill and hands a dotted tail to the IPv4 check. In both, end lies just past the last character.
bool is_valid_ipv4_address(const char *start, const char *end) {
  int groups = 0;
  bool saw_digit = false;
  int value = 0;
  for (const char *p = start; p < end; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 255) return false;
      if (!saw_digit) {
        if (++groups > 4) return false;
        saw_digit = true;
      }
    } else if (c == '.' && saw_digit) {
      if (groups == 4) return false;
      value = 0;
      saw_digit = false;
    } else {
      return false;
    }
  }
  return groups == 4 && saw_digit;
}

bool is_valid_ipv6_address(const char *start, const char *end) {
  const char *src = start;
  if (src == end) return false;
  // A leading colon must be doubled. Only the first is skipped here, so the loop meets the second
  // and records the gap.
  if (*src == ':') {
    ++src;
    if (src == end || *src != ':') return false;
  }
  const char *curtok = src;
  bool saw_xdigit = false;
  unsigned value = 0;
  int tp = 0;
  bool gap = false;
  while (src < end) {
    char ch = *src++;
    int digit = -1;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    if (digit >= 0) {
      value = (value << 4) | static_cast<unsigned>(digit);
      if (value > 0xffff) return false;
      saw_xdigit = true;
      continue;
    }
    if (ch == ':') {
      curtok = src;
      if (!saw_xdigit) {
        if (gap) return false;
        gap = true;
        continue;
      }
      // A single trailing colon fails, as in "1:", while "1::" goes on to record a gap.
      if (src == end) return false;
      if (tp > 16 - 2) return false;
      tp += 2;
      saw_xdigit = false;
      value = 0;
      continue;
    }
    if (ch == '.' && tp <= 16 - 4 && is_valid_ipv4_address(curtok, end)) {
      tp += 4;
      saw_xdigit = false;
      break;
    }
    return false;
  }
  if (saw_xdigit) {
    if (tp > 16 - 2) return false;
    tp += 2;
  }
  // The gap must stand for at least one group: 1:2:3:4:5:6:7::8 already fills 16 bytes and fails.
  if (gap) return tp < 16;
  return tp == 16;
}

bool is_valid_ip_address(const char *text) {
  const char *end = text + strlen(text);
  return is_valid_ipv4_address(text, end) || is_valid_ipv6_address(text, end);
}
