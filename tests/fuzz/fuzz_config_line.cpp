// Startup-file and -e lines: the line splitter, then the value parser of the
// command reached; also every value parser fed directly (the first byte
// picks the command).  Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/init.h"
#include "core/options.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The parsers' messages are expected; keep them off the terminal.  The
  // sanitizers and libFuzzer write to the descriptor, not this stream.
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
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
  return 0;
}
