// The hex digit decoder every escape shares: each byte value, signed chars
// above 127 included, is a digit of the right value or no digit at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/hex.h"

namespace {

TEST(Hex, EveryByteIsADigitOfItsValueOrNone) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool digit = c != '\0' && digits.find(c) != std::string::npos;
    int expected = digit ? static_cast<int>(strtol(std::string(1, c).c_str(), nullptr, 16)) : -1;
    EXPECT_EQ(hex_digit_value(c), expected) << b;
    EXPECT_EQ(is_hex_digit(c), digit) << b;
  }
}

} // namespace
