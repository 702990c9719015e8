// Retry messages, waits between retrievals, backup rotation and -O naming,
// shared by the protocol loops.
#include "transfer/loop_services.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "core/options.h"
#include "log/log.h"
#include "transfer/local_file.h"
#include "util/numbers.h"
#include "util/timeutil.h"
#include "util/unique_fd.h"

namespace {
// The run's first retrieval waits for nothing; every later one waits.  One
// exchange reads and clears the flag, so of two transfers starting at once
// exactly one skips the wait.
std::atomic<bool> first_retrieval{true};
} // namespace

void printwhat(int count, int tries) {
  logputs(log_verbose, count == tries ? _("Giving up.\n\n") : _("Retrying.\n\n"));
}

void sleep_between_retrievals(int count) {
  if (first_retrieval.exchange(false)) return;
  if (opt.waitretry && count > 1) {
    if (count <= opt.waitretry)
      xsleep(count - 1);
    else
      xsleep(opt.waitretry);
  } else if (opt.wait) {
    if (!opt.randomwait || count > 1) {
      xsleep(opt.wait);
    } else {
      double waitsecs = (0.5 + random_float()) * opt.wait;
      DEBUGP(("sleep_between_retrievals: avg=%f,sleep=%f\n", opt.wait, waitsecs));
      xsleep(waitsecs);
    }
  }
}

void rotate_backups(const char *name) {
  const char *slash = strrchr(name, '/');
  std::string dir = slash ? std::string(name, slash - name + 1) : std::string(".");
  unique_fd dirfd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dirfd) rotate_backups_at(dirfd.get(), slash ? slash + 1 : name);
}

void set_local_file(std::optional<std::string> *name, const std::string &default_name) {
  if (!opt.outputdocument)
    *name = default_name;
  else if (output_stream_regular)
    *name = *opt.outputdocument;
}
