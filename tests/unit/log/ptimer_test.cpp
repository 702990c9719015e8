#include <gtest/gtest.h>

#include "log/ptimer.h"

namespace {

TEST(Ptimer, MeasuresForwardAndResets) {
  auto t = ptimer_new();
  ASSERT_TRUE(t);
  double a = ptimer_measure(*t);
  double b = ptimer_measure(*t);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
  EXPECT_EQ(ptimer_read(*t), b);
  ptimer_reset(*t);
  EXPECT_EQ(ptimer_read(*t), 0);
  EXPECT_GT(ptimer_resolution(), 0);
  ptimer_destroy(t);
  EXPECT_FALSE(t);
}

TEST(Ptimer, NeverGoesBackwards) {
  ptimer t;
  ptimer_reset(t);
  double before = ptimer_measure(t);
  // Pretend the clock stepped back by an hour: the start lies ahead of now.
  t.start.tv_sec += 3600;
  double after = ptimer_measure(t);
  EXPECT_EQ(after, before);
  // Time then runs on from the stepped clock without losing the earlier part.
  double later = ptimer_measure(t);
  EXPECT_GE(later, before);
  EXPECT_LT(later, before + 60);
}

} // namespace
