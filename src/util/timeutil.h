// Local-time formatting and sleeping.
// fmttime, time_str and datetime_str share one static 32-byte buffer that
// the next call overwrites.
#pragma once

#include <ctime>

// `when` as local time through strftime; aborts (an internal error) when the
// time cannot be converted or the text does not fit.
const char *fmttime(time_t when, const char *format);
// "%H:%M:%S" and "%Y-%m-%d %H:%M:%S".
const char *time_str(time_t when);
const char *datetime_str(time_t when);

// Sleeps for a fractional number of seconds, resuming after signals.
void xsleep(double seconds);
