// The status line parser over arbitrary heads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_message.h"

// The text, NUL bytes and all, is one head.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto resp = resp_new(std::string(reinterpret_cast<const char *>(data), size));
  std::string message;
  int status = resp_status(resp.get(), &message);
  if (status != -1 && (status < 0 || status > 999)) abort();
  // Only a response without lines may yield a message longer than its whole input.
  if (status != -1 && message.size() > size && !resp->lines.empty()) abort();
  return 0;
}
