// Local-time formatting and sleeping.
#include "util/timeutil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string fmttime(time_t when, const char *format) {
  char output[32];
  struct tm tmbuf;
  struct tm *tm = localtime_r(&when, &tmbuf);
  if (!tm) {
    fprintf(stderr, "fmttime: cannot convert time %lld\n", static_cast<long long>(when));
    abort();
  }
  // strftime returns 0 both for "did not fit" and for an empty result; an
  // empty format is the only way to get the latter.
  if (!strftime(output, sizeof output, format, tm) && *format) {
    fprintf(stderr, "fmttime: cannot format time %lld\n", static_cast<long long>(when));
    abort();
  }
  return output;
}

std::string time_str(time_t when) { return fmttime(when, "%H:%M:%S"); }

std::string datetime_str(time_t when) { return fmttime(when, "%Y-%m-%d %H:%M:%S"); }

void xsleep(double seconds) {
  if (!(seconds > 0)) return;
  if (seconds > 1e9) seconds = 1e9; // keeps the conversion defined for absurd waits
  struct timespec sleep, remaining;
  double whole = std::floor(seconds);
  sleep.tv_sec = static_cast<time_t>(whole);
  sleep.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  if (sleep.tv_nsec >= 1000000000L) sleep.tv_nsec = 999999999L;
  while (nanosleep(&sleep, &remaining) < 0 && errno == EINTR) sleep = remaining;
}
