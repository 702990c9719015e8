// Elapsed-time timers for every rate and duration of the program.  A timer
// reads the monotonic clock when the platform has one (the real-time clock
// otherwise) and never reports a smaller value than it reported before, even
// if the clock steps backwards.  A ptimer is a plain value; ptimer_new hands
// out an owned, already started one.
#pragma once

#include <ctime>
#include <memory>

struct ptimer {
  struct timespec start = {0, 0}; // instant of the last (re)start
  double elapsed_last = 0;        // value of the last measurement
  double elapsed_pre_start = 0;   // time accumulated before the last restart
};

// A new timer, started now.
std::unique_ptr<ptimer> ptimer_new();
// Release a timer made by ptimer_new; the pointer becomes null.
void ptimer_destroy(std::unique_ptr<ptimer> &timer);
// Restart: elapsed time counts from now, both stored values become 0.
void ptimer_reset(ptimer &timer);
// Seconds since the last reset; never less than the previous measurement.
double ptimer_measure(ptimer &timer);
// The value of the last measurement, without reading the clock.
double ptimer_read(const ptimer &timer);
// Resolution of the chosen clock in seconds.
double ptimer_resolution();
