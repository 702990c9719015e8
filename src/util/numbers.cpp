// Number, size and decimal formatting; random numbers.
#include "util/numbers.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "core/options.h"

namespace {

struct grouping_info {
  char sep[16];  // thousands separator (a few bytes in some UTF-8 locales)
  char rule[16]; // group sizes, localeconv style
};

const grouping_info &get_grouping() {
  static grouping_info info = [] {
    grouping_info g{};
    const struct lconv *lc = localeconv();
    if (lc && lc->thousands_sep && *lc->thousands_sep && strlen(lc->thousands_sep) < sizeof g.sep) {
      snprintf(g.sep, sizeof g.sep, "%s", lc->thousands_sep);
      snprintf(g.rule, sizeof g.rule, "%s", lc->grouping && *lc->grouping ? lc->grouping : "\3");
    } else {
      bool comma_point = lc && lc->decimal_point && strcmp(lc->decimal_point, ",") == 0;
      g.sep[0] = comma_point ? '.' : ',';
      g.rule[0] = 3;
    }
    return g;
  }();
  return info;
}

// Magnitude of n without overflow for the most negative value.
inline uint64_t magnitude(wgint n) {
  return n < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// One generator for the process, seeded on first use; drand48 keeps its
// state in the C library, so every draw holds this lock.
std::mutex random_lock;

double draw_random() {
  std::lock_guard<std::mutex> hold(random_lock);
  static bool seeded = false;
  if (!seeded) {
    srand48(static_cast<long>(time(nullptr)) ^ static_cast<long>(getpid()));
    seeded = true;
  }
  return drand48();
}

} // namespace

std::string with_thousand_seps(wgint n) {
  char outbuf[48];
  const grouping_info &g = get_grouping();
  char *p = outbuf + sizeof outbuf;
  *--p = '\0';
  uint64_t m = magnitude(n);
  size_t rule_pos = 0, rule_len = strlen(g.rule), sep_len = strlen(g.sep);
  int group = static_cast<unsigned char>(g.rule[0]);
  int in_group = 0;
  // Built from the right: a separator goes in after each full group when
  // more digits follow.  The rule's last size repeats; CHAR_MAX ends grouping.
  for (;;) {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
    if (m == 0) break;
    if (group > 0 && group != CHAR_MAX && ++in_group == group) {
      for (size_t i = sep_len; i > 0 && p > outbuf + 1; --i) *--p = g.sep[i - 1];
      in_group = 0;
      if (rule_pos + 1 < rule_len) {
        int next = static_cast<unsigned char>(g.rule[++rule_pos]);
        if (next != 0) group = next;
      }
    }
    if (p <= outbuf + 1) break;
  }
  if (n < 0 && p > outbuf) *--p = '-';
  return p;
}

std::string human_readable(wgint n, int accuracy, int decimals) {
  // Room for any wgint, though sizes never come close.
  char buf[24];
  static const char powers[] = {'K', 'M', 'G', 'T', 'P', 'E'};
  if (n < 1024) {
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
    return buf;
  }
  for (size_t i = 0; i < sizeof powers; ++i) {
    if (n / 1024 < 1024 || i == sizeof powers - 1) {
      double val = static_cast<double>(n) / 1024.0;
      snprintf(buf, sizeof buf, "%.*f%c", val < accuracy ? decimals : 0, val, powers[i]);
      return buf;
    }
    n /= 1024;
  }
  return {}; // not reached
}

char *number_to_string(char *buffer, wgint n) {
  char tmp[24];
  char *t = tmp + sizeof tmp;
  uint64_t m = magnitude(n);
  do {
    *--t = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  char *p = buffer;
  if (n < 0) *p++ = '-';
  size_t len = static_cast<size_t>(tmp + sizeof tmp - t);
  memcpy(p, t, len);
  p += len;
  *p = '\0';
  return p;
}

int numdigit(wgint n) {
  int count = n < 0 ? 2 : 1;
  uint64_t m = magnitude(n);
  while (m >= 10) {
    m /= 10;
    ++count;
  }
  return count;
}

std::string number_to_static_string(wgint n) {
  char buf[24];
  number_to_string(buf, n);
  return buf;
}

wgint convert_to_bits(wgint bytes) { return opt.reportspeed ? bytes * 8 : bytes; }

std::string print_decimal(double x) {
  char buf[32];
  double a = std::fabs(x);
  if (a >= 9.95)
    snprintf(buf, sizeof buf, "%.0f", x);
  else if (a >= 0.95)
    snprintf(buf, sizeof buf, "%.1f", x);
  else if (a >= 0.001)
    snprintf(buf, sizeof buf, "%.1g", x);
  else if (a >= 0.0005)
    snprintf(buf, sizeof buf, "%.3f", x);
  else
    snprintf(buf, sizeof buf, "0");
  return buf;
}

int random_number(int max) {
  double x = draw_random();
  if (max <= 0) return 0;
  int r = static_cast<int>(static_cast<double>(max) * x);
  return r < max ? r : max - 1;
}

double random_float() { return draw_random(); }
