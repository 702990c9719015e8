// Provisional logging: level rules and plain writes to standard error.
#include "log/log.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {
FILE *logfp = nullptr;
bool inhibit_logging = false;

bool shown(log_options level) {
  switch (level) {
  case log_verbose: return opt.verbose != 0 && opt.verbose != -1;
  case log_notquiet: return !opt.quiet;
  case log_nonverbose: return opt.verbose == 0 && !opt.quiet;
  case log_progress: return opt.showprogress;
  default: return true;
  }
}

const char *escape(const char *text, char esc, int base) {
  static std::string ring[3];
  static int next = 0;
  bool any = false;
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
    if (*p < 32 || *p > 126) { any = true; break; }
  if (!any) return text;
  std::string &out = ring[next];
  next = (next + 1) % 3;
  out.clear();
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p >= 32 && *p <= 126) { out += (char)*p; continue; }
    char buf[8];
    if (base == 8) snprintf(buf, sizeof buf, "%c%03o", esc, *p);
    else snprintf(buf, sizeof buf, "%c%02X", esc, *p);
    out += buf;
  }
  return out.c_str();
}
} // namespace

void log_init(const char *file, bool append) {
  if (file) {
    logfp = fopen(file, append ? "a" : "w");
    if (!logfp) {
      fprintf(stderr, "%s: %s: %s\n", exec_name, file, strerror(errno));
      exit(1);
    }
  }
}
void log_close() {
  if (logfp && logfp != stderr) fclose(logfp);
  logfp = nullptr;
  inhibit_logging = true;
}
FILE *get_log_fp() { return inhibit_logging ? nullptr : logfp ? logfp : stderr; }
FILE *get_warc_log_fp() { return nullptr; }
void logputs(log_options level, const char *text) {
  FILE *fp = get_log_fp();
  if (!fp || !shown(level)) return;
  fputs(text, fp);
  fflush(fp);
}
void logprintf(log_options level, const char *fmt, ...) {
  FILE *fp = get_log_fp();
  if (!fp || !shown(level)) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(fp, fmt, ap);
  va_end(ap);
  fflush(fp);
}
void debug_logprintf(const char *fmt, ...) {
  FILE *fp = get_log_fp();
  if (!fp || !opt.debug) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(fp, fmt, ap);
  va_end(ap);
  fflush(fp);
}
void logflush() { if (FILE *fp = get_log_fp()) fflush(fp); }
void log_set_flush(bool) {}
bool log_set_save_context(bool) { return false; }
void log_set_warc_log_fp(FILE *) {}
void log_request_redirect_output(const char *) {}
void check_redirect_output() {}
void log_dump_context() {}
const char *escnonprint(const char *text) { return escape(text, '\\', 8); }
const char *escnonprint_uri(const char *text) { return escape(text, '%', 16); }
