// HTTP dates in the four accepted forms and anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  http_atotm(text);
  std::string s(text);
  check_end(s.c_str());
  return 0;
}
