// Local-time formatting and sleeping.  The texts are the caller's own
// strings (at most 31 characters).
#pragma once

#include <ctime>
#include <string>

// `when` as local time through strftime; aborts (an internal error) when the
// time cannot be converted or the text does not fit.
std::string fmttime(time_t when, const char *format);
// "%H:%M:%S" and "%Y-%m-%d %H:%M:%S".
std::string time_str(time_t when);
std::string datetime_str(time_t when);

// Sleeps for a fractional number of seconds, resuming after signals.
void xsleep(double seconds);
