// Number, size and decimal formatting of arbitrary values: the texts stay
// inside their buffers, read back as the number they show, and agree with
// each other.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  int64_t n;
  memcpy(&n, data, sizeof n);

  char buf[22];
  char *end = number_to_string(buf, n);
  size_t len = strlen(buf);
  if (end != buf + len || static_cast<int>(len) != numdigit(n)) abort();
  if (strtoll(buf, nullptr, 10) != n) abort();

  if (number_to_static_string(n) != buf) abort();

  // Digit grouping in the C locale: removing the commas gives the plain text.
  std::string grouped = with_thousand_seps(n), plain;
  for (char c : grouped)
    if (c != ',') plain += c;
  if (plain != buf) abort();

  std::string h = human_readable(n, 10, 1);
  size_t hl = h.size();
  if (n < 1024) {
    if (h != buf) abort();
  } else if (hl < 2 || hl > 6 || !strchr("KMGTPE", h[hl - 1])) {
    abort();
  }

  if (size >= 16) {
    double x;
    memcpy(&x, data + 8, sizeof x);
    if (std::isfinite(x) && std::fabs(x) < 1e300) {
      std::string d = print_decimal(x);
      double back = strtod(d.c_str(), nullptr);
      // Rounded to at most one significant place below 9.95.
      if (std::fabs(x) < 9.95 && std::fabs(back - x) > 0.06) abort();
    }
  }
  return 0;
}
