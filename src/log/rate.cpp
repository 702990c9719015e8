// Transfer-rate arithmetic and text.
#include "log/rate.h"

#include <cstdio>

#include "core/options.h"
#include "log/ptimer.h"
#include "util/numbers.h"

// The cut-offs sit where rounding would add a digit: 9.995 with two decimals would print as 10.00,
// so it is shown as 10.0, and 99.95 likewise becomes 100.
int rate_precision(double rate) { return rate >= 99.95 ? 0 : rate >= 9.995 ? 1 : 2; }

double calc_rate(wgint bytes, double secs, int *units) {
  // A clock step or a resumed count can make either negative for a moment.
  if (secs < 0) secs = 0;
  if (bytes < 0) bytes = 0;
  const double base = opt.reportspeed ? 1000.0 : 1024.0;
  if (secs == 0) secs = ptimer_resolution() / 2.0;
  double rate = static_cast<double>(convert_to_bits(bytes)) / secs;
  int u;
  // With a base of 1024 a rate of 1536 gives unit 1 and 1.5. Unit 3 is the last, so a larger rate
  // keeps growing there instead of running past the name tables in retr_rate.
  if (rate < base)
    u = 0;
  else if (rate < base * base)
    u = 1, rate /= base;
  else if (rate < base * base * base)
    u = 2, rate /= base * base;
  else
    u = 3, rate /= base * base * base;
  if (units) *units = u;
  return rate;
}

std::string retr_rate(wgint bytes, double secs) {
  char res[20];
  static const char *const byte_units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  static const char *const bit_units[] = {"b/s", "Kb/s", "Mb/s", "Gb/s"};
  int units;
  double rate = calc_rate(bytes, secs, &units);
  snprintf(res, sizeof res, "%.*f %s", rate_precision(rate), rate,
           (opt.reportspeed ? bit_units : byte_units)[units]);
  return res;
}
