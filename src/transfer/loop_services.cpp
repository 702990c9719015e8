// Retry messages, waits between retrievals, backup rotation and -O naming,
// shared by the protocol loops.
#include "transfer/loop_services.h"

#include <cstdio>
#include <sys/stat.h>

#include "core/options.h"
#include "log/log.h"
#include "util/numbers.h"
#include "util/timeutil.h"

namespace {
bool first_retrieval = true;
} // namespace

void printwhat(int count, int tries) {
  logputs(log_verbose, count == tries ? _("Giving up.\n\n") : _("Retrying.\n\n"));
}

void sleep_between_retrievals(int count) {
  if (first_retrieval) {
    first_retrieval = false;
    return;
  }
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
  struct stat sb;
  if (stat(name, &sb) == 0 && !S_ISREG(sb.st_mode)) return;
  char from[4096], to[4096];
  for (int i = opt.backups; i > 1; i--) {
    snprintf(from, sizeof from, "%s%s%d", name, ".", i - 1);
    snprintf(to, sizeof to, "%s%s%d", name, ".", i);
    rename(from, to);
  }
  snprintf(to, sizeof to, "%s%s%d", name, ".", 1);
  rename(name, to);
}

void set_local_file(std::optional<std::string> *name, const std::string &default_name) {
  if (!opt.outputdocument)
    *name = default_name;
  else if (output_stream_regular)
    *name = *opt.outputdocument;
}
