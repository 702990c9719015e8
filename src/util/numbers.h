// Formatting of numbers, sizes and short decimals, and random numbers.
//
// Every text comes back as the caller's own string, so any number of them
// can appear in one message and several transfers may format at once.  The
// locale's grouping is read once, on first use, and only read after that;
// the random generator is one per process and takes its own lock.
#pragma once

#include <string>

#include "core/common.h"

// Decimal text with the locale's digit grouping ("1,234,567"); when the
// locale has no thousands separator, "," (or "." where the decimal point is
// ",") every three digits.  The locale is read on first use.
std::string with_thousand_seps(wgint n);

// Short size text: 1023, 1.5K, 10K, 1.0M ... E.  Values below `accuracy`
// get `decimals` fraction digits.  Every caller uses (n, 10, 1).
std::string human_readable(wgint n, int accuracy, int decimals);

// Writes the decimal text of n (with "-" when negative) into buffer, which
// must hold 21 characters plus the terminator; returns a pointer to the
// terminating zero.
char *number_to_string(char *buffer, wgint n);
// Characters number_to_string needs for n (a minus sign counts).
int numdigit(wgint n);
// The text number_to_string writes, as a string.
std::string number_to_static_string(wgint n);

// bytes * 8 when rates are reported in bits (opt.reportspeed).
wgint convert_to_bits(wgint bytes);

// Short text of a double: "%.0f" from 9.95, "%.1f" from 0.95, one
// significant digit from 0.001, "%.3f" from 0.0005, "0" below.
std::string print_decimal(double x);

// 0 .. max-1, and [0, 1).  Seeded once from the time and the process id.
int random_number(int max);
double random_float();
