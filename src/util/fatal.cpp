// The writer for a dying program's last words.
#include "util/fatal.h"

#include <atomic>
#include <cstdio>

namespace {
void report_to_stderr(const char *text) { fputs(text, stderr); }
// Set at start-up; atomic because any transfer may die while another sets it.
std::atomic<fatal_report_fn> fatal_report = report_to_stderr;
} // namespace

void set_fatal_report(fatal_report_fn fn) { fatal_report.store(fn ? fn : report_to_stderr); }
void report_fatal(const char *text) { fatal_report.load()(text); }
