// Retry-After: delay-seconds or an HTTP date, the dates read by the one
// date parser the messages use.
#include "http/retry_after.h"

#include <limits>

#include "http/http_message.h"
#include "util/strutil.h"

std::optional<int64_t> retry_after_parse(std::string_view value, time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // The first character picks the form: "120" is read as seconds, while "-5" goes to the date
  // parser.
  if (c_isdigit(static_cast<unsigned char>(value.front()))) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    int64_t secs = 0;
    for (char c : value) {
      if (!c_isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      int d = c - '0';
      // Tested before multiplying, so the signed value cannot overflow. Once at max it stays
      // there, yet the loop still rejects a later non-digit.
      secs = secs > (max - d) / 10 ? max : secs * 10 + d;
    }
    return secs;
  }
  time_t when = http_atotm(value);
  if (when == -1) return std::nullopt;
  // The -1 failure value is already excluded, so 0 here means a date reached or past.
  return when > now ? static_cast<int64_t>(when - now) : 0;
}
