#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <thread>

#include "util/timeout.h"

namespace {

// Nothing of the runner may outlive it: no timer armed, SIGALRM at default.
void expect_no_timer_and_default_alarm() {
  struct itimerval cur;
  ASSERT_EQ(getitimer(ITIMER_REAL, &cur), 0);
  EXPECT_EQ(cur.it_value.tv_sec, 0);
  EXPECT_EQ(cur.it_value.tv_usec, 0);
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(RunWithTimeout, NoLimitRunsDirectly) {
  for (double limit : {0.0, -1.0}) {
    std::thread::id where;
    bool timed_out = run_with_timeout(limit, [&] { where = std::this_thread::get_id(); });
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(where, std::this_thread::get_id());
  }
  expect_no_timer_and_default_alarm();
}

TEST(RunWithTimeout, FinishingInTimeGivesResultAndErrno) {
  auto result = std::make_shared<int>(0);
  bool timed_out = run_with_timeout(60, [result] {
    *result = 42;
    errno = ECONNREFUSED;
  });
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(errno, ECONNREFUSED); // the callable's error reaches the caller
  EXPECT_EQ(result.use_count(), 1); // the callable's copy is already gone
  expect_no_timer_and_default_alarm();
}

// A callable that blocks until released, owning its state as the contract
// demands; the test releases it so no thread outlives the test.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> finished{false};
};

TEST(RunWithTimeout, ExpiredLimitReturnsTrueAndDiscardsTheLateResult) {
  auto g = std::make_shared<gate>();
  auto result = std::make_shared<int>(0);
  bool timed_out = run_with_timeout(0.2, [g, result] {
    std::unique_lock<std::mutex> lk(g->m);
    g->cv.wait(lk, [&] { return g->open; });
    *result = 1;
    g->finished = true;
  });
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_FALSE(g->finished);
  expect_no_timer_and_default_alarm();

  // The worker may still finish; it only touches what it owns.
  {
    std::lock_guard<std::mutex> lk(g->m);
    g->open = true;
  }
  g->cv.notify_all();
  for (int i = 0; i < 3000 && !g->finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(g->finished);
}

TEST(RunWithTimeout, SignalsStayOnTheCallingThread) {
  sigset_t mask;
  bool all_blocked = false;
  bool timed_out = run_with_timeout(60, [&all_blocked, &mask] {
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    all_blocked = sigismember(&mask, SIGALRM) && sigismember(&mask, SIGINT) && sigismember(&mask, SIGHUP) &&
                  sigismember(&mask, SIGWINCH);
  });
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(all_blocked);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGALRM)); // the caller's mask is unchanged
}

TEST(AlarmTimer, IntervalsAndArming) {
  struct Case {
    double seconds;
    long sec, usec;
  };
  const Case cases[] = {
      {0, 0, 0}, {-3, 0, 0}, {0.0000001, 0, 1}, {0.5, 0, 500000}, {2.25, 2, 250000}, {7, 7, 0},
  };
  for (const Case &c : cases) {
    struct itimerval itv = alarm_interval(c.seconds);
    EXPECT_EQ(itv.it_value.tv_sec, c.sec) << c.seconds;
    EXPECT_EQ(itv.it_value.tv_usec, c.usec) << c.seconds;
    EXPECT_EQ(itv.it_interval.tv_sec, 0);
    EXPECT_EQ(itv.it_interval.tv_usec, 0); // fires once
  }

  // Armed for long enough never to fire during the test, then disarmed.
  alarm_set(3600);
  struct itimerval cur;
  ASSERT_EQ(getitimer(ITIMER_REAL, &cur), 0);
  EXPECT_GT(cur.it_value.tv_sec, 3000);
  alarm_cancel();
  expect_no_timer_and_default_alarm();
}

} // namespace
