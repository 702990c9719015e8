// HTTP dates in the four accepted forms and anything else.  Invariant: a
// date that parses, written out again in each form, parses to the same
// second.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace {

const char *const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void check_round_trip(time_t when) {
  struct tm t;
  if (!gmtime_r(&when, &t)) return;
  long year = 1900L + t.tm_year;
  if (year < 0 || year > 9999) return;  // no form writes such a year in four digits
  char forms[4][96];
  int day = t.tm_mday, hour = t.tm_hour, min = t.tm_min, sec = t.tm_sec;
  const char *month = months[t.tm_mon];
  std::string full = days[t.tm_wday], abbr = full.substr(0, 3);
  snprintf(forms[0], sizeof forms[0], "%s, %02d %s %04ld %02d:%02d:%02d GMT", abbr.c_str(), day,
           month, year, hour, min, sec);
  snprintf(forms[1], sizeof forms[1], "%s %s %2d %02d:%02d:%02d %04ld", abbr.c_str(), month, day,
           hour, min, sec, year);
  snprintf(forms[2], sizeof forms[2], "%s, %02d-%s-%04ld %02d:%02d:%02d GMT", abbr.c_str(), day,
           month, year, hour, min, sec);
  // Two-digit years stand for 1969 to 2068.
  bool short_year = year >= 1969 && year <= 2068;
  snprintf(forms[3], sizeof forms[3], "%s, %02d-%s-%02ld %02d:%02d:%02d GMT", full.c_str(), day,
           month, year % 100, hour, min, sec);
  for (int i = 0; i < (short_year ? 4 : 3); ++i)
    if (http_atotm(forms[i]) != when) {
      fprintf(stdout, "%s does not read back as %lld\n", forms[i], static_cast<long long>(when));
      abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  time_t when = http_atotm(text);
  if (when != -1) check_round_trip(when);
  std::string s(text);
  check_end(s.c_str());
  return 0;
}
