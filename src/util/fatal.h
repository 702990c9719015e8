// The last words of a dying program (memory exhausted, a text too big to
// format): the utilities hand them to one writer, standard error until the
// log installs its own.  The utilities sit below the log and cannot call it.
#pragma once

using fatal_report_fn = void (*)(const char *text);

// Installs the writer; null restores standard error.
void set_fatal_report(fatal_report_fn fn);
// Writes `text` through the installed writer.
void report_fatal(const char *text);
