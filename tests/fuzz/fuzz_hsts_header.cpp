// Strict-Transport-Security values.  An accepted value must mean what its
// plain spelling means, and repeating its max-age must make it refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hsts/hsts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto policy = hsts_parse_header(text);
  if (!policy) return 0;
  std::string plain = "max-age=" + std::to_string(policy->max_age);
  if (policy->include_subdomains) plain += "; includeSubDomains";
  auto again = hsts_parse_header(plain);
  if (!again || again->max_age != policy->max_age ||
      again->include_subdomains != policy->include_subdomains)
    abort();
  if (hsts_parse_header(std::string(text) + "; max-age=1")) abort();
  return 0;
}
