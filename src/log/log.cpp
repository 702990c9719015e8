// The logging facility.  Every message passes the level rule, goes to the
// log stream and to the WARC log copy, and, while the log is a terminal, into
// a ring of the last 24 lines so that a redirection on SIGHUP/SIGUSR1 can
// start the new log file with what the user last saw.
//
// Several transfers may log at once: every entry point holds log_lock while
// it touches the streams, the flags or the ring, so a message reaches the
// log whole.  The lock is recursive because a fatal report or a pending
// redirection can start a message while another is being written by the
// same thread.  What the signal handler touches is atomic and lock-free.
#include "log/log.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "log/quote.h"
#include "core/common.h"
#include "util/fatal.h"
#include "util/fsutil.h"

namespace {

constexpr const char *DEFAULT_LOGFILE = "tarva-log";

std::recursive_mutex log_lock;
using log_guard = std::lock_guard<std::recursive_mutex>;

FILE *logfp = nullptr;
FILE *warclogfp = nullptr;
bool inhibit_logging = false;
// Read from the signal handler.
std::atomic<bool> save_context_p = false;
bool flush_log_p = true;
// The bar's redraws are shown but not kept.  Separate from save_context_p,
// which the signal handler reads: a signal landing during a redraw must
// still find context saving on.
bool saving_suspended = false;
bool needs_flushing = false;

// The context ring.  A std::string per slot keeps short lines inline and
// grows for long ones; `used` tells an empty slot from an empty line.
constexpr int SAVED_LOG_LINES = 24;
struct log_ln {
  std::string line;
  bool used = false;
};
log_ln log_lines[SAVED_LOG_LINES];
int log_line_current = -1;
bool trailing_line = false;

// Redirection request: 0 not requested, 1 requested, 2 done.  Written by
// the signal handler, performed in normal flow at the next message.
std::atomic<int> redirect_request = 0;
std::atomic<const char *> redirect_request_signal_name = nullptr;
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<const char *>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

bool level_shown(log_options level) {
  switch (level) {
  case log_verbose: return opt.verbose != 0;
  case log_notquiet: return !opt.quiet;
  case log_nonverbose: return opt.verbose == 0 && !opt.quiet;
  case log_always: return true;
  case log_progress: return opt.showprogress;
  }
  return true;
}

void free_log_line(int num) {
  log_lines[num].line.clear();
  log_lines[num].line.shrink_to_fit();
  log_lines[num].used = false;
}

// Save one piece of text that contains at most one line feed, at its end.
void saved_append_1(const char *start, const char *end) {
  size_t len = end - start;
  if (len == 0) return;
  if (!trailing_line) {
    if (log_line_current == -1)
      log_line_current = 0;
    // Otherwise the current slot holds the oldest line; it is reused.
    log_ln &ln = log_lines[log_line_current];
    ln.line.assign(start, len);
    ln.used = true;
  } else {
    log_ln &ln = log_lines[log_line_current];
    ln.line.append(start, len);
    ln.used = true;
  }
  if (end[-1] == '\n') {
    trailing_line = false;
    if (++log_line_current >= SAVED_LOG_LINES) log_line_current = 0;
  } else {
    trailing_line = true;
  }
}

void saved_append(const char *s) {
  while (*s) {
    const char *eol = strchr(s, '\n');
    const char *end = eol ? eol + 1 : s + strlen(s);
    saved_append_1(s, end);
    s = end;
  }
}

void flush_or_mark() {
  if (flush_log_p)
    logflush();
  else
    needs_flushing = true;
}

// Formatting goes straight to the stream when nobody else needs the text;
// otherwise it is formatted once into a buffer that serves the stream, the
// WARC copy and the ring.
void log_vprintf_internal(FILE *fp, const char *fmt, va_list args) {
  if (!save_context_p && !warclogfp) {
    vfprintf(fp, fmt, args);
    return;
  }
  char smallmsg[128];
  std::string heap;
  const char *write_ptr = smallmsg;
  size_t available = sizeof smallmsg;
  char *buf = smallmsg;
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(buf, available, fmt, copy);
    va_end(copy);
    if (needed < 0) {
      // A formatter error: retry in a larger buffer, within reason.
      if (available >= (1u << 20)) return;
      available *= 2;
    } else if ((size_t)needed >= available) {
      available = (size_t)needed + 1;
    } else {
      break;
    }
    heap.assign(available, '\0');
    buf = heap.data();
    write_ptr = buf;
  }
  if (save_context_p && !saving_suspended) saved_append(write_ptr);
  fputs(write_ptr, fp);
  if (warclogfp) fputs(write_ptr, warclogfp);
}

void redirect_output() {
  const char *signal_name = redirect_request_signal_name.load();
  if (!signal_name) signal_name = "WTF?!";
  // Created exclusively: an existing tarva-log is never overwritten, the
  // first free tarva-log.N is taken instead.
  std::optional<std::string> logfile;
  FILE *fp = unique_create(DEFAULT_LOGFILE, false, &logfile);
  if (fp) {
    logfp = fp;
    fprintf(stderr, _("\n%s received, redirecting output to %s.\n"),
            signal_name, quote(*logfile).c_str());
    log_dump_context();
  } else {
    int err = errno;
    fprintf(stderr, _("\n%s received.\n"), signal_name);
    fprintf(stderr, _("%s: %s; disabling logging.\n"),
            logfile ? logfile->c_str() : DEFAULT_LOGFILE, strerror(err));
    inhibit_logging = true;
  }
  save_context_p = false;
}

