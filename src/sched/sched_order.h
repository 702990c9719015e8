// In-order completion for work that finishes out of order: each piece takes
// a ticket when it is submitted, and its commit (for recursion: queueing the
// links of the document it fetched) runs only after the commits of every
// earlier ticket.  So the queue grows in the same order as when one
// transfer runs at a time, and the same links win the same depths.
//
// Commits run one at a time, on whichever thread delivers the missing
// ticket, with no lock held: a commit may take tickets and submit work.
// Every ticket taken must be finished, a cancelled piece's too (with an
// empty commit), or later commits wait for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

struct sched_order {
  std::mutex lock;
  uint64_t next_ticket = 0;
  uint64_t next_commit = 0;
  bool committing = false;  // some thread is running commits
  std::map<uint64_t, std::function<void()>> pending;
};

uint64_t sched_order_take(sched_order *o);
// Hands in TICKET's commit (may be empty); runs it, and the ones waiting
// behind it, once every earlier ticket has been committed.
void sched_order_finish(sched_order *o, uint64_t ticket, std::function<void()> commit);
// Tickets taken and not yet committed.
uint64_t sched_order_open(sched_order *o);
