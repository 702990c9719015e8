// Base64 decoding of arbitrary text never writes past its documented bound,
// and whatever decodes re-encodes to text that decodes to the same bytes;
// encoding then decoding any bytes gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);

  // Exactly the documented room, on the heap so ASan sees any overrun.
  std::vector<char> out(3 * (size / 4) + 3);
  long n = base64_decode(text, out.data());
  if (n < -1 || n > static_cast<long>(out.size())) abort();
  if (n >= 0) {
    std::string bytes(out.data(), static_cast<size_t>(n));
    std::string again;
    if (!base64_decode(base64_encode(bytes), again) || again != bytes) abort();
  }

  std::string coded = base64_encode(text);
  if (coded.size() != BASE64_LENGTH(size)) abort();
  std::string back;
  if (!base64_decode(coded, back) || back != text) abort();
  return 0;
}
