#include <gtest/gtest.h>

#include <string>

#include "util/base32.h"

namespace {

TEST(Base32, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    const char *plain, *coded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(base32_encode(c.plain), c.coded);
    std::string back;
    ASSERT_TRUE(base32_decode(c.coded, back)) << c.coded;
    EXPECT_EQ(back, c.plain);
  }
  // A SHA-1 digest is 32 characters without padding, every byte value
  // round-trips.
  std::string digest(20, '\xff');
  EXPECT_EQ(base32_encode(digest), std::string(32, '7'));
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string back;
  ASSERT_TRUE(base32_decode(base32_encode(bytes), back));
  EXPECT_EQ(back, bytes);
}

TEST(Base32, DecodingAcceptsLowerCaseAndMissingPadding) {
  std::string out;
  ASSERT_TRUE(base32_decode("mzxw6ytboi", out));
  EXPECT_EQ(out, "foobar");
  ASSERT_TRUE(base32_decode("MZXW6YQ", out));
  EXPECT_EQ(out, "foob");
}

TEST(Base32, DecodingRejectsWhatNoEncoderWrites) {
  for (const char *bad : {"MZXW6YT1",   // outside the alphabet
                          "M",          // a group length no encoder writes
                          "MZX",        //
                          "MZXW6Y",     //
                          "MZ======",   // bits set beyond the last byte
                          "MY==",       // padding to no multiple of 8
                          "MY======MY", // text after the padding
                          "MZXW 6YTB"}) {
    std::string out = "kept";
    EXPECT_FALSE(base32_decode(bad, out)) << bad;
    EXPECT_EQ(out, "kept");
  }
}

} // namespace
