// Base64 encoding and decoding.
#include "util/base64.h"

#include <cstdint>

#include "util/strutil.h"

namespace {

// Turns bytes into padded Base64 text and back, three bytes to four characters. The raw-buffer
// overloads do the work and rely on the caller for space; the string overloads size a buffer, call
// them and trim the result. Decoding skips whitespace anywhere but rejects other foreign
// characters, incomplete groups and data after padding.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 for anything else ("=" included).
constexpr int8_t decode_value(unsigned char c) {
  // These ranges must mirror the order of alphabet: "A" is 0, "a" is 26, "0" is 52.
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

} // namespace

// Writes four characters for every three bytes begun, plus a terminating NUL that the returned
// length leaves out.
size_t base64_encode(const void *data, size_t len, char *out) {
  const unsigned char *s = static_cast<const unsigned char *>(data);
  char *p = out;
  size_t i = 0;
  // Adding to i, rather than subtracting from len, avoids unsigned wraparound when len is 0 or 1.
  for (; i + 2 < len; i += 3) {
    *p++ = alphabet[s[i] >> 2];
    *p++ = alphabet[((s[i] & 3) << 4) | (s[i + 1] >> 4)];
    *p++ = alphabet[((s[i + 1] & 0xf) << 2) | (s[i + 2] >> 6)];
    *p++ = alphabet[s[i + 2] & 0x3f];
  }
  // One byte left over gives two digits and two pads: 0x4D yields values 19 and 16, so "TQ==".
  if (i + 1 == len) {
    *p++ = alphabet[s[i] >> 2];
    *p++ = alphabet[(s[i] & 3) << 4];
    *p++ = '=';
    *p++ = '=';
  } else if (i + 2 == len) {
    *p++ = alphabet[s[i] >> 2];
    *p++ = alphabet[((s[i] & 3) << 4) | (s[i + 1] >> 4)];
    *p++ = alphabet[(s[i + 1] & 0xf) << 2];
    *p++ = '=';
  }
  *p = '\0';
  return static_cast<size_t>(p - out);
}

std::string base64_encode(std::string_view data) {
  // The extra byte holds the NUL written by the raw encoder; resize then drops it.
  std::string out(BASE64_LENGTH(data.size()) + 1, '\0');
  out.resize(base64_encode(data.data(), data.size(), out.data()));
  return out;
}

// Returns the number of bytes written, or -1 on bad input, by which time earlier groups may
// already be in out.
long base64_decode(std::string_view text, void *out) {
  unsigned char *q = static_cast<unsigned char *>(out);
  size_t i = 0;
  const size_t n = text.size();
  // Next significant character, or -1 at the end.
  auto next = [&]() -> int {
    while (i < n && c_isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The unsigned cast keeps byte 0xFF from looking like the end marker -1.
    return i < n ? static_cast<unsigned char>(text[i++]) : -1;
  };
  for (;;) {
    int c[4];
    c[0] = next();
    // Text may end only between groups, so empty or all-blank input decodes to 0 bytes.
    if (c[0] < 0) break;
    int8_t v[4];
    // The first two places of a group must hold alphabet characters.
    for (int k = 0; k < 2; ++k) {
      if (k) c[k] = next();
      if (c[k] < 0 || (v[k] = decode_value(static_cast<unsigned char>(c[k]))) < 0) return -1;
    }
    c[2] = next();
    c[3] = c[2] < 0 ? -1 : next();
    if (c[2] < 0 || c[3] < 0) return -1; // incomplete group
    *q++ = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    if (c[2] == '=') {
      // "xx==" carries one byte and ends the data.
      if (c[3] != '=' || next() >= 0) return -1;
      break;
    }
    if ((v[2] = decode_value(static_cast<unsigned char>(c[2]))) < 0) return -1;
    *q++ = static_cast<unsigned char>(((v[1] & 0xf) << 4) | (v[2] >> 2));
    if (c[3] == '=') {
      // "xxx=" carries two bytes and ends the data.
      if (next() >= 0) return -1;
      break;
    }
    if ((v[3] = decode_value(static_cast<unsigned char>(c[3]))) < 0) return -1;
    *q++ = static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]);
  }
  return static_cast<long>(q - static_cast<unsigned char *>(out));
}

bool base64_decode(std::string_view text, std::string &out) {
  // Each complete group of four characters yields at most three bytes, so this covers the largest
  // result; whitespace only makes it roomier.
  std::string buf(3 * (text.size() / 4) + 3, '\0');
  long n = base64_decode(text, buf.data());
  // Decoding into a separate buffer leaves out untouched on failure.
  if (n < 0) return false;
  buf.resize(static_cast<size_t>(n));
  out = std::move(buf);
  return true;
}
