// The redis:// URL of a shared crawl state, and the field lists its values
// are stored as.  Invariants: a parsed target has a host, a port in range
// and no control byte in what it decoded; the URL as shown parses back to
// the same target with "*password*" where a password was, so a password
// never reaches a message; a field list that decodes encodes back to the
// very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawl/crawl_redis.h"

namespace {

bool clean(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void check_url(const std::string &text) {
  crawl_redis_target t;
  std::string error;
  if (!crawl_redis_parse(text, &t, &error)) {
    if (error.empty()) abort();
    return;
  }
  if (t.host.empty() || t.port < 1 || t.port > 65535 || t.name.empty()) abort();
  if (!clean(t.name) || (t.user && !clean(*t.user)) || (t.password && !clean(*t.password))) abort();
  if (t.password && t.password->empty()) abort();
  if (!(t.lease_seconds >= 0.1 && t.lease_seconds <= 86400)) abort();

  std::string shown = crawl_redis_display(t);
  crawl_redis_target back;
  if (!crawl_redis_parse(shown, &back, &error)) abort();
  if (back.host != t.host || back.port != t.port || back.user != t.user || back.name != t.name) abort();
  if (t.password ? back.password != std::string("*password*") : back.password.has_value()) abort();
}

void check_fields(const std::string &text) {
  std::vector<std::optional<std::string>> fields;
  if (!crawl_redis_fields_decode(text, &fields)) return;
  if (crawl_redis_fields_encode(fields) != text) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  check_url(text);
  check_url("redis://" + text);
  check_fields(text);
  return 0;
}