std::string escnonprint_internal(const char *str, char escape, int base) {
  if (base != 8 && base != 16) abort();
  size_t nprcnt = 0;
  for (const unsigned char *p = (const unsigned char *)str; *p; ++p)
    if (*p < 32 || *p > 126) ++nprcnt;
  if (nprcnt == 0) return str;

  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(strlen(str) + nprcnt * (base == 8 ? 3 : 2));
  for (const unsigned char *p = (const unsigned char *)str; *p; ++p) {
    unsigned c = *p;
    if (c >= 32 && c <= 126) {
      out += (char)c;
    } else if (base == 8) {
      out += escape;
      out += (char)('0' + (c >> 6));
      out += (char)('0' + ((c >> 3) & 7));
      out += (char)('0' + (c & 7));
    } else {
      out += escape;
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A dying program's last words go to the log like any message, but are not
// copied into the saved-lines ring, which would need memory.
void log_fatal_report(const char *text) {
  log_set_save_context(false);
  logputs(log_always, text);
}

} // namespace

void log_init(const char *file, bool append) {
  log_guard hold(log_lock);
  inhibit_logging = false;
  set_fatal_report(log_fatal_report);
  if (file) {
    logfp = fopen(file, append ? "a" : "w");
    if (!logfp) {
      fprintf(stderr, "%s: %s: %s\n", exec_name, file, strerror(errno));
      exit(1);
    }
  } else {
    // Lines are kept only while the user watches a terminal; they are what
    // a later redirection copies into the new log file.
    logfp = stderr;
    if (isatty(fileno(stderr))) save_context_p = true;
  }
}

void log_close() {
  log_guard hold(log_lock);
  if (logfp && logfp != stderr) fclose(logfp);
  logfp = nullptr;
  inhibit_logging = true;
  save_context_p = false;
  for (int i = 0; i < SAVED_LOG_LINES; ++i) free_log_line(i);
  log_line_current = -1;
  trailing_line = false;
}

FILE *get_log_fp() {
  log_guard hold(log_lock);
  if (inhibit_logging) return nullptr;
  return logfp ? logfp : stderr;
}

FILE *get_warc_log_fp() {
  log_guard hold(log_lock);
  return inhibit_logging ? nullptr : warclogfp;
}

void log_set_warc_log_fp(FILE *stream) {
  log_guard hold(log_lock);
  warclogfp = stream;
}

void logputs(log_options level, const char *text) {
  log_guard hold(log_lock);
  check_redirect_output();
  FILE *fp = get_log_fp();
  if (!fp) return;
  if (!level_shown(level)) return;
  fputs(text, fp);
  if (warclogfp) fputs(text, warclogfp);
  if (save_context_p) saved_append(text);
  flush_or_mark();
}

void logprintf(log_options level, const char *fmt, ...) {
  log_guard hold(log_lock);
  check_redirect_output();
  if (inhibit_logging) return;
  if (!level_shown(level)) return;
  FILE *fp = get_log_fp();
  // Only a broken pipe caused by this very message may end the program;
  // an EPIPE left over from a socket write must not.
  int saved_errno = errno;
  errno = 0;
  va_list args;
  va_start(args, fmt);
  log_vprintf_internal(fp, fmt, args);
  va_end(args);
  flush_or_mark();
  if (errno == EPIPE) exit(1);
  errno = saved_errno;
}

void debug_logprintf(const char *fmt, ...) {
  if (!opt.debug) return;
  log_guard hold(log_lock);
  check_redirect_output();
  if (inhibit_logging) return;
  FILE *fp = get_log_fp();
  int saved_errno = errno;
  va_list args;
  va_start(args, fmt);
  log_vprintf_internal(fp, fmt, args);
  va_end(args);
  flush_or_mark();
  errno = saved_errno;
}

void logflush() {
  log_guard hold(log_lock);
  if (FILE *fp = get_log_fp()) fflush(fp);
  if (warclogfp) fflush(warclogfp);
  needs_flushing = false;
}

void log_set_flush(bool flush) {
  log_guard hold(log_lock);
  if (flush == flush_log_p) return;
  if (flush && needs_flushing) logflush();
  flush_log_p = flush;
}

bool log_suspend_saving(bool suspend) {
  log_guard hold(log_lock);
  bool old = saving_suspended;
  saving_suspended = suspend;
  return old;
}

bool log_set_save_context(bool save) {
  log_guard hold(log_lock);
  return save_context_p.exchange(save);
}

void log_request_redirect_output(const char *signal_name) {
  if (redirect_request.load() == 0 && save_context_p.load()) {
    redirect_request_signal_name.store(signal_name);
    redirect_request.store(1);
  }
}

void check_redirect_output() {
  int requested = 1;
  if (redirect_request.compare_exchange_strong(requested, 2)) {
    log_guard hold(log_lock);
    redirect_output();
  }
}

void log_dump_context() {
  log_guard hold(log_lock);
  FILE *fp = get_log_fp();
  if (!fp || log_line_current == -1) return;
  int num = log_line_current;
  if (trailing_line) num = (num + 1) % SAVED_LOG_LINES;
  do {
    const log_ln &ln = log_lines[num];
    if (ln.used) {
      fputs(ln.line.c_str(), fp);
      if (warclogfp) fputs(ln.line.c_str(), warclogfp);
    }
    num = (num + 1) % SAVED_LOG_LINES;
  } while (num != log_line_current);
  if (trailing_line) {
    const log_ln &ln = log_lines[log_line_current];
    if (ln.used && !ln.line.empty()) {
      fputs(ln.line.c_str(), fp);
      if (warclogfp) fputs(ln.line.c_str(), warclogfp);
    }
  }
  fflush(fp);
  if (warclogfp) fflush(warclogfp);
}

std::string escnonprint(const char *text) {
  return escnonprint_internal(text, '\\', 8);
}

std::string escnonprint_uri(const char *text) {
  return escnonprint_internal(text, '%', 16);
}
