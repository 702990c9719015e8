// The crawl loop: the calling thread leases and submits; commits, in lease
// order through the sequencer, queue links and wake it to lease again.
#include "sched/sched_crawl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sched/sched_order.h"

namespace {

// Items leased ahead of the workers: enough that a host waiting for its
// slot or its spacing does not idle the others, few enough that a crawl
// kept in a state file is not all pulled into memory.
constexpr uint64_t WINDOW = 512;

struct crawl_run {
  crawl_state *state = nullptr;
  sched_pool *pool = nullptr;
  const sched_crawl_hooks *hooks = nullptr;
  sched_order order;
  std::mutex lock;
  std::condition_variable changed;  // a commit ran: the queue may have grown
  uint64_t in_flight = 0;           // leased, not yet committed
  uint64_t window = 0;              // the most leased at once
};

void run_settle(crawl_run *r) {
  std::lock_guard<std::mutex> lk(r->lock);
  --r->in_flight;
  r->changed.notify_all();
}

void run_submit(crawl_run *r, const crawl_leased &leased) {
  uint64_t ticket = sched_order_take(&r->order);
  uint64_t id = leased.id;
  sched_job job;
  job.host = r->hooks->host_of ? r->hooks->host_of(leased.item) : std::string();
  job.run = [r, ticket, leased] {
    // A walk told to end starts nothing more, even what was submitted.
    if (r->hooks->keep_going && !r->hooks->keep_going()) {
      sched_halt(r->pool);
      sched_order_finish(&r->order, ticket, [r, id = leased.id] {
        crawl_release(r->state, id);
        run_settle(r);
      });
      return;
    }
    std::function<void()> commit = r->hooks->fetch(leased);
    sched_order_finish(&r->order, ticket, [r, id = leased.id, commit = std::move(commit)] {
      if (commit) commit();
      crawl_done(r->state, id);
      run_settle(r);
    });
  };
  job.cancel = [r, ticket, id] {
    sched_order_finish(&r->order, ticket, [r, id] {
      crawl_release(r->state, id);
      run_settle(r);
    });
  };
  sched_submit(r->pool, std::move(job));
}

// Leases and submits what is queued, up to the window; false once no more
// may be leased.  A walk told to end stops the pool too, so that what is
// submitted and not started is given back at once.
bool run_lease_all(crawl_run *r) {
  for (;;) {
    if (sched_halted(r->pool)) return false;
    if (r->hooks->keep_going && !r->hooks->keep_going()) {
      sched_halt(r->pool);
      return false;
    }
    {
      std::lock_guard<std::mutex> lk(r->lock);
      if (r->in_flight >= r->window) return true;
    }
    crawl_leased leased;
    if (!crawl_lease(r->state, &leased)) return true;
    {
      std::lock_guard<std::mutex> lk(r->lock);
      ++r->in_flight;
    }
    run_submit(r, leased);
  }
}

}  // namespace

void sched_crawl_run(crawl_state *state, sched_pool *pool, const sched_crawl_hooks &hooks) {
  crawl_run r;
  r.state = state;
  r.pool = pool;
  r.hooks = &hooks;
  r.window = WINDOW;
  bool leasing = true;
  for (;;) {
    if (leasing) leasing = run_lease_all(&r);
    std::unique_lock<std::mutex> lk(r.lock);
    if (r.in_flight == 0) {
      // Nothing will commit again: done, unless a commit just queued more.
      if (!leasing || r.state->queue_count() == 0) break;
      // Queued items another worker of a shared home holds: ask again soon.
      r.changed.wait_for(lk, std::chrono::milliseconds(100));
      continue;
    }
    // Woken by each commit; the timeout notices a halt with jobs running.
    r.changed.wait_for(lk, std::chrono::milliseconds(100));
  }
  // The pool may still hold our cancelled jobs' callables until they ran.
  sched_wait(pool);
}
