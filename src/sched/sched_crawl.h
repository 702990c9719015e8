// A crawl run by the worker pool: items are leased from the crawl state,
// fetched on the workers, and their outcomes committed (links queued, the
// lease marked done) in lease order, so the queue grows as when one
// transfer runs at a time: the same depths, the same items, the same order.
// A job that never starts (quota, stop) gives its lease back.
//
// Ownership: the caller owns the state, the pool and the hooks, which must
// outlive the call.  The hooks run on worker threads, one commit at a time.
#pragma once

#include <functional>
#include <string>

#include "crawl/crawl_state.h"
#include "sched/sched.h"

struct sched_crawl_hooks {
  // The key of slots and spacing for an item: its scheme, host and port.
  std::function<std::string(const crawl_item &)> host_of{};
  // Fetches one leased item, on a worker; returns what is to be done in
  // lease order once every earlier item's commit has run (queue the links
  // of its document); may return an empty function.
  std::function<std::function<void()>(const crawl_leased &)> fetch{};
  // Asked before each lease: false ends the walk (a file or the archive
  // could not be written); what is in flight still ends.
  std::function<bool()> keep_going{};
};

// Runs until the queue is empty and nothing is in flight, or until the
// pool halts or KEEP_GOING says no; then what was leased and never started
// is back in the queue.
void sched_crawl_run(crawl_state *state, sched_pool *pool, const sched_crawl_hooks &hooks);
