/*
 * Compares the exact text of secs_to_human_time, from zero and fractions of a second up to 400
 * days, with most weight on rounding near a full minute.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "driver/driver_util.h"

namespace {

TEST(SecsToHumanTime, Table) {
  setlocale(LC_ALL, "C");
  struct Case { double secs; const char *text; };
  // The value is rounded before it is split: 59.6 becomes 60 and prints "1m 0s", not "60s".
  const Case cases[] = {
      {86400, "1d 0h 0m 0s"}, {3661, "1h 1m 1s"},  {124.6, "2m 5s"},
      {59.4, "59s"},          {59.6, "1m 0s"},      {12.5, "12s"},
      {1.25, "1.2s"},         {0.5, "0.5s"},        {0, "0s"},
      {3600, "1h 0m 0s"},     {90061, "1d 1h 1m 1s"}, {60, "1m 0s"},
  };
  for (const Case &c : cases) EXPECT_STREQ(secs_to_human_time(c.secs), c.text) << c.secs;
}

TEST(SecsToHumanTime, LargeValuesFitTheBuffer) {
  // A year and more still formats without overflow of the 32-byte buffer.
  EXPECT_STREQ(secs_to_human_time(400.0 * 86400 + 5), "400d 0h 0m 5s");
}

}  // namespace
