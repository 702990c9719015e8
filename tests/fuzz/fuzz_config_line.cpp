// Startup-file and -e lines: the line splitter, then the value parser of the
// command reached; every value parser fed directly (the first byte picks
// the command); and the whole input as a startup file through the reader
// loop.  Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/init.h"
#include "core/options.h"

namespace {
std::string startup_file;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The parsers' messages are expected; keep them off the terminal.  The
  // sanitizers and libFuzzer write to the descriptor, not this stream.
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  // Rewritten for every input: in memory when possible.
  startup_file = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz_tarvarc_XXXXXX"
                                               : "/tmp/fuzz_tarvarc_XXXXXX";
  int fd = mkstemp(startup_file.data());
  if (fd < 0) abort();
  close(fd);
  atexit([] { unlink(startup_file.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  defaults();
  std::string text(reinterpret_cast<const char *>(data), size);

  std::string name, value;
  int index = -1;
  if (parse_line(text, name, value, index) == parse_ok)
    setval_internal_tilde(index, name.c_str(), value.c_str());

  if (size > 0) {
    opt.debug = true; // the debug line hides secrets: exercise that too
    int direct = data[0] % command_count();
    std::string rest(text, 1);
    setval_internal(direct, "fuzz", rest.c_str());
  }

  defaults();
  FILE *fp = fopen(startup_file.c_str(), "wb");
  if (!fp) abort();
  fwrite(data, 1, size, fp);
  fclose(fp);
  (void)run_tarvarc(startup_file.c_str());
  return 0;
}
