// The program's reports on standard output: the usage line, the help text
// and the version report, plus the "Try ... --help" hint that follows a
// command-line error.  print_help and print_version end the process: status
// 0, or 3 as soon as a write fails.
#pragma once

// "Usage: NAME [OPTION]... [URL]...": on standard error when to_stderr is
// true, else on standard output.  Returns the print function's result.
int print_usage(bool to_stderr);

// The usage line, an empty line and the "Try" line on standard error.
void print_usage_and_try();

[[noreturn]] void print_help();
[[noreturn]] void print_version();

// PREFIX, then TEXT split at spaces and packed into lines of LINE_LENGTH,
// each word on an indented line.  Returns 0, or -1 when a write fails.
int format_and_print_line(const char *prefix, const char *text, int line_length);
