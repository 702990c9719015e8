// The commit sequencer: commits run in ticket order, one at a time, however
// the pieces finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "sched/sched_order.h"

namespace {

TEST(SchedOrder, CommitsRunInTicketOrderWhateverOrderTheyFinishIn) {
  struct row {
    const char *name;
    std::vector<int> finish_order;
  } table[] = {{"forward", {0, 1, 2, 3, 4}},
               {"backward", {4, 3, 2, 1, 0}},
               {"first last", {1, 2, 3, 4, 0}},
               {"interleaved", {1, 0, 3, 2, 4}}};
  for (const row &r : table) {
    SCOPED_TRACE(r.name);
    sched_order o;
    std::vector<uint64_t> tickets;
    for (size_t i = 0; i < r.finish_order.size(); ++i) tickets.push_back(sched_order_take(&o));
    std::vector<int> committed;
    for (int k : r.finish_order) {
      // Nothing commits before ticket 0 is in, and then all that is due.
      sched_order_finish(&o, tickets[k], [&committed, k] { committed.push_back(k); });
    }
    EXPECT_EQ(committed, std::vector<int>({0, 1, 2, 3, 4}));
    EXPECT_EQ(sched_order_open(&o), 0u);
  }
}

TEST(SchedOrder, AnEmptyCommitStillLetsLaterOnesThrough) {
  sched_order o;
  uint64_t a = sched_order_take(&o), b = sched_order_take(&o);
  bool ran = false;
  sched_order_finish(&o, b, [&] { ran = true; });
  EXPECT_FALSE(ran);
  sched_order_finish(&o, a, nullptr);  // a cancelled piece
  EXPECT_TRUE(ran);
}

TEST(SchedOrder, ManyThreadsOneCommitAtATimeAndCommitsMayTakeTickets) {
  constexpr int threads = 8, per_thread = 200;
  sched_order o;
  std::vector<uint64_t> tickets;
  for (int i = 0; i < threads * per_thread; ++i) tickets.push_back(sched_order_take(&o));
  std::shuffle(tickets.begin(), tickets.end(), std::mt19937(7));
  std::atomic<int> inside{0}, overlap{0};
  std::vector<uint64_t> committed;  // written only by commits, one at a time
  std::vector<uint64_t> children;   // tickets taken by commits
  auto commit_of = [&](uint64_t t) {
    return [&, t] {
      if (++inside != 1) ++overlap;
      committed.push_back(t);
      // Every tenth commit queues a child, as a document queues its links.
      if (t % 10 == 0) children.push_back(sched_order_take(&o));
      --inside;
    };
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k)
    pool.emplace_back([&, k] {
      for (int i = 0; i < per_thread; ++i) {
        uint64_t t = tickets[k * per_thread + i];
        sched_order_finish(&o, t, commit_of(t));
      }
    });
  for (std::thread &t : pool) t.join();
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(committed.size(), (size_t)threads * per_thread);
  for (size_t i = 0; i < committed.size(); ++i) EXPECT_EQ(committed[i], i);
  EXPECT_EQ(sched_order_open(&o), children.size());
  for (uint64_t t : children) sched_order_finish(&o, t, nullptr);
  EXPECT_EQ(sched_order_open(&o), 0u);
}

}  // namespace
