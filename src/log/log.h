// The logging facility: levelled messages to standard error or a log file,
// an optional copy to the WARC writer, the last lines kept while writing to a
// terminal (so a SIGHUP/SIGUSR1 redirection to "tarva-log" can start with
// them), and escaping of untrusted text for display.  The log is one per
// process and takes its own lock: transfers running at once may log, and
// every message reaches the stream whole.
#pragma once

#include <cstdio>
#include <string>

#include "core/options.h"

enum log_options {
  log_verbose = 0,    // shown when opt.verbose is nonzero
  log_notquiet = 1,   // shown unless opt.quiet
  log_nonverbose = 2, // shown when not verbose and not quiet
  log_always = 3,     // always shown
  log_progress = 4,   // shown when opt.showprogress
};

void log_init(const char *file, bool append);
void log_close();

void logputs(log_options level, const char *text);
void logprintf(log_options level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void debug_logprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void logflush();
void log_set_flush(bool flush);
bool log_set_save_context(bool save);
// Shows the following messages without keeping them in the saved lines
// (true) or keeps them again (false); returns the previous state.  Unlike
// log_set_save_context(false), a redirection requested meanwhile still
// happens.
bool log_suspend_saving(bool suspend);
void log_set_warc_log_fp(FILE *stream);
FILE *get_log_fp();
FILE *get_warc_log_fp();

// Called from the SIGHUP/SIGUSR1 handler; only records the request.
void log_request_redirect_output(const char *signal_name);
// Performs a pending redirection; run at the start of every message.
void check_redirect_output();
void log_dump_context();

// Text with non-printable bytes escaped as \ooo (escnonprint) or %XX
// (escnonprint_uri), as the caller's own string.
std::string escnonprint(const char *text);
std::string escnonprint_uri(const char *text);

// Debug output: the arguments are evaluated only when debugging is on.
#define DEBUGP(args)                                                         \
  do {                                                                       \
    if (opt.debug) debug_logprintf args;                                     \
  } while (0)
