// Elapsed-time timers on the monotonic clock.
#include "log/ptimer.h"

#include <cerrno>
#include <cstring>

#include "log/log.h"

namespace {
struct clock_choice {
  clockid_t clock = CLOCK_REALTIME;
  double resolution = 0.001;
};

// Pick the first clock whose resolution can be queried; the monotonic one
// is preferred because wall-clock steps must not distort rates.  Chosen once
// for the process (the first caller waits for it) and only read after.
clock_choice pick_clock() {
  const clockid_t candidates[] = {CLOCK_MONOTONIC, CLOCK_REALTIME};
  for (clockid_t c : candidates) {
    struct timespec r;
    if (clock_getres(c, &r) == 0) {
      clock_choice chosen{c, r.tv_sec + r.tv_nsec / 1e9};
      if (chosen.resolution == 0) chosen.resolution = 0.001;
      return chosen;
    }
  }
  logprintf(log_notquiet, _("Cannot get REALTIME clock frequency: %s\n"),
            strerror(errno));
  return {};
}

const clock_choice &chosen() {
  static const clock_choice choice = pick_clock();
  return choice;
}

void read_clock(struct timespec *now) { clock_gettime(chosen().clock, now); }

double seconds_between(const struct timespec &from, const struct timespec &to) {
  return (double)(to.tv_sec - from.tv_sec) + (to.tv_nsec - from.tv_nsec) / 1e9;
}
} // namespace

std::unique_ptr<ptimer> ptimer_new() {
  auto t = std::make_unique<ptimer>();
  ptimer_reset(*t);
  return t;
}

void ptimer_destroy(std::unique_ptr<ptimer> &timer) { timer.reset(); }

void ptimer_reset(ptimer &timer) {
  read_clock(&timer.start);
  timer.elapsed_last = 0;
  timer.elapsed_pre_start = 0;
}

double ptimer_measure(ptimer &timer) {
  struct timespec now;
  read_clock(&now);
  double elapsed = timer.elapsed_pre_start + seconds_between(timer.start, now);
  if (elapsed < timer.elapsed_last) {
    // The clock went backwards: restart from now and carry on from the last
    // value, so callers never see time decrease.
    timer.start = now;
    timer.elapsed_pre_start = timer.elapsed_last;
    elapsed = timer.elapsed_last;
  }
  timer.elapsed_last = elapsed;
  return elapsed;
}

double ptimer_read(const ptimer &timer) { return timer.elapsed_last; }

double ptimer_resolution() {
  return chosen().resolution;
}
