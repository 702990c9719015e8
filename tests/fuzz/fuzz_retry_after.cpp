// Retry-After values: never a negative wait, and a plain number means
// itself whatever the clock says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto a = retry_after_parse(text, 0);
  auto b = retry_after_parse(text, 2000000000);
  if ((a && *a < 0) || (b && *b < 0) || a.has_value() != b.has_value()) abort();
  if (a && !text.empty() && text.find_first_not_of("0123456789 \t") == std::string_view::npos && *a != *b)
    abort();
  return 0;
}
