// Startup-file and -e lines: the line splitter, then the value parser of the
// command reached; every value parser fed directly (the first byte picks
// the command); and the whole input as a startup file through the reader
// loop.  Nothing may crash, hang or read out of bounds, and the splitter's
// verdict agrees with the table: a line that parses names a real command
// (the one at the index it gives), and a name reported unknown is none of
// the table's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "driver/init.h"
#include "core/options.h"

namespace {
std::string startup_file;

bool same_name(std::string written, const char *command) {
  dehyphen(written);
  if (written.size() != strlen(command)) return false;
  for (size_t i = 0; i < written.size(); ++i)
    if (tolower(static_cast<unsigned char>(written[i])) != tolower(static_cast<unsigned char>(command[i])))
      return false;
  return true;
}

void check_verdict(parse_line_result r, const std::string &name, int index) {
  if (r == parse_ok) {
    const char *command = command_name(index);
    if (!command || !same_name(name, command) || command_by_name(command) != index) abort();
  } else if (r == parse_unknown_command) {
    for (int i = 0; i < command_count(); ++i)
      if (same_name(name, command_name(i))) abort();
  }
}
}  // namespace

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
  parse_line_result verdict = parse_line(text, name, value, index);
  check_verdict(verdict, name, index);
  if (verdict == parse_ok) setval_internal_tilde(index, name.c_str(), value.c_str());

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
