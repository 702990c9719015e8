// Formatting of numbers, sizes and short decimals, and random numbers.
//
// The functions returning const char * write into static buffers that later
// calls overwrite: with_thousand_seps, human_readable and print_decimal each
// have one buffer; number_to_static_string cycles through a ring of three,
// so up to three of its results can appear in one message.
#pragma once

#include "core/common.h"

// Decimal text with the locale's digit grouping ("1,234,567"); when the
// locale has no thousands separator, "," (or "." where the decimal point is
// ",") every three digits.  The locale is read on first use.
const char *with_thousand_seps(wgint n);

// Short size text: 1023, 1.5K, 10K, 1.0M ... E.  Values below `accuracy`
// get `decimals` fraction digits.  Every caller uses (n, 10, 1).
const char *human_readable(wgint n, int accuracy, int decimals);

// Writes the decimal text of n (with "-" when negative) into buffer, which
// must hold 21 characters plus the terminator; returns a pointer to the
// terminating zero.
char *number_to_string(char *buffer, wgint n);
// Characters number_to_string needs for n (a minus sign counts).
int numdigit(wgint n);
// number_to_string into the next buffer of the three-buffer ring.
const char *number_to_static_string(wgint n);

// bytes * 8 when rates are reported in bits (opt.reportspeed).
wgint convert_to_bits(wgint bytes);

// Short text of a double: "%.0f" from 9.95, "%.1f" from 0.95, one
// significant digit from 0.001, "%.3f" from 0.0005, "0" below.
const char *print_decimal(double x);

// 0 .. max-1, and [0, 1).  Seeded once from the time and the process id.
int random_number(int max);
double random_float();
