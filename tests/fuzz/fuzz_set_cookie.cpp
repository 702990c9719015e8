// Set-Cookie values: parsing, the domain and path checks, storing and the
// Cookie header built back.  Whatever arrives, no header value and no line
// of the saved jar may hold a line break, and every saved line has its
// seven fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "http/cookies.h"
#include "fuzz_support.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  path = fuzz::scratch_file("fuzz_set_cookie");
  atexit([] { unlink(path.c_str()); });
  opt.keepsessioncookies = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (auto c = parse_set_cookie(text, true)) {
    if (c->name.find_first_of("\r\n\t") != std::string::npos ||
        c->value.find_first_of("\r\n\t") != std::string::npos)
      abort();
  }
  auto jar = cookie_jar_new();
  // Each line of the input is one Set-Cookie from one of a few senders.
  const char *hosts[] = {"www.shop.test", "shop.co.uk", "127.0.0.1", "a.b.github.io"};
  size_t start = 0, n = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    cookie_handle_set_cookie(jar.get(), hosts[n % 4], n % 3 ? 80 : 8080, "dir/file", line);
    ++n;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  for (const char *host : {"www.shop.test", "x.shop.test", "shop.co.uk", "co.uk",
                           "127.0.0.1", "b.github.io"}) {
    for (bool secure : {false, true}) {
      auto v = cookie_header(jar.get(), host, 80, "dir/file", secure);
      if (v && v->find_first_of("\r\n") != std::string::npos) abort();
    }
  }
  if (cookie_jar_save(jar.get(), path.c_str())) {
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) abort();
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&buf, &cap, fp)) != -1) {
      std::string line(buf, static_cast<size_t>(len));
      if (line.empty() || line[0] == '#' || line == "\n") continue;
      size_t tabs = 0;
      for (char ch : line) tabs += ch == '\t';
      if (tabs != 6 || line.find('\r') != std::string::npos) abort();
    }
    free(buf);
    fclose(fp);
  }
  cookie_jar_delete(jar);
  return 0;
}
