// The command-line option table and the getopt_long tables built from it.
#include "driver/options_table.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "driver/help.h"
#include "driver/table_sort.h"

namespace {

// The rows in list order.
constexpr cmdline_option listed_rows[] = {
#define TARVA_OPTION(type, field, init, parser, shown, long_name, letter, form, help) \
  {long_name, letter, option_kind::form, #field, nullptr, arg_mode::unset},
#define TARVA_COMMAND(type, field, init, parser, shown)
#define TARVA_FIELD(type, field, init)
#define TARVA_ALIAS(name, field)
#define TARVA_RECORD_COMMAND(name, parser)
#define TARVA_ROW(long_name, letter, form, command, help)                          \
  {long_name, letter, option_kind::form, command, nullptr, arg_mode::unset},
#define TARVA_SPECIAL(long_name, letter, form, function, argument, help)           \
  {long_name, letter, option_kind::form, nullptr, function, arg_mode::argument},
#define TARVA_HELP(text)
#include "core/options_list.h"
};

// In alphabetical order of their long names, which decides getopt's reports
// of ambiguous abbreviations.  Two rows may share a letter; the later one
// then owns it in optmap.
constexpr auto rows = sorted_by_name(std::to_array(listed_rows),
                                     [](const cmdline_option &row) { return row.long_name; });

// A long name given twice must mean the same thing both times: getopt sees
// the two rows as one option.
constexpr bool repeated_names_agree() {
  for (size_t i = 1; i < rows.size(); ++i) {
    const cmdline_option &a = rows[i - 1], &b = rows[i];
    if (std::string_view(a.long_name) != b.long_name) continue;
    if (a.kind != b.kind || !a.data || !b.data || std::string_view(a.data) != b.data)
      return false;
  }
  return true;
}
static_assert(repeated_names_agree(), "rows sharing a long name run the same command");

} // namespace

const cmdline_option *const option_data = rows.data();
const int option_data_count = static_cast<int>(rows.size());

// Each row gives one entry, a boolean row a second for its "no-" form.
const int long_options_capacity = 2 * static_cast<int>(rows.size()) + 1;
option long_options[2 * rows.size() + 1];
// A letter and its ':' at most per row.
char short_options[2 * rows.size() + 1];
int optmap[96];

const char *no_prefix(const char *name) {
  // A deque never moves its elements, so the pointers handed out stay valid.
  static std::deque<std::string> names;
  names.push_back(std::string("no-") + name);
  return names.back().c_str();
}

namespace {
int getopt_has_arg(const cmdline_option &row) {
  switch (row.kind) {
  case option_kind::value: return required_argument;
  case option_kind::boolean: return optional_argument;
  default: break;
  }
  switch (row.argtype) {
  case arg_mode::none: return no_argument;
  case arg_mode::required: return required_argument;
  case arg_mode::optional: return optional_argument;
  case arg_mode::unset: break;
  }
  fprintf(stderr, "%s: option %s has no argument mode\n", "tarva", row.long_name);
  abort();
}
}

void init_switches() {
  static bool done = false;
  if (done) return;
  done = true;

  for (int &m : optmap) m = -1;
  int o = 0;
  char *p = short_options;
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    int has_arg = getopt_has_arg(row);
    // A second row under the same long name (verbose has one without a
    // letter) does the same thing; giving its entries the first row's index
    // keeps abbreviations such as --verb unambiguous.
    int index = i;
    if (i > 0 && strcmp(option_data[i - 1].long_name, row.long_name) == 0)
      index = long_options[o - (option_data[i - 1].kind == option_kind::boolean ? 2 : 1)].val;
    if (row.short_name) {
      *p++ = row.short_name;
      if (has_arg == required_argument) *p++ = ':';
      optmap[static_cast<unsigned char>(row.short_name) - 32] = o;
    }
    long_options[o].name = row.long_name;
    long_options[o].has_arg = has_arg;
    long_options[o].flag = nullptr;
    long_options[o].val = index;
    ++o;
    if (row.kind == option_kind::boolean) {
      long_options[o].name = no_prefix(row.long_name);
      long_options[o].has_arg = no_argument;
      long_options[o].flag = nullptr;
      long_options[o].val = index | BOOLEAN_NEG_MARKER;
      ++o;
    }
  }
  assert(o < long_options_capacity);
  long_options[o] = option{nullptr, 0, nullptr, 0};
  *p = '\0';
}
