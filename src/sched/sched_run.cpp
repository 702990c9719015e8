// The run's pool.  A transfer is wrapped so that its messages are gathered
// on its worker thread and handed to the shared output when it ends; the
// thread that waits redraws the status line a few times a second.
#include "sched/sched_run.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "retr/retr.h"
#include "sched/sched.h"
#include "sched/sched_output.h"
#include "url/url.h"
#include "util/utils.h"
#include "warc/warc.h"

namespace {

struct run_state {
  sched_pool_ptr pool;
  sched_output output;
  std::chrono::steady_clock::time_point began;
};

// Set once by start-up before any transfer, cleared once at the end.
run_state *the_run = nullptr;

// The quota and a failed archive end the run's starts as they end a
// one-at-a-time run's loop.
bool run_may_start() {
  if (opt.quota && total_downloaded_bytes > opt.quota) return false;
  if (opt.warcfile && !warc_write_ok_p()) return false;
  return true;
}

// Slots and spacing belong to the host a connection is made to.
std::string host_key(const url *u) {
  if (!u) return std::string();
  if (std::optional<std::string> proxy = getproxy(u)) return "proxy " + *proxy;
  return std::to_string(u->scheme) + " " + u->host + ":" + std::to_string(u->port);
}

// A status line only where the user watches the messages go by.
bool status_line_wanted() {
  return !opt.quiet && opt.showprogress && get_log_fp() == stderr && isatty(fileno(stderr));
}

void run_status(run_state *r) {
  if (!r->output.status_line) return;
  sched_counts n = sched_counts_of(r->pool.get());
  double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - r->began).count();
  sched_output_status(&r->output, {.done = n.done,
                                   .queued = n.queued,
                                   .active = n.running,
                                   .bytes = (int64_t)total_downloaded_bytes,
                                   .seconds = secs});
}

}  // namespace

bool sched_run_active() { return the_run != nullptr; }

void sched_run_begin() {
  if (opt.parallel <= 1 || the_run) return;
  auto *r = new run_state;
  r->began = std::chrono::steady_clock::now();
  sched_output_init(&r->output, stderr, status_line_wanted(), determine_screen_width());
  r->output.write = [](const std::string &text) { log_write_block(text); };
  r->pool = sched_create({.workers = opt.parallel,
                          .per_host = opt.hostconnections,
                          .wait = opt.wait,
                          .random_wait = opt.randomwait,
                          .may_start = run_may_start});
  the_run = r;
}

void sched_run_transfer(const url *u, std::function<void()> fn, std::function<void()> cancel) {
  run_state *r = the_run;
  sched_job job;
  job.host = host_key(u);
  job.run = [r, fn = std::move(fn)] {
    std::string gathered;
    log_gather(&gathered);
    fn();
    log_gather(nullptr);
    sched_output_block(&r->output, gathered);
  };
  job.cancel = std::move(cancel);
  sched_submit(r->pool.get(), std::move(job));
}

bool sched_run_wait() {
  run_state *r = the_run;
  if (!r) return true;
  for (;;) {
    if (sched_stop_requested()) return false;
    run_status(r);
    if (sched_wait_for(r->pool.get(), 0.2)) break;
  }
  run_status(r);
  return !sched_stop_requested();
}

void sched_run_end() {
  run_state *r = the_run;
  if (!r) return;
  sched_run_wait();
  sched_output_finish(&r->output);
  the_run = nullptr;
  delete r;
}

void sched_run_request_stop() { sched_request_stop(); }
