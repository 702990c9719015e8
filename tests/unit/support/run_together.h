// Runs one body on several threads that start together, for the tests of
// objects that transfers share.  The threads wait at a latch so that their
// calls overlap rather than run one after the other.
#pragma once

#include <functional>
#include <latch>
#include <thread>
#include <vector>

inline void run_together(int threads, const std::function<void(int)> &body) {
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  for (std::thread &th : pool) th.join();
}
