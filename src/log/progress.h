// Progress gauges shown while a body is read: the dot gauge (rows of dots
// with percentage, rate and estimate; suits log files) and the bar gauge (one
// terminal line redrawn in place).  The driver picks the kind once with
// set_progress_implementation; the body reader creates one gauge per body,
// feeds it and finishes it.  progress_finish releases the gauge; dropping a
// gauge without finishing it releases it silently.
#pragma once

#include <memory>
#include <string>

#include "core/common.h"

// One gauge of either kind; only this module looks inside.
struct progress_gauge {
  virtual ~progress_gauge() = default;
};

// True when the name before the first ':' is a prefix of "dot" or "bar".
bool valid_progress_implementation_p(const char *name);
// Choose the gauge kind from "dot[:style]" or "bar[:force][:noscroll]";
// null means "bar".  The bar falls back to dots when output is not a
// terminal (unless forced).
void set_progress_implementation(const char *name);
// Output was moved to a log file by a signal: the next gauge is a dot gauge
// unless the bar was forced.  Safe to call from a signal handler.
void progress_schedule_redirect();

// A gauge for a body named f_download of which `initial` bytes are already
// there and `total` are expected in all (0 or less when unknown).
std::unique_ptr<progress_gauge> progress_create(const char *f_download,
                                                wgint initial, wgint total);
// Whether the current kind redraws in place (the body reader then refreshes
// it even while no data arrives).
bool progress_interactive_p();
// `howmuch` more bytes arrived; `dltime` is the elapsed time of the body.
void progress_update(progress_gauge *gauge, wgint howmuch, double dltime);
// The body is complete (or abandoned): draw the last state, release.
void progress_finish(std::unique_ptr<progress_gauge> gauge, double dltime);

// SIGWINCH handler: the bar re-reads the terminal width at its next draw.
void progress_handle_sigwinch(int sig);

// Short duration text ("59s", "59m 59s", "2d 7h", "104d"); the separator is
// empty when condensed.
std::string eta_to_human_short(int secs, bool condensed);
