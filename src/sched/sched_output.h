// The output of many transfers at once.  A transfer's log text is gathered
// while it runs and written here whole when it ends, so no two transfers'
// lines are ever mixed (like make --output-sync).  On a terminal one status
// line (files done and queued, bytes, rate, transfers active) stays below
// the text and is redrawn in place: a block first blanks it, then the line
// comes back under the block.
//
// Ownership: the caller owns the sched_output and the stream, which must
// outlive it; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

struct sched_status {
  uint64_t done = 0;     // files ended, well or not
  uint64_t queued = 0;   // waiting to start
  uint64_t active = 0;   // transfers running
  int64_t bytes = 0;     // received so far, all transfers together
  double seconds = 0;    // since the run began
};

// The status line, at most WIDTH columns: "12 done, 40 queued, 1.5M,
// 310K/s, 8 active".
std::string sched_status_line(const sched_status &s, int width);

struct sched_output {
  std::mutex lock;
  FILE *stream = nullptr;
  bool status_line = false;  // a terminal: keep the status line
  int width = 80;
  size_t shown = 0;          // columns of the status line now on screen
  std::string last;          // its text, to redraw after a block
  // Where blocks go instead of the stream (the log); may be empty.
  std::function<void(const std::string &)> write{};
};

void sched_output_init(sched_output *out, FILE *stream, bool status_line, int width);
// Writes TEXT at once, above the status line.
void sched_output_block(sched_output *out, std::string_view text);
// Redraws the status line (nothing without one).
void sched_output_status(sched_output *out, const sched_status &s);
// Blanks the status line for good, before the run's summary.
void sched_output_finish(sched_output *out);
