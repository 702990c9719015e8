#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/base64.h"

namespace {

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    const char *plain, *coded;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const Case &c : cases) {
    std::string plain(c.plain);
    char out[64];
    memset(out, 'x', sizeof out);
    size_t n = base64_encode(plain.data(), plain.size(), out);
    EXPECT_EQ(n, strlen(c.coded));
    EXPECT_EQ(n, static_cast<size_t>(BASE64_LENGTH(plain.size())));
    EXPECT_STREQ(out, c.coded);
    std::string back;
    ASSERT_TRUE(base64_decode(c.coded, back)) << c.coded;
    EXPECT_EQ(back, plain);
  }
  // Every byte value, the alphabet's last characters included.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string coded = base64_encode(bytes);
  EXPECT_NE(coded.find('+'), std::string::npos);
  EXPECT_NE(coded.find('/'), std::string::npos);
  std::string back;
  ASSERT_TRUE(base64_decode(coded, back));
  EXPECT_EQ(back, bytes);
}

TEST(Base64, DecodingSkipsWhiteSpaceAndRejectsMalformedText) {
  struct Case {
    const char *text;
    long result; // bytes, or -1
    const char *plain;
  };
  const Case cases[] = {
      {" Zm9v\r\nYmFy ", 6, "foobar"},
      {"Zm 9v Yg = =", 4, "foob"},
      {"Zm9vYmE=\n", 5, "fooba"},
      {"", 0, ""},
      {"  \t", 0, ""},
      {"Zm9v!mFy", -1, nullptr},  // outside the alphabet
      {"Zm9-", -1, nullptr},      // URL-safe alphabet is not accepted
      {"=Zm9", -1, nullptr},      // padding first
      {"Z===", -1, nullptr},      // padding second
      {"Zg=v", -1, nullptr},      // lone '=' before a character
      {"Zg==Zm9v", -1, nullptr},  // data after the padding
      {"Zm8=Zg==", -1, nullptr},
      {"Zm9", -1, nullptr},       // incomplete group
      {"Z", -1, nullptr},
  };
  for (const Case &c : cases) {
    std::string text(c.text);
    char out[64];
    long n = base64_decode(text, out);
    EXPECT_EQ(n, c.result) << c.text;
    if (c.plain && n >= 0) {
      EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.plain) << c.text;
    }
  }
  // An embedded zero byte is not the end of the text: it is malformed.
  std::string with_nul("Zm9v\0YmFy", 9);
  std::string out = "unchanged";
  EXPECT_FALSE(base64_decode(with_nul, out));
  EXPECT_EQ(out, "unchanged");
}

} // namespace
