// Cookie files: any bytes loaded, the jar asked for headers, saved, loaded
// again and saved again -- the two saved files must hold the same cookies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/options.h"
#include "http/cookies.h"
#include "fuzz_support.h"

namespace {
std::string in_path, out1, out2;

// Reads a saved jar back as its sorted cookie lines, so two files compare equal whatever order
// their cookies were written in. Duplicates are kept, so a cookie written twice still counts as a
// difference.
std::vector<std::string> cookie_lines(const std::string &name) {
  std::vector<std::string> out;
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) abort();
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&buf, &cap, fp)) != -1) {
    // Built from the length, not as a C string, so a NUL byte inside a line does not cut it short.
    std::string line(buf, static_cast<size_t>(len));
    if (line != "\n" && line[0] != '#') out.push_back(line);
  }
  free(buf);
  fclose(fp);
  std::sort(out.begin(), out.end());
  return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  in_path = fuzz::scratch_file("fuzz_cookie_in");
  out1 = fuzz::scratch_file("fuzz_cookie_out1");
  out2 = fuzz::scratch_file("fuzz_cookie_out2");
  // Registered after the path strings are constructed, so at exit it runs before their
  // destructors.
  atexit([] {
    unlink(in_path.c_str());
    unlink(out1.c_str());
    unlink(out2.c_str());
  });
  opt.keepsessioncookies = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = fopen(in_path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);

  auto jar = cookie_jar_new();
  cookie_jar_load(jar.get(), in_path.c_str());
  for (const char *host : {"a", "a.b", "x.a.b", "127.0.0.1", ""}) {
    auto v = cookie_header(jar.get(), host, 80, "", false);
    // A line break in the value would end the header line early and start another one.
    if (v && v->find_first_of("\r\n") != std::string::npos) abort();
  }
  if (!cookie_jar_save(jar.get(), out1.c_str())) abort();
  auto again = cookie_jar_new();
  // Loads the first save, not the raw input, which may hold lines the loader does not keep.
  cookie_jar_load(again.get(), out1.c_str());
  if (!cookie_jar_save(again.get(), out2.c_str())) abort();
  if (cookie_lines(out1) != cookie_lines(out2)) abort();
  cookie_jar_delete(jar);
  cookie_jar_delete(again);
  return 0;
}
