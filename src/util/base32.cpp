// Base32 encoding and decoding (RFC 4648 alphabet).
#include "util/base32.h"

#include <cstdint>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

} // namespace

std::string base32_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 4) / 5 * 8);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += alphabet[(acc >> bits) & 31];
    }
  }
  if (bits > 0) out += alphabet[(acc << (5 - bits)) & 31];
  while (out.size() % 8) out += '=';
  return out;
}

bool base32_decode(std::string_view text, std::string &out) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  // With padding the whole text is a multiple of 8; either way the last
  // group must be of a length an encoder writes (2, 4, 5, 7 or 8 digits).
  if (end != text.size() && text.size() % 8 != 0) return false;
  size_t tail = end % 8;
  if (tail == 1 || tail == 3 || tail == 6) return false;
  std::string result;
  result.reserve(end * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = digit_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return false;
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      result += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;
  out = std::move(result);
  return true;
}
