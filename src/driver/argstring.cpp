// The masked command line kept for the WARC writer.
#include "driver/argstring.h"

#include <cstring>
#include <getopt.h>
#include <string_view>
#include <vector>

#include "driver/init.h"
#include "driver/options_table.h"
#include "url/url.h"

namespace {

// The command an option row sets, as a command-table index; -1 when the
// row sets none.
int row_command(const cmdline_option &row) {
  if (row.kind == option_kind::value && row.data) return command_by_name(row.data);
  if (row.kind == option_kind::append_output) return command_by_name("logfile");
  return -1;
}

// An option argument as it may be shown.  A prefix of a long name may fit
// several rows: the value is masked when any of them would mask it.
std::string shown_argument(const std::vector<const cmdline_option *> &rows, const char *value) {
  std::string shown = value;
  for (const cmdline_option *row : rows) {
    if (row->kind == option_kind::execute) {
      std::string name, val;
      int index = -1;
      if (parse_line(value, name, val, index) == parse_ok) {
        const char *v = strchr(value, '=') + 1;
        while (*v == ' ' || *v == '\t') ++v;
        std::string candidate = std::string(value, static_cast<size_t>(v - value)) +
                                command_value_shown(index, val.c_str());
        if (candidate != value) shown = candidate;
      }
      continue;
    }
    int index = row_command(*row);
    std::string candidate = index >= 0 ? command_value_shown(index, value)
                                       : hide_url_password(value);
    if (candidate != value) shown = candidate;
  }
  if (shown == value && strstr(value, "://")) shown = hide_url_password(value);
  return shown;
}

const cmdline_option *row_of_long_entry(int entry) {
  return &option_data[long_options[entry].val & ~BOOLEAN_NEG_MARKER];
}

} // namespace

std::string masked_argstring(int argc, char *const *argv) {
  std::vector<std::string> out;
  bool rest_are_urls = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (rest_are_urls || a[0] != '-' || a[1] == '\0') {
      out.push_back(hide_url_password(a));
      continue;
    }
    if (strcmp(a, "--") == 0) {
      out.emplace_back(a);
      rest_are_urls = true;
      continue;
    }
    if (a[1] == '-') {
      const char *name = a + 2;
      const char *eq = strchr(name, '=');
      size_t len = eq ? static_cast<size_t>(eq - name) : strlen(name);
      std::vector<int> entries;
      for (int e = 0; long_options[e].name; ++e) {
        if (strncmp(long_options[e].name, name, len) != 0) continue;
        if (long_options[e].name[len] == '\0') {
          entries.assign(1, e); // an exact match decides alone
          break;
        }
        entries.push_back(e);
      }
      std::vector<const cmdline_option *> rows;
      bool takes_next = false;
      for (int e : entries) {
        rows.push_back(row_of_long_entry(e));
        if (long_options[e].has_arg == required_argument) takes_next = true;
      }
      if (eq) {
        out.push_back(std::string(a, static_cast<size_t>(eq - a + 1)) +
                      shown_argument(rows, eq + 1));
      } else {
        out.emplace_back(a);
        if (takes_next && i + 1 < argc) {
          ++i;
          out.push_back(shown_argument(rows, argv[i]));
        }
      }
      continue;
    }
    // A cluster of letters; the first that takes an argument takes the
    // rest of the cluster, or the next argument.
    std::string piece = "-";
    bool done = false;
    for (const char *p = a + 1; *p && !done; ++p) {
      piece += *p;
      unsigned char c = static_cast<unsigned char>(*p);
      const char *listed = c >= 32 && c < 128 ? strchr(short_options, c) : nullptr;
      if (!listed || listed[1] != ':' || c == ':') continue;
      int entry = optmap[c - 32];
      std::vector<const cmdline_option *> rows;
      if (entry >= 0) rows.push_back(row_of_long_entry(entry));
      if (p[1]) {
        piece += shown_argument(rows, p + 1);
      } else if (i + 1 < argc) {
        out.push_back(piece);
        piece.clear();
        ++i;
        out.push_back(shown_argument(rows, argv[i]));
      }
      done = true;
    }
    if (!piece.empty()) out.push_back(piece);
  }
  std::string text;
  for (const std::string &s : out) {
    text += '"';
    text += s;
    text += "\" ";
  }
  return text;
}
