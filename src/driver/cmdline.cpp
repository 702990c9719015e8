// The two passes over the command line: --config first, then every option.
#include "driver/cmdline.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/exits.h"
#include "core/options.h"
#include "driver/help.h"
#include "driver/init.h"
#include "driver/options_table.h"

namespace {

// No argument counts as true, so the bare option means yes. Only the first letters are tested:
// "yes" and "ON" are true, "off" and an empty string are false.
bool special_true(const char *arg) {
  if (!arg) return true;
  if (arg[0] == '1' || arg[0] == 'y' || arg[0] == 'Y') return true;
  return (arg[0] == 'o' || arg[0] == 'O') && (arg[1] == 'n' || arg[1] == 'N');
}

// Options may follow URLs whatever POSIXLY_CORRECT says: the leading "-"
// makes the parser hand over each URL in place (as option 1) instead of
// stopping at the first one.
std::string in_order_options() { return std::string("-") + short_options; }

// -n LETTERS; false after reporting a letter that is no such option.
bool apply_no_letters(const char *letters) {
  for (const char *p = letters; *p; ++p) {
    bool ok = true;
    switch (*p) {
    case 'v': ok = try_setoptval("verbose", "0", "no"); break;
    case 'H': ok = try_setoptval("addhostdir", "0", "no"); break;
    case 'd': ok = try_setoptval("dirstruct", "0", "no"); break;
    // These two commands are already negative, so the letter turns them on with "1" where the ones
    // above pass "0".
    case 'c': ok = try_setoptval("noclobber", "1", "no"); break;
    case 'p': ok = try_setoptval("noparent", "1", "no"); break;
    default:
      fprintf(stderr, _("%s: illegal option -- `-n%c'\n"), exec_name, *p);
      print_usage_and_try();
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

} // namespace

// The parser's own diagnostics are on here, so an unknown option is
// reported once.
config_choice scan_for_config(int argc, char **argv) {
  // Zero makes getopt start afresh, including its reading of the leading "-"; both passes need
  // this because they share its global state.
  optind = 0;
  opterr = 1;
  int longindex = -1;
  int c;
  const std::string shorts = in_order_options();
  while ((c = getopt_long(argc, argv, shorts.c_str(), long_options, &longindex)) != -1) {
    // Short options and URLs leave longindex untouched. An index kept from an earlier long option
    // matches neither name below, since a match returns at once.
    if (longindex < 0) continue;
    int row = long_options[longindex].val & ~BOOLEAN_NEG_MARKER;
    // Comparing the row's name instead of the argument's text also covers abbreviations that
    // getopt accepts.
    const char *name = option_data[row].long_name;
    if (strcmp(name, "no-config") == 0) return config_choice::skip_startup_files;
    if (strcmp(name, "config") == 0) {
      if (!run_tarvarc(optarg)) {
        fprintf(stderr, _("Exiting due to error in %s\n"), optarg);
        return config_choice::failed;
      }
      return config_choice::skip_startup_files;
    }
  }
  return config_choice::read_startup_files;
}

// Each option takes effect as it is read, so those ahead of a rejected one stay applied.
command_line apply_command_line(int argc, char **argv) {
  optind = 0;
  opterr = 0;
  const std::string shorts = in_order_options();
  command_line r;
  auto fail = [&r](int status) {
    r.exit_status = status;
    return r;
  };
  for (;;) {
    // Reset on every turn, because only a long option sets it; -1 afterwards means a short option,
    // a URL or an error.
    int longindex = -1;
    int c = getopt_long(argc, argv, shorts.c_str(), long_options, &longindex);
    if (c == -1) break;
    // A long option may also return 1 as its value, so c alone does not identify a URL.
    if (longindex == -1 && c == 1) {
      r.urls.emplace_back(optarg);
      continue;
    }
    if (longindex == -1) {
      // The range test must precede the lookup, as optmap starts at character 32. A mapped letter
      // then shares the long option's path below.
      if (c == '?' || c < 32 || c >= 128 || optmap[c - 32] < 0) {
        print_usage_and_try();
        return fail(TARVA_EXIT_PARSE_ERROR);
      }
      longindex = optmap[c - 32];
    }
    int val = long_options[longindex].val;
    bool negated = (val & BOOLEAN_NEG_MARKER) != 0;
    const cmdline_option &row = option_data[val & ~BOOLEAN_NEG_MARKER];
    bool ok = true;
    switch (row.kind) {
    case option_kind::value:
      ok = try_setoptval(row.data, optarg, row.long_name);
      break;
    case option_kind::boolean:
      // An explicit argument wins over the negation mark; without one, the marked entry of a row
      // gives "0" and the plain entry "1".
      ok = try_setoptval(row.data, optarg ? optarg : negated ? "0" : "1", row.long_name);
      break;
    // Arguments after this one are neither applied nor collected as URLs.
    case option_kind::funcall:
      r.pending = row.function;
      return r;
    case option_kind::append_output:
      ok = try_setoptval("logfile", optarg, row.long_name);
      r.append_to_log = true;
      break;
    case option_kind::clobber:
      // The option is the opposite of the command it sets, so the value is inverted: "on" or no
      // argument gives "0", "off" gives "1".
      ok = try_setoptval("noclobber", special_true(optarg) ? "0" : "1", row.long_name);
      break;
    case option_kind::parent:
      ok = try_setoptval("noparent", special_true(optarg) ? "0" : "1", row.long_name);
      break;
    case option_kind::dont_remove_listing:
      ok = try_setoptval("removelisting", "0", row.long_name);
      break;
    case option_kind::execute:
      ok = try_run_command(optarg);
      break;
    case option_kind::no:
      if (!apply_no_letters(optarg)) return fail(TARVA_EXIT_GENERIC_ERROR);
      break;
    }
    if (!ok) return fail(TARVA_EXIT_PARSE_ERROR);
  }
  // After "--" the rest are URLs even when they look like options.
  for (int i = optind; i < argc; ++i) r.urls.emplace_back(argv[i]);
  return r;
}
