// Build-time helper: turns the command-line option table and the --help text
// into the bash completion script and a manual-page fragment, so that both
// follow the options the program really accepts.
//
//   tarva_option_list HELP_TEXT COMPLETION_TEMPLATE COMPLETION_OUT MAN_FRAGMENT_OUT
//
// The completion template holds three markers: @LONG_OPTIONS@ (every long
// option as it completes: "--name=" when a value must follow), @FILE_OPTIONS@
// and @DIR_OPTIONS@ (case patterns of the options whose value names a file or
// a directory, judged by the value's name in --help).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options_table.h"

namespace {

struct help_entry {
  std::string short_form; // "-o", "-nv" or empty
  std::string metavar;    // "FILE", "DIR"... or empty
};

// Long options that --help lists, keyed by long name.
std::map<std::string, help_entry> parse_help(const std::string &text) {
  std::map<std::string, help_entry> out;
  // An option line: optional short form, the long form, optional =VALUE.
  static const std::regex line_re(R"(^ +(-[A-Za-z0-9]+, +)?--([a-z0-9_-]+)(=([A-Za-z]+))?)");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re)) continue;
    help_entry e;
    if (m[1].matched) {
      std::string s = m[1].str();
      e.short_form = s.substr(s.find('-'), s.find(',') - s.find('-'));
    }
    e.metavar = m[4].str();
    out.emplace(m[2].str(), e);
  }
  return out;
}

bool takes_value(const cmdline_option &row) {
  return row.kind == option_kind::value || row.argtype == arg_mode::required;
}

// Every long option in the form it completes to, in table order.
std::vector<std::string> completion_words() {
  std::vector<std::string> words;
  std::set<std::string> seen;
  auto add = [&](std::string w) {
    if (seen.insert(w).second) words.push_back(std::move(w));
  };
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    std::string name = std::string("--") + row.long_name;
    add(takes_value(row) ? name + "=" : name);
    if (row.kind == option_kind::boolean) add(std::string("--") + no_prefix(row.long_name));
  }
  return words;
}

// A case pattern of the options (long and single-letter forms) whose help
// value name is one of NAMES.
std::string value_pattern(const std::map<std::string, help_entry> &help,
                          const std::set<std::string> &names) {
  std::string pat;
  for (const auto &[name, e] : help) {
    if (!names.count(e.metavar)) continue;
    if (!pat.empty()) pat += "|";
    if (e.short_form.size() == 2) pat += e.short_form + "|";
    pat += "--" + name;
  }
  // A pattern no word matches keeps the case statement valid.
  return pat.empty() ? "--tarva-no-such-option" : pat;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Roff for an option name: hyphens escaped, in bold.
std::string bold_option(const std::string &name) {
  return "\\fB" + replace_all(name, "-", "\\-") + "\\fR";
}

// A short explanation of a row --help does not list: most are the positive
// form of a listed negation, or an older spelling of a listed option.
std::string describe_hidden(const cmdline_option &row,
                            const std::map<std::string, help_entry> &help) {
  std::string negated = no_prefix(row.long_name);
  switch (row.kind) {
  case option_kind::clobber:
    return "the opposite of " + bold_option("--no-clobber") + "; with a value, " +
           "on or off.";
  case option_kind::parent:
    return "the opposite of " + bold_option("--no-parent") + "; with a value, " +
           "on or off.";
  case option_kind::dont_remove_listing:
    return "the same as " + bold_option("--no-remove-listing") + ".";
  case option_kind::no:
    return "the long form of " + bold_option("-n") +
           ": each letter of the value turns a setting off (v " + bold_option("--verbose") +
           ", H " + bold_option("--host-directories") + ", d " + bold_option("--directories") +
           ") or on (c " + bold_option("--no-clobber") + ", p " + bold_option("--no-parent") +
           ").";
  default:
    break;
  }
  if (row.kind == option_kind::boolean && help.count(negated))
    return "the opposite of " + bold_option("--" + negated) + ".";
  if (row.data) {
    // Another row feeding the same configuration command that --help lists.
    for (int i = 0; i < option_data_count; ++i) {
      const cmdline_option &other = option_data[i];
      if (&other == &row || !other.data || std::string(other.data) != row.data) continue;
      if (help.count(other.long_name) && other.kind == row.kind)
        return "the same as " + bold_option(std::string("--") + other.long_name) + ".";
      std::string other_neg = no_prefix(other.long_name);
      if (other.kind == option_kind::boolean && help.count(other_neg) &&
          row.kind == option_kind::boolean)
        return "the opposite of " + bold_option("--" + other_neg) + ".";
    }
    return std::string("sets the startup-file command \\fI") + row.data + "\\fR.";
  }
  return "";
}

// A help2man include section naming every long option --help leaves out.
std::string man_fragment(const std::map<std::string, help_entry> &help) {
  std::string out =
      "[>DESCRIPTION]\n.SS \"Other options:\"\n"
      "Every option shown without a value above that switches something on\n"
      "also has a negated form, \\fB\\-\\-no\\-\\fR\\fINAME\\fR, and takes an\n"
      "attached value: \\fB\\-\\-\\fR\\fINAME\\fR\\fB=on\\fR or\n"
      "\\fB\\-\\-\\fR\\fINAME\\fR\\fB=off\\fR.  Long options may be abbreviated\n"
      "as long as the abbreviation is unique.  These options are accepted as\n"
      "well:\n";
  std::set<std::string> done;
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    if (help.count(row.long_name) || !done.insert(row.long_name).second) continue;
    std::string name = std::string("--") + row.long_name;
    out += ".TP\n" + bold_option(name);
    if (takes_value(row)) out += "=\\fIVALUE\\fR";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "\n" + text.
    out += '\n';
    out += describe_hidden(row, help);
    out += '\n';
  }
  return out;
}

bool read_file(const char *path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool write_file(const char *path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0]
              << " HELP_TEXT COMPLETION_TEMPLATE COMPLETION_OUT MAN_FRAGMENT_OUT\n";
    return 2;
  }
  std::string help_text, tmpl;
  if (!read_file(argv[1], help_text) || !read_file(argv[2], tmpl)) {
    std::cerr << argv[0] << ": cannot read " << argv[1] << " or " << argv[2] << "\n";
    return 1;
  }
  std::map<std::string, help_entry> help = parse_help(help_text);
  if (help.empty()) {
    std::cerr << argv[0] << ": no option found in " << argv[1] << "\n";
    return 1;
  }

  std::string words;
  for (const std::string &w : completion_words()) words += "    " + w + "\n";
  std::string script = tmpl;
  script = replace_all(script, "@LONG_OPTIONS@", words);
  script = replace_all(script, "@FILE_OPTIONS@", value_pattern(help, {"FILE", "FILENAME"}));
  script = replace_all(script, "@DIR_OPTIONS@",
                       value_pattern(help, {"DIR", "DIRECTORY", "PREFIX"}));

  if (!write_file(argv[3], script) || !write_file(argv[4], man_fragment(help))) {
    std::cerr << argv[0] << ": cannot write " << argv[3] << " or " << argv[4] << "\n";
    return 1;
  }
  return 0;
}
