/*
 * Checks how numbers become text, and the ranges of the random helpers. Most tests walk a table of
 * inputs and exact expected strings, chosen around rounding steps, sign changes and the 64-bit
 * limits. The bit conversion depends on the global `opt.reportspeed`, so its test sets that flag
 * before each call and leaves it false.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/options.h"
#include "util/numbers.h"

namespace {

TEST(Numbers, HumanReadable) {
  struct Case {
    wgint n;
    const char *text;
  };
  // The unit is settled before rounding: 1048575 / 1024 is 1023.999, shown as 1024K and not 1.0M.
  // One decimal appears only below ten: 10188 / 1024 is 9.949, so 9.9K, while 10240 gives 10K.
  const Case cases[] = {
      {0, "0"},
      {1000, "1000"},
      {1023, "1023"},
      {1024, "1.0K"},
      {1536, "1.5K"},
      {10188, "9.9K"},
      {10240, "10K"},
      {1048575, "1024K"},
      {1048576, "1.0M"},
      {wgint(15) << 20, "15M"},
      {wgint(3) << 30, "3.0G"},
      {wgint(1) << 50, "1.0P"},
      {(wgint(1) << 50) * 1023, "1023P"},
      {wgint(1) << 60, "1.0E"},
      {INT64_MAX, "8.0E"},
  };
  for (const Case &c : cases) EXPECT_EQ(human_readable(c.n, 10, 1), c.text) << c.n;
}

TEST(Numbers, PrintDecimal) {
  struct Case {
    double x;
    const char *text;
  };
  // Rounding can change the form: 9.96 would round to 10.0 and so drops its decimal, while 0.96
  // gives 1.0. A tiny negative value must not print as -0.
  const Case cases[] = {
      {9.96, "10"}, {9.94, "9.9"},    {123.4, "123"},  {0.96, "1.0"},   {0.5, "0.5"},
      {0.0007, "0.001"}, {0.00051, "0.001"}, {0.0001, "0"}, {0.0, "0"}, {-2.5, "-2.5"},
      {-0.0001, "0"},
  };
  for (const Case &c : cases) EXPECT_EQ(print_decimal(c.x), c.text) << c.x;
}

TEST(Numbers, NumberToString) {
  struct Case {
    wgint n;
    const char *text;
  };
  const Case cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {1000000, "1000000"},
      {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case &c : cases) {
    // INT64_MIN needs 20 characters and a terminator, 21 bytes in all. The x filling exposes a
    // terminator that was not written.
    char buf[22];
    memset(buf, 'x', sizeof buf);
    char *end = number_to_string(buf, c.n);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(end, buf + strlen(c.text));
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(numdigit(c.n), static_cast<int>(strlen(c.text))) << c.n;
  }
}

TEST(Numbers, StaticStringResultsStayValidTogether) {
  std::string a = number_to_static_string(1);
  std::string b = number_to_static_string(-22);
  std::string c = number_to_static_string(333);
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "-22");
  EXPECT_EQ(c, "333");
  std::string d = number_to_static_string(4444);
  EXPECT_EQ(d, "4444");
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "-22");
}

TEST(Numbers, ThousandSeparatorsInTheCLocale) {
  struct Case {
    wgint n;
    const char *text;
  };
  const Case cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1000, "-1,000"}, {1234567, "1,234,567"},
      {-999999, "-999,999"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case &c : cases) EXPECT_EQ(with_thousand_seps(c.n), c.text) << c.n;
}

TEST(Numbers, BitsAndRandom) {
  opt.reportspeed = false;
  EXPECT_EQ(convert_to_bits(100), 100);
  opt.reportspeed = true;
  EXPECT_EQ(convert_to_bits(100), 800);
  opt.reportspeed = false;

  // With 2000 draws from ten values, the chance that a uniform generator misses a given one is
  // 0.9^2000, below 10^-90.
  bool seen[10] = {};
  for (int i = 0; i < 2000; ++i) {
    int r = random_number(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen[r] = true;
    double f = random_float();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(random_number(1), 0);
}

} // namespace
