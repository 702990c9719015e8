// Configuration commands: the one table through which every setting reaches
// the options record (command-line options, -e arguments and startup-file
// lines alike), made from the settings list (core/options_list.h); the line
// syntax those share, the value parsers, the startup files and the clean-up
// run at exit.
//
// Value parsers print their own message on standard error (program name
// first) and return false; the callers decide whether that ends the run.
// Strings returned here are owned by the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fill the options record with its defaults (no_proxy from the environment).
void defaults();

// Index of the command NAME (case-insensitive, no hyphens), or -1.
int command_by_name(std::string_view name);
// Number of rows of the command table and the name of row INDEX.
int command_count();
const char *command_name(int index);
// Remove every '-' and '_' from NAME.
void dehyphen(std::string &name);

enum parse_line_result {
  parse_ok = 0,
  parse_blank = 1,
  parse_syntax_error = 2,
  parse_unknown_command = 3,
};

// Split one "name = value" line.  NAME and VALUE are filled for parse_ok and
// parse_unknown_command (NAME as written); INDEX for parse_ok.
parse_line_result parse_line(std::string_view line, std::string &name,
                             std::string &value, int &index);

// VALUE of command INDEX as the debug log shows it: passwords and
// credentials in URLs and authorization headers masked.
std::string command_value_shown(int index, const char *value);

// Apply VALUE to command INDEX; NAME (as the user wrote it) is only used in
// messages.  Returns the value parser's verdict.
bool setval_internal(int index, const char *name, const char *value);
// The same, then "~/" at the start of a file or directory value is replaced
// by the home directory.  Used for startup-file lines.
bool setval_internal_tilde(int index, const char *name, const char *value);

// Command-line option OPTION_NAME (long name) sets COMMAND to VALUE; a
// rejected value ends the program with status 2.
void setoptval(const char *command, const char *value, const char *option_name);
// The same, returning false for a rejected value instead of ending.
bool try_setoptval(const char *command, const char *value, const char *option_name);
// One -e argument; an invalid line or a rejected value ends the program with
// status 2.
void run_command(const char *text);
// The same, returning false instead of ending.
bool try_run_command(const char *text);

// Startup files.
// TARVARC when set and not empty; exits with status 1 when it names a file
// that does not exist.
std::optional<std::string> tarvarc_env_file_name();
// "$HOME/.tarvarc" when it exists.
std::optional<std::string> tarvarc_user_file_name();
// The TARVARC file, else the user file, else nothing.
std::optional<std::string> tarvarc_file_name();
// Apply every line of FILE; true when no line had an error (an unreadable
// file is reported and counts as no error).
bool run_tarvarc(const char *file);
// Read the system and then the user startup file; exits with status 2 on
// errors (status 1 for a TARVARC naming a missing file).
void initialize();

// Run once at exit: closes the WARC files, the log and the -O stream.
void cleanup();
