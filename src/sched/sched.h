// Many retrievals at once: a pool of worker threads that starts jobs in the
// order they were submitted, as far as these allow:
//   per-host slots  at most `per_host` jobs of one host run together (each
//                   job is one transfer on its own kept-open connection);
//   spacing         two starts on one host are `wait` seconds apart, or
//                   0.5 to 1.5 times that with `random_wait`; the first
//                   start on a host does not wait;
//   a quota gate    once `may_start` answers false, nothing starts again:
//                   what is queued is cancelled, what runs finishes (so a
//                   quota is overshot by at most what was in flight);
//   a stop flag     sched_request_stop, safe in a signal handler, has the
//                   same effect at once; transfers poll sched_stop_requested
//                   to end early.
// A job of another host may start while an earlier one waits for its
// host's slot or spacing, so one slow host does not hold up the others.
// Jobs may submit further jobs; sched_wait returns once every job submitted
// has run or been cancelled.
//
// Ownership: the caller owns the pool (sched_pool_ptr; destroying it
// cancels what is queued and joins the workers after the running jobs).
// A job's callables are moved into the pool and destroyed after they ran.
// Every function is safe to call from any thread, jobs included, except
// that a job must not destroy its own pool or wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sched_config {
  int workers = 1;           // transfers at once (--parallel)
  int per_host = 4;          // transfers at once to one host (--host-connections)
  double wait = 0;           // seconds between two starts on one host (--wait)
  bool random_wait = false;  // --random-wait
  // The quota gate, asked before every start under the pool's lock (so it
  // must not call the pool); empty: always.
  std::function<bool()> may_start{};
};

struct sched_job {
  std::string host;              // the key of slots and spacing, e.g. "host:port"
  std::function<void()> run{};   // the transfer, on a worker thread
  std::function<void()> cancel{};  // instead of run, when the job will never
                                 // start (quota, stop, pool destroyed); may be empty
};

struct sched_counts {
  uint64_t queued = 0;     // submitted, not yet started
  uint64_t running = 0;
  uint64_t done = 0;       // run to their end
  uint64_t cancelled = 0;
};

struct sched_pool;
struct sched_pool_deleter {
  void operator()(sched_pool *p) const;
};
using sched_pool_ptr = std::unique_ptr<sched_pool, sched_pool_deleter>;

sched_pool_ptr sched_create(const sched_config &cfg);
// Queues JOB; when the pool no longer starts jobs, JOB is cancelled at once.
void sched_submit(sched_pool *pool, sched_job job);
// Blocks until nothing is queued or running.
void sched_wait(sched_pool *pool);
// The same for at most SECONDS; true when the pool is idle.
bool sched_wait_for(sched_pool *pool, double seconds);
sched_counts sched_counts_of(sched_pool *pool);
// The pool's own stop: nothing queued starts (the jobs are cancelled).
void sched_halt(sched_pool *pool);
// True once the pool has stopped starting jobs (quota, halt or stop flag).
bool sched_halted(sched_pool *pool);

// The process-wide stop flag: set by Ctrl-C or SIGTERM; every pool stops
// starting jobs, and running transfers see it through sched_stop_requested.
// sched_request_stop only stores to a lock-free atomic; pools notice it
// within a fraction of a second.
void sched_request_stop();
bool sched_stop_requested();
// Clears the flag, for a later run in the same process (tests).
void sched_reset_stop();

// The spacing before the next start on a host with WAIT and RANDOM_WAIT,
// given a uniform draw U in [0, 1).
double sched_spacing(double wait, bool random_wait, double u);
