// Content-Range values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  wgint first = -5, last = -5, total = -5;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (parse_content_range(text, &first, &last, &total)) {
    // Positions are never negative; only an unknown total is.
    if (first < 0 || last < 0 || total < -1) abort();
  }
  return 0;
}
