// Retry-After values: delay-seconds, the three HTTP date forms relative to
// a given time, and what must be refused.
#include "http/retry_after.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Fri, 31 Dec 1999 23:59:59 GMT
constexpr time_t y2k_eve = 946684799;

TEST(RetryAfter, SecondsAndDates) {
  const struct {
    const char *value;
    time_t now;
    int64_t want;
  } cases[] = {
      {"120", 0, 120},
      {" 120\t", 0, 120},
      {"0", 0, 0},
      {"007", 0, 7},
      {"99999999999999999999999", 0, std::numeric_limits<int64_t>::max()},
      {"Fri, 31 Dec 1999 23:59:59 GMT", y2k_eve - 100, 100},
      {"Friday, 31-Dec-99 23:59:59 GMT", y2k_eve - 100, 100},
      {"Fri Dec 31 23:59:59 1999", y2k_eve - 100, 100},
      {"Fri, 31 Dec 1999 23:59:59 GMT", y2k_eve, 0},
      {"Fri, 31 Dec 1999 23:59:59 GMT", y2k_eve + 3600, 0},  // already past
  };
  for (const auto &c : cases) {
    auto got = retry_after_parse(c.value, c.now);
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.want) << c.value;
  }
}

TEST(RetryAfter, RefusesWhatIsNeitherSecondsNorADate) {
  for (const char *value : {"", "  ", "-5", "+5", "1.5", "120 seconds", "12a", "soon",
                            "31 Dec 1999", "Fri, 31 Dec 1999", "0x10"})
    EXPECT_FALSE(retry_after_parse(value, y2k_eve)) << value;
}

}  // namespace
