// .netrc files: the tokenizer, quoting, macro skipping and entry building,
// then lookups over whatever came out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "netrc/netrc.h"
#include "fuzz_support.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  path = fuzz::scratch_file("fuzz_netrc");
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);

  netrc_list list = parse_netrc(path.c_str());
  for (const char *host : {"a", "h", "example.com", ""}) {
    for (bool use_default : {false, true}) {
      const char *login = nullptr, *password = nullptr;
      netrc_lookup(list, host, &login, &password, use_default);
      const char *known = "x";
      const char *pw = nullptr;
      netrc_lookup(list, host, &known, &pw, use_default);
      // Whatever comes back must be readable text.
      if (login) (void)std::string(login);
      if (password) (void)std::string(password);
      if (pw) (void)std::string(pw);
    }
  }
  return 0;
}
