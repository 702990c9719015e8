// Address validators and the certificate wildcard match on arbitrary text:
// they read only inside the given range, every address the system parser
// accepts is accepted, every accepted IPv6 address without leading zeros
// is one the system parser accepts, and the wildcard match agrees
// with literal comparison when the pattern has no star.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/host.h"
#include "util/ipaddr.h"
#include "net/openssl.h"

namespace {

bool ieq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading zeros make a group longer than the system parser allows (more
// than four hex digits, or a dotted part like "01"); the validators count
// only the value.
bool has_leading_zero_group(const std::string &s) {
  for (size_t i = 0; i + 1 < s.size(); i++)
    if (s[i] == '0' && (i == 0 || s[i - 1] == '.' || s[i - 1] == ':') && is_hex(s[i + 1]))
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the bytes, on the heap, so a read past the range is caught.
  std::vector<char> buf(data, data + size);
  const char *start = buf.data(), *end = buf.data() + size;
  bool v4 = is_valid_ipv4_address(start, end);
  bool v6 = is_valid_ipv6_address(start, end);

  std::string text(buf.begin(), buf.end());
  if (text.find('\0') == std::string::npos) {
    unsigned char out[16];
    if (inet_pton(AF_INET, text.c_str(), out) == 1 && !v4) abort();
    bool pton6 = inet_pton(AF_INET6, text.c_str(), out) == 1;
    if (pton6 && !v6) abort();
    if (v6 && !pton6 && !has_leading_zero_group(text)) abort();
    if (is_valid_ip_address(text.c_str()) != (v4 || v6)) abort();
  }

  // Pattern and host split at the first NUL.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    std::string pattern = text.substr(0, nul);
    std::string host = text.substr(nul + 1);
    host = host.substr(0, host.find('\0'));
    bool m = pattern_match(pattern.c_str(), host.c_str());
    if (pattern.find('*') == std::string::npos && m != ieq(pattern, host)) abort();
    if (pattern == "*" && m != (host.find('.') == std::string::npos)) abort();
  }
  return 0;
}
