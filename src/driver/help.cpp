// The usage line, the help text, the version report and the "--help" hint.
#include "driver/help.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "driver/init.h"
#include "core/options.h"
#include "core/common.h"

#ifndef LOCALEDIR
#define LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef SYSCONFDIR
#define SYSCONFDIR "/usr/local/etc"
#endif

int print_usage(bool to_stderr) {
  return fprintf(to_stderr ? stderr : stdout, _("Usage: %s [OPTION]... [URL]...\n"),
                 exec_name);
}

void print_usage_and_try() {
  print_usage(true);
  fputs("\n", stderr);
  fprintf(stderr, _("Try `%s --help' for more options.\n"), exec_name);
}

namespace {
// The pieces of the help text, each one translatable unit: a heading, an
// option with its description, or the blank line that closes a section.
// Options kept out of --help leave a null piece.
const char *const help_pieces[] = {
#define TARVA_OPTION(type, field, init, parser, shown, long_name, letter, form, help) help,
#define TARVA_COMMAND(type, field, init, parser, shown)
#define TARVA_FIELD(type, field, init)
#define TARVA_ALIAS(name, field)
#define TARVA_RECORD_COMMAND(name, parser)
#define TARVA_ROW(long_name, letter, form, command, help) help,
#define TARVA_SPECIAL(long_name, letter, form, function, argument, help) help,
#define TARVA_HELP(text) text,
#include "core/options_list.h"
};

// Any failed write to standard output ends the report with status 3; the
// final flush catches failures the stream buffer delayed.
[[noreturn]] void finish_report() {
  if (fflush(stdout) != 0 || ferror(stdout)) exit(3);
  exit(0);
}

void check_write(int r) {
  if (r < 0) exit(3);
}
}

void print_help() {
  check_write(printf(_("Olmo Tarva %s, a non-interactive network retriever.\n"),
                     version_string));
  check_write(print_usage(false));
  for (const char *piece : help_pieces)
    if (piece) check_write(fputs(_(piece), stdout));
  finish_report();
}

int format_and_print_line(const char *prefix, const char *text, int line_length) {
  assert(prefix != nullptr);
  assert(text != nullptr);
  assert(line_length > 4);
  if (printf("%s", prefix) < 0) return -1;
  std::string copy(text);
  int remaining = 0;
  size_t pos = 0;
  while (pos < copy.size()) {
    size_t end = copy.find(' ', pos);
    if (end == std::string::npos) end = copy.size();
    std::string word = copy.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue; // runs of spaces separate, they are no words
    int len = static_cast<int>(word.size());
    if (remaining <= len) {
      if (printf("\n    ") < 0) return -1;
      remaining = line_length - 4;
    }
    if (printf("%s ", word.c_str()) < 0) return -1;
    remaining -= len + 1;
  }
  if (printf("\n") < 0) return -1;
  return 0;
}

void print_version() {
  check_write(printf(_("Olmo Tarva %s built on %s.\n\n"), version_string, os_type));

  for (int i = 0; i < compiled_features_count;) {
    int budget = 72;
    while (budget > 0 && i < compiled_features_count) {
      check_write(printf("%s ", compiled_features[i]));
      budget -= static_cast<int>(strlen(compiled_features[i])) + 2;
      ++i;
    }
    check_write(printf("\n"));
  }
  check_write(printf("\n"));

  // The startup files this run would read: the TARVARC file (whose absence
  // ends the program), the user file when present, and the system file.
  check_write(printf("%s\n", _("Tarvarc: ")));
  std::optional<std::string> env_file = tarvarc_env_file_name();
  if (env_file)
    check_write(printf(_("    %s (env)\n"), env_file->c_str()));
  std::optional<std::string> user_file = tarvarc_user_file_name();
  if (user_file)
    check_write(printf(_("    %s (user)\n"), user_file->c_str()));
  check_write(printf(_("    %s (system)\n"), SYSCONFDIR "/tarvarc"));

  check_write(format_and_print_line(_("Locale: "), LOCALEDIR, 72));
  if (compilation_string)
    check_write(format_and_print_line(_("Compile: "), compilation_string, 72));
  if (link_string)
    check_write(format_and_print_line(_("Link: "), link_string, 72));
  check_write(printf("\n"));

  check_write(fputs(_("This is free software: you may change and share it.\n"
                      "There is NO WARRANTY, to the extent permitted by law.\n"),
                    stdout));
  finish_report();
}
