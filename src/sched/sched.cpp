// The worker pool.  One lock guards the lanes (one per host: its queued
// jobs, how many run, when it may start again) and the counts; jobs run
// and are cancelled outside it, so they may submit more work.  Waiting
// threads wake at least every POLL to see the process-wide stop flag,
// which a signal handler sets without taking any lock.
#include "sched/sched.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using sched_clock = std::chrono::steady_clock;
constexpr auto POLL = std::chrono::milliseconds(100);

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

struct queued_job {
  uint64_t seq = 0;
  sched_job job;
};

struct host_lane {
  std::deque<queued_job> jobs;
  int running = 0;
  sched_clock::time_point next_start{};  // the epoch: a host's first start does not wait
};

}  // namespace

struct sched_pool {
  sched_config cfg;
  std::mutex lock;
  std::condition_variable work_cv;  // a job was queued or a slot freed
  std::condition_variable idle_cv;  // something finished or was cancelled
  std::unordered_map<std::string, host_lane> lanes;
  sched_counts counts;
  uint64_t cancelling = 0;  // taken out of the lanes, cancel not yet returned
  uint64_t next_seq = 0;
  bool halted = false;
  bool shutting_down = false;
  std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::thread> workers;
};

namespace {

using guard = std::unique_lock<std::mutex>;

// Takes every queued job out of the lanes and cancels them, in submission
// order, with the lock released; the caller holds LK on entry and exit.
void pool_cancel_queued(sched_pool *p, guard &lk) {
  std::vector<queued_job> out;
  for (auto &[host, lane] : p->lanes) {
    for (queued_job &q : lane.jobs) out.push_back(std::move(q));
    lane.jobs.clear();
  }
  if (out.empty()) return;
  std::sort(out.begin(), out.end(),
            [](const queued_job &a, const queued_job &b) { return a.seq < b.seq; });
  uint64_t n = out.size();
  p->counts.queued -= n;
  p->cancelling += n;
  lk.unlock();
  for (queued_job &q : out)
    if (q.job.cancel) q.job.cancel();
  out.clear();  // the callables die outside the lock too
  lk.lock();
  p->cancelling -= n;
  p->counts.cancelled += n;
  p->idle_cv.notify_all();
  p->work_cv.notify_all();
}

// Stops the pool when the stop flag or the quota gate says so; true when
// it is (or already was) halted.
bool pool_check_halt(sched_pool *p, guard &lk) {
  if (!p->halted && (stop_flag.load() || (p->cfg.may_start && !p->cfg.may_start())))
    p->halted = true;
  if (!p->halted) return false;
  pool_cancel_queued(p, lk);
  return true;
}

// The lane whose first job was submitted earliest among those that may
// start now; null when none may.  EARLIEST is lowered to the soonest time
// a lane with a free slot may start.
host_lane *pool_pick(sched_pool *p, sched_clock::time_point now,
                     sched_clock::time_point *earliest) {
  host_lane *best = nullptr;
  for (auto &[host, lane] : p->lanes) {
    if (lane.jobs.empty() || lane.running >= p->cfg.per_host) continue;
    if (lane.next_start > now) {
      *earliest = std::min(*earliest, lane.next_start);
      continue;
    }
    if (!best || lane.jobs.front().seq < best->jobs.front().seq) best = &lane;
  }
  return best;
}

double pool_draw(sched_pool *p) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(p->rng);
}

// Runs the first job of LANE; LK is held on entry and exit.
void pool_run_one(sched_pool *p, guard &lk, host_lane &lane, sched_clock::time_point now) {
  queued_job q = std::move(lane.jobs.front());
  lane.jobs.pop_front();
  --p->counts.queued;
  ++p->counts.running;
  ++lane.running;
  if (p->cfg.wait > 0) {
    double secs = sched_spacing(p->cfg.wait, p->cfg.random_wait, pool_draw(p));
    lane.next_start = now + std::chrono::duration_cast<sched_clock::duration>(
                                std::chrono::duration<double>(secs));
  }
  lk.unlock();
  q.job.run();
  q.job = sched_job{};
  lk.lock();
  --lane.running;
  --p->counts.running;
  ++p->counts.done;
  p->work_cv.notify_all();
  p->idle_cv.notify_all();
}

void pool_worker(sched_pool *p) {
  guard lk(p->lock);
  for (;;) {
    bool halted = pool_check_halt(p, lk);
    if (halted && p->shutting_down) return;
    auto now = sched_clock::now();
    auto earliest = now + POLL;
    host_lane *lane = halted ? nullptr : pool_pick(p, now, &earliest);
    if (lane) {
      pool_run_one(p, lk, *lane, now);
      continue;
    }
    p->work_cv.wait_until(lk, earliest);
  }
}

}  // namespace

void sched_pool_deleter::operator()(sched_pool *p) const {
  {
    guard lk(p->lock);
    p->shutting_down = true;
    p->halted = true;
    pool_check_halt(p, lk);
    p->work_cv.notify_all();
  }
  for (std::thread &t : p->workers) t.join();
  delete p;
}

sched_pool_ptr sched_create(const sched_config &cfg) {
  sched_pool_ptr p(new sched_pool);
  p->cfg = cfg;
  p->cfg.workers = std::max(1, cfg.workers);
  p->cfg.per_host = std::max(1, cfg.per_host);
  p->cfg.wait = std::max(0.0, cfg.wait);
  for (int i = 0; i < p->cfg.workers; ++i) p->workers.emplace_back(pool_worker, p.get());
  return p;
}

void sched_submit(sched_pool *p, sched_job job) {
  guard lk(p->lock);
  if (p->halted || stop_flag.load()) {
    ++p->counts.cancelled;
    lk.unlock();
    if (job.cancel) job.cancel();
    return;
  }
  host_lane &lane = p->lanes[job.host];
  lane.jobs.push_back(queued_job{p->next_seq++, std::move(job)});
  ++p->counts.queued;
  p->work_cv.notify_one();
}

void sched_wait(sched_pool *p) {
  guard lk(p->lock);
  for (;;) {
    pool_check_halt(p, lk);
    if (p->counts.queued == 0 && p->counts.running == 0 && p->cancelling == 0) return;
    p->idle_cv.wait_for(lk, POLL);
  }
}

bool sched_wait_for(sched_pool *p, double seconds) {
  auto until = sched_clock::now() + std::chrono::duration_cast<sched_clock::duration>(
                                        std::chrono::duration<double>(seconds));
  guard lk(p->lock);
  for (;;) {
    pool_check_halt(p, lk);
    if (p->counts.queued == 0 && p->counts.running == 0 && p->cancelling == 0) return true;
    auto now = sched_clock::now();
    if (now >= until) return false;
    p->idle_cv.wait_until(lk, std::min(until, now + POLL));
  }
}

sched_counts sched_counts_of(sched_pool *p) {
  guard lk(p->lock);
  return p->counts;
}

void sched_halt(sched_pool *p) {
  guard lk(p->lock);
  p->halted = true;
  pool_check_halt(p, lk);
}

bool sched_halted(sched_pool *p) {
  guard lk(p->lock);
  return p->halted || stop_flag.load();
}

void sched_request_stop() { stop_flag.store(true); }
bool sched_stop_requested() { return stop_flag.load(); }
void sched_reset_stop() { stop_flag.store(false); }

double sched_spacing(double wait, bool random_wait, double u) {
  if (wait <= 0) return 0;
  return random_wait ? (0.5 + u) * wait : wait;
}
