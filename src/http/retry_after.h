// The Retry-After header of a 429 or 503 answer (or a redirection): how
// long the server asks the client to wait before the next request.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// Seconds to wait from NOW for a Retry-After VALUE: delay-seconds (digits
// only, saturating) or an HTTP date, a date already past giving 0.
// Nullopt for anything else (a sign, a fraction, units, an empty value),
// which the caller treats as if the header were absent.
std::optional<int64_t> retry_after_parse(std::string_view value, time_t now);
