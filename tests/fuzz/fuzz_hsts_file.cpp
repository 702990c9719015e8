// HSTS files: any bytes loaded, the store asked about a few hosts, saved,
// loaded into a fresh store and saved again.  The second store must hold
// the same entries and the two saved files must be the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hsts/hsts.h"
#include "fuzz_support.h"

namespace {
std::string in_path, out1, out2;
constexpr time_t now = 1700000000;

std::string slurp(const std::string &name) {
  std::string out;
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) abort();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

bool same(const hsts_entry &a, const hsts_entry &b) {
  return a.host == b.host && a.expires == b.expires &&
         a.include_subdomains == b.include_subdomains && a.received == b.received;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  in_path = fuzz::scratch_file("fuzz_hsts_in");
  out1 = fuzz::scratch_file("fuzz_hsts_out1");
  out2 = fuzz::scratch_file("fuzz_hsts_out2");
  atexit([] {
    unlink(in_path.c_str());
    unlink(out1.c_str());
    unlink(out2.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = fopen(in_path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);

  auto store = hsts_store_new(64);
  hsts_load_result r = hsts_store_load(store.get(), in_path, now);
  if (!r.ok || r.warnings.size() > hsts_max_warnings || r.skipped < r.warnings.size()) abort();
  for (const char *host : {"a", "a.b", "x.a.b", "127.0.0.1", "", "."})
    hsts_store_match(store.get(), host, now);

  // Each save merges with the file it replaces: start from none.
  unlink(out1.c_str());
  unlink(out2.c_str());
  int err = 0;
  if (!hsts_store_save(store.get(), out1, now, &err)) abort();
  auto again = hsts_store_new(64);
  r = hsts_store_load(again.get(), out1, now);
  if (!r.ok || !r.warnings.empty()) abort();
  auto a = hsts_store_entries(store.get(), now), b = hsts_store_entries(again.get(), now);
  if (a.size() != b.size() || a.size() > 64) abort();
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) abort();
  if (!hsts_store_save(again.get(), out2, now, &err)) abort();
  if (slurp(out1) != slurp(out2)) abort();
  return 0;
}
