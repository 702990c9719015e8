// Transfer rates as every message shows them: the arithmetic shared by the
// progress gauges, the "saved" lines and the run's summary, in bytes or
// (--report-speed=bits) bits per second, scaled by 1024 or 1000.
#pragma once

#include <string>

#include "core/common.h"

// Rate of BYTES in SECS, in units 0..3 (B, KB, MB, GB per second, or bits
// with opt.reportspeed) returned through UNITS (may be null).  A zero
// interval counts as half a clock tick, so that a burst read within one tick
// still has a finite rate; negative inputs count as zero.
double calc_rate(wgint bytes, double secs, int *units);
// Digits after the point for a rate: 2 below 10, 1 below 100, else 0.
int rate_precision(double rate);
// "2.00 KB/s" and the like.
std::string retr_rate(wgint bytes, double secs);
