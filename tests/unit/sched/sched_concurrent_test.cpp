// The worker pool: its limits hold whatever the threads do, and every job
// submitted either runs or is cancelled, exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sched/sched.h"

namespace {

using std::chrono::steady_clock;

// Spins (bounded) until PRED holds; false when it never did.
template <class Pred> bool eventually(Pred pred, double seconds = 10) {
  auto end = steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// How many jobs run at once, per host and in all, and the most seen.
struct concurrency {
  std::mutex m;
  std::map<std::string, int> now, most;
  int all_now = 0, all_most = 0;
  void enter(const std::string &h) {
    std::lock_guard<std::mutex> lk(m);
    most[h] = std::max(most[h], ++now[h]);
    all_most = std::max(all_most, ++all_now);
  }
  void leave(const std::string &h) {
    std::lock_guard<std::mutex> lk(m);
    --now[h];
    --all_now;
  }
  int running(const std::string &h) {
    std::lock_guard<std::mutex> lk(m);
    return now[h];
  }
};

class SchedTest : public testing::Test {
 protected:
  void TearDown() override { sched_reset_stop(); }
};

TEST_F(SchedTest, SlotsPerHostAndWorkersInAllAreNeverExceeded) {
  struct limits {
    int workers, per_host, hosts;
  } table[] = {{8, 2, 3}, {3, 4, 5}, {1, 4, 2}, {6, 1, 6}};
  for (const limits &l : table) {
    SCOPED_TRACE(testing::Message() << l.workers << " workers, " << l.per_host << " a host");
    concurrency c;
    auto pool = sched_create({.workers = l.workers, .per_host = l.per_host});
    int expect_host = std::min(l.per_host, l.workers);
    for (int i = 0; i < 12 * l.hosts; ++i) {
      std::string host = "h" + std::to_string(i % l.hosts) + ":80";
      sched_submit(pool.get(), {.host = host, .run = [&c, host, expect_host] {
                                  c.enter(host);
                                  // Holds its slot a moment, so that the
                                  // limit is reached if the pool allows it.
                                  eventually([&] { return c.running(host) >= expect_host; }, 0.05);
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  c.leave(host);
                                }});
    }
    sched_wait(pool.get());
    EXPECT_LE(c.all_most, l.workers);
    for (auto &[host, most] : c.most) EXPECT_LE(most, l.per_host) << host;
    sched_counts n = sched_counts_of(pool.get());
    EXPECT_EQ(n.done, 12u * l.hosts);
    EXPECT_EQ(n.queued + n.running + n.cancelled, 0u);
  }
}

TEST_F(SchedTest, OneWorkerRunsJobsInSubmissionOrder) {
  std::vector<int> ran;
  auto pool = sched_create({.workers = 1});
  for (int i = 0; i < 50; ++i)
    sched_submit(pool.get(), {.host = "h" + std::to_string(i % 7), .run = [&ran, i] { ran.push_back(i); }});
  sched_wait(pool.get());
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
}

TEST_F(SchedTest, AFullHostDoesNotHoldUpTheOthers) {
  // The one slot of host a is taken by a job that waits for host b's job:
  // b's job, submitted after a's second one, must start before it.
  std::atomic<bool> b_ran{false};
  std::atomic<int> a_ran{0};
  auto pool = sched_create({.workers = 4, .per_host = 1});
  sched_submit(pool.get(), {.host = "a", .run = [&] {
                              EXPECT_TRUE(eventually([&] { return b_ran.load(); }));
                              ++a_ran;
                            }});
  sched_submit(pool.get(), {.host = "a", .run = [&] {
                              EXPECT_TRUE(b_ran.load());
                              ++a_ran;
                            }});
  sched_submit(pool.get(), {.host = "b", .run = [&] { b_ran = true; }});
  sched_wait(pool.get());
  EXPECT_EQ(a_ran.load(), 2);
}

TEST_F(SchedTest, SpacingTable) {
  struct row {
    double wait;
    bool random;
    double u, expect;
  } table[] = {{0, false, 0.3, 0}, {0, true, 0.9, 0},     {2, false, 0.9, 2},
               {2, true, 0, 1},    {2, true, 0.5, 2},     {2, true, 0.999, 2.998},
               {-1, true, 0.5, 0}};
  for (const row &r : table)
    EXPECT_DOUBLE_EQ(sched_spacing(r.wait, r.random, r.u), r.expect)
        << r.wait << " " << r.random << " " << r.u;
}

TEST_F(SchedTest, StartsOnOneHostAreSpacedByTheWait) {
  constexpr double wait = 0.1;
  // A job notes its start a moment after the pool decided it: on a loaded
  // machine (or under ThreadSanitizer) that moment may be a few
  // milliseconds.
  constexpr double slack = 0.015;
  for (bool random : {false, true}) {
    std::mutex m;
    std::map<std::string, std::vector<steady_clock::time_point>> starts;
    auto pool = sched_create({.workers = 4, .per_host = 4, .wait = wait, .random_wait = random});
    for (int i = 0; i < 12; ++i) {
      std::string host = i % 2 ? "a" : "b";
      sched_submit(pool.get(), {.host = host, .run = [&, host] {
                                  std::lock_guard<std::mutex> lk(m);
                                  starts[host].push_back(steady_clock::now());
                                }});
    }
    sched_wait(pool.get());
    for (auto &[host, times] : starts) {
      ASSERT_EQ(times.size(), 6u);
      for (size_t i = 1; i < times.size(); ++i) {
        double gap = std::chrono::duration<double>(times[i] - times[i - 1]).count();
        // --random-wait draws between half and one and a half times the wait.
        EXPECT_GE(gap, (random ? 0.5 : 1.0) * wait - slack) << host << " start " << i;
      }
    }
  }
}

TEST_F(SchedTest, TheWaitOfOneHostDoesNotDelayAnother) {
  // With a long wait, the second job of host a is held back while host b's
  // first job starts at once; halting then cancels the held job.
  std::atomic<int> ran{0}, cancelled{0};
  auto pool = sched_create({.workers = 2, .wait = 60});
  for (const char *host : {"a", "b", "a"})
    sched_submit(pool.get(), {.host = host, .run = [&] { ++ran; }, .cancel = [&] { ++cancelled; }});
  ASSERT_TRUE(eventually([&] { return ran.load() == 2; }));
  EXPECT_EQ(sched_counts_of(pool.get()).queued, 1u);
  sched_halt(pool.get());
  sched_wait(pool.get());
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(cancelled.load(), 1);
}

TEST_F(SchedTest, QuotaGateStopsNewStartsAndOvershootIsWhatWasInFlight) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::atomic<int> finished{0}, started{0}, cancelled{0};
    constexpr int quota = 5, total = 40;
    auto pool = sched_create({.workers = workers, .may_start = [&] { return finished.load() < quota; }});
    for (int i = 0; i < total; ++i)
      sched_submit(pool.get(), {.host = "h" + std::to_string(i % 3),
                                .run = [&] {
                                  ++started;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  ++finished;
                                },
                                .cancel = [&] { ++cancelled; }});
    sched_wait(pool.get());
    EXPECT_TRUE(sched_halted(pool.get()));
    EXPECT_GE(started.load(), quota);
    // Each start saw fewer than QUOTA finished, so at most WORKERS - 1
    // others were running past it.
    EXPECT_LE(started.load(), quota + workers - 1);
    EXPECT_EQ(started.load() + cancelled.load(), total);
    // Once halted, a new submission is cancelled at once.
    bool late_cancelled = false;
    sched_submit(pool.get(), {.host = "h0", .run = [] { ADD_FAILURE(); },
                              .cancel = [&] { late_cancelled = true; }});
    EXPECT_TRUE(late_cancelled);
  }
}

