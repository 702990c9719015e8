// Progress gauges (being filled in).
#include "log/progress.h"

#include <cstdio>
#include <cstring>

bool valid_progress_implementation_p(const char *name) {
  size_t n = strcspn(name, ":");
  return strncmp(name, "dot", n) == 0 || strncmp(name, "bar", n) == 0;
}
void set_progress_implementation(const char *) {}
void progress_schedule_redirect() {}
std::unique_ptr<progress_gauge> progress_create(const char *, wgint, wgint) {
  return std::make_unique<progress_gauge>();
}
bool progress_interactive_p() { return false; }
void progress_update(progress_gauge *, wgint, double) {}
void progress_finish(std::unique_ptr<progress_gauge>, double) {}
void progress_handle_sigwinch(int) {}
const char *eta_to_human_short(int secs, bool) {
  static char buf[16];
  snprintf(buf, sizeof buf, "%ds", secs);
  return buf;
}
