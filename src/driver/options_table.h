// The command-line option table and the parser tables derived from it.
// Each row maps one option onto a configuration command (the same commands
// that -e and startup files use) or onto one of a few special behaviours.
// The rows come from the settings list (core/options_list.h), sorted by
// long name.  init_switches() builds the getopt_long tables once at
// start-up; they are process-wide and live until the process ends.
#pragma once

#include <getopt.h>

enum class option_kind {
  value,               // takes a required argument, handed to the command
  boolean,             // optional attached argument, plus a "no-" form
  funcall,             // calls a function that does not return
  append_output,       // -a: log file, appending
  clobber,             // --clobber[=BOOL]: inverse of noclobber
  dont_remove_listing, // --dont-remove-listing: removelisting off
  execute,             // -e COMMAND
  no,                  // -n LETTERS
  parent,              // --parent[=BOOL]: inverse of noparent
};

enum class arg_mode { unset, none, required, optional };

struct cmdline_option {
  const char *long_name;
  char short_name;              // 0 when the option has no letter
  option_kind kind;
  const char *data;             // value and boolean rows: the command
  void (*function)();           // funcall rows
  arg_mode argtype;             // funcall and special rows
};

// The rows, sorted by long name.
extern const cmdline_option *const option_data;
extern const int option_data_count;

// Added to a row index in long_options for the negated "no-" form.
constexpr int BOOLEAN_NEG_MARKER = 1024;

// getopt_long's table: one entry per row (value = row index), each boolean
// row followed by its negated entry; terminated by an all-zero entry.
extern option long_options[];
extern const int long_options_capacity;
// Option letters in row order, ":" after those that need an argument.
extern char short_options[];
// Index into long_options of each letter's row, by character code - 32;
// -1 for letters that are no option.
extern int optmap[96];

void init_switches();

// "no-" followed by NAME; the storage lives until the process ends.
const char *no_prefix(const char *name);