std::atomic<int> signals_seen{0};
void on_term(int) {
  ++signals_seen;
  sched_request_stop();
}

TEST_F(SchedTest, SigtermStopsRunningTransfersAndCancelsTheQueue) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, &old);
  std::atomic<int> running{0}, saw_stop{0}, cancelled{0};
  auto pool = sched_create({.workers = 3, .per_host = 3});
  for (int i = 0; i < 30; ++i)
    sched_submit(pool.get(), {.host = "h",
                              .run = [&] {
                                ++running;
                                // A transfer polls the flag between reads.
                                if (eventually([] { return sched_stop_requested(); })) ++saw_stop;
                              },
                              .cancel = [&] { ++cancelled; }});
  ASSERT_TRUE(eventually([&] { return running.load() == 3; }));
  raise(SIGTERM);
  sched_wait(pool.get());
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(signals_seen.load(), 1);
  EXPECT_EQ(saw_stop.load(), 3);
  EXPECT_EQ(cancelled.load(), 27);
  EXPECT_TRUE(sched_halted(pool.get()));
}

TEST_F(SchedTest, JobsSubmitMoreJobsAndWaitSeesThemAll) {
  std::atomic<int> ran{0};
  auto pool = sched_create({.workers = 8, .per_host = 2});
  sched_pool *p = pool.get();
  // A binary tree of depth 6: 127 jobs, every inner one submitting two.
  std::function<void(int)> node = [&](int depth) {
    ++ran;
    if (depth == 6) return;
    for (int k = 0; k < 2; ++k)
      sched_submit(p, {.host = "h" + std::to_string((depth + k) % 3), .run = [&, depth] { node(depth + 1); }});
  };
  sched_submit(p, {.host = "h0", .run = [&] { node(0); }});
  sched_wait(p);
  EXPECT_EQ(ran.load(), 127);
  EXPECT_EQ(sched_counts_of(p).done, 127u);
}

TEST_F(SchedTest, DestroyingThePoolCancelsWhatIsQueuedAndJoinsTheRunning) {
  std::atomic<int> ran{0}, cancelled{0};
  std::atomic<bool> release{false};
  {
    auto pool = sched_create({.workers = 2, .per_host = 2});
    for (int i = 0; i < 10; ++i)
      sched_submit(pool.get(), {.host = "h",
                                .run = [&] {
                                  eventually([&] { return release.load(); }, 0.2);
                                  ++ran;
                                },
                                .cancel = [&] { ++cancelled; }});
    ASSERT_TRUE(eventually([&] { return sched_counts_of(pool.get()).running == 2; }));
    release = true;
  }
  EXPECT_EQ(ran.load() + cancelled.load(), 10);
  EXPECT_GE(ran.load(), 2);
}

}  // namespace
