// Invariants of the command-line option table and the parser tables built
// from it: every option must reach a real configuration command, letters
// must map to the right rows, and negated forms must carry the marker.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/help.h"
#include "driver/init.h"
#include "driver/options_table.h"

namespace {

int long_index_of(const char *name) {
  for (int i = 0; long_options[i].name; ++i)
    if (strcmp(long_options[i].name, name) == 0) return i;
  return -1;
}

TEST(OptionData, EveryValueAndBooleanRowNamesAKnownCommand) {
  init_switches();
  ASSERT_GT(option_data_count, 0);
  int values = 0, booleans = 0;
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    if (row.kind == option_kind::value || row.kind == option_kind::boolean) {
      ASSERT_NE(row.data, nullptr) << row.long_name;
      EXPECT_GE(command_by_name(row.data), 0) << row.long_name << " -> " << row.data;
      (row.kind == option_kind::value ? values : booleans)++;
    } else if (row.kind == option_kind::funcall) {
      EXPECT_NE(row.function, nullptr) << row.long_name;
    } else {
      EXPECT_NE(row.argtype, arg_mode::unset) << row.long_name;
    }
  }
  EXPECT_GT(values, 0);
  EXPECT_GT(booleans, 0);
  // The special commands the driver itself sets must exist as well.
  for (const char *cmd : {"logfile", "noclobber", "noparent", "removelisting", "verbose",
                          "addhostdir", "dirstruct", "spider", "method", "bodydata", "bodyfile"})
    EXPECT_GE(command_by_name(cmd), 0) << cmd;
}

// What --help prints, read from a child since print_help ends the process.
std::string help_text() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    print_help();
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

bool shown(const std::string &help, const std::string &name) {
  for (const std::string &form : {"--" + name, "--no-" + name}) {
    for (size_t at = help.find(form); at != std::string::npos; at = help.find(form, at + 1)) {
      char next = at + form.size() < help.size() ? help[at + form.size()] : ' ';
      if (!isalnum(static_cast<unsigned char>(next)) && next != '-' && next != '_') return true;
    }
  }
  return false;
}

TEST(OptionData, EveryOptionHasAHelpLine) {
  // An option is documented under its name, its "no-" form, or the name of
  // another row that sets the same command (old spellings such as
  // --html-extension).  Three old spellings are accepted but not shown,
  // and --no carries the -n letters (-nc, -nd), each shown by its own name.
  init_switches();
  std::string help = help_text();
  ASSERT_NE(help.find("Usage: "), std::string::npos) << help;
  const std::set<std::string> hidden = {"dont-remove-listing", "dot-style", "htmlify", "no"};
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    if (hidden.count(row.long_name)) continue;
    bool documented = shown(help, row.long_name);
    for (int j = 0; !documented && row.data && j < option_data_count; ++j)
      documented = option_data[j].data && strcmp(option_data[j].data, row.data) == 0 &&
                   shown(help, option_data[j].long_name);
    EXPECT_TRUE(documented) << "--" << row.long_name << " is not in the help text";
  }
}

TEST(OptionData, LongOptionsFollowTheRowsWithNegatedEntries) {
  init_switches();
  int o = 0;
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    ASSERT_STREQ(long_options[o].name, row.long_name);
    // A repeated long name shares the first row's index (same command).
    int first = i;
    while (first > 0 && strcmp(option_data[first - 1].long_name, row.long_name) == 0) --first;
    if (first != i) {
      EXPECT_STREQ(option_data[first].data, row.data);
    }
    EXPECT_EQ(long_options[o].val, first);
    ++o;
    if (row.kind == option_kind::boolean) {
      EXPECT_EQ(long_options[o].has_arg, no_argument);
      EXPECT_EQ(std::string(long_options[o].name), std::string("no-") + row.long_name);
      EXPECT_EQ(long_options[o].val, first | BOOLEAN_NEG_MARKER);
      ++o;
    }
  }
  EXPECT_EQ(long_options[o].name, nullptr);
  EXPECT_LT(o, long_options_capacity);
}

TEST(OptionData, ArgumentModes) {
  init_switches();
  struct Case { const char *name; int has_arg; };
  const Case cases[] = {
      {"tries", required_argument},     {"verbose", optional_argument},
      {"no-verbose", no_argument},      {"backups", optional_argument},
      {"clobber", optional_argument},   {"parent", optional_argument},
      {"dont-remove-listing", no_argument}, {"execute", required_argument},
      {"no", required_argument},        {"help", no_argument},
      {"version", no_argument},         {"append-output", required_argument},
      {"no-no-clobber", no_argument},   {"proxy__compat", required_argument},
  };
  for (const Case &c : cases) {
    int i = long_index_of(c.name);
    ASSERT_GE(i, 0) << c.name;
    EXPECT_EQ(long_options[i].has_arg, c.has_arg) << c.name;
  }
}

TEST(OptionData, LettersMapToTheirRows) {
  init_switches();
  struct Case { char letter; const char *row; bool takes_arg; };
  const Case cases[] = {
      {'A', "accept", true},       {'O', "output-document", true},
      {'o', "output-file", true},  {'a', "append-output", true},
      {'e', "execute", true},      {'n', "no", true},
      {'v', "verbose", false},     {'q', "quiet", false},
      {'E', "html-extension", false}, // the later of two rows wins
      {'x', "force-directories", false}, {'Y', "proxy__compat", true},
      {'l', "level", true},        {'P', "directory-prefix", true},
      {'4', "inet4-only", false},  {'V', "version", false},
      {'h', "help", false},        {'N', "timestamping", false},
  };
  std::string shorts(short_options);
  for (const Case &c : cases) {
    int idx = optmap[c.letter - 32];
    ASSERT_GE(idx, 0) << c.letter;
    EXPECT_STREQ(long_options[idx].name, c.row) << c.letter;
    size_t pos = shorts.find(c.letter);
    ASSERT_NE(pos, std::string::npos) << c.letter;
    bool colon = pos + 1 < shorts.size() && shorts[pos + 1] == ':';
    EXPECT_EQ(colon, c.takes_arg) << c.letter;
  }
  for (char unused : {'z', 'G', '?', ':'}) EXPECT_EQ(optmap[unused - 32], -1) << unused;
  // Each letter appears once, except E, which two rows share.
  std::multiset<char> letters;
  for (char ch : shorts)
    if (ch != ':') letters.insert(ch);
  for (char ch : letters) EXPECT_EQ(letters.count(ch), ch == 'E' ? 2u : 1u) << ch;
}

const cmdline_option *row_named(const std::string &name) {
  for (int i = 0; i < option_data_count; ++i)
    if (name == option_data[i].long_name) return &option_data[i];
  return nullptr;
}

// Help lines are written by hand beside their rows: each must name a row
// (or the "no-" form of a boolean one), show the letter that reaches the
// same command, and show a value only where the option takes one.
TEST(OptionData, HelpLinesNameTheirRows) {
  init_switches();
  std::istringstream help(help_text());
  static const std::regex option_line(R"(^  (?:-(n?[A-Za-z0-9]), | {3}) {1,2}--([a-z0-9_-]+)(=\S+)?)");
  int lines = 0;
  std::string line;
  while (std::getline(help, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, option_line)) continue;
    ++lines;
    std::string name = m[2], letter = m[1];
    const cmdline_option *row = row_named(name);
    bool negated = false;
    if (!row && name.rfind("no-", 0) == 0) {
      row = row_named(name.substr(3));
      negated = true;
      if (row) {
        EXPECT_EQ(row->kind, option_kind::boolean) << line;
      }
    }
    if (!row) {
      ADD_FAILURE() << "no such option: " << line;
      continue;
    }
    int entry = long_index_of(name.c_str());
    if (m[3].matched) {
      EXPECT_NE(long_options[entry].has_arg, no_argument) << line;
    }
    if (letter.size() == 1) {
      int by_letter = optmap[static_cast<unsigned char>(letter[0]) - 32];
      if (by_letter < 0) {
        ADD_FAILURE() << "no such letter: " << line;
        continue;
      }
      const cmdline_option &lettered = option_data[long_options[by_letter].val];
      EXPECT_EQ(lettered.kind, row->kind) << line;
      EXPECT_STREQ(lettered.data ? lettered.data : "", row->data ? row->data : "") << line;
    } else if (letter.size() == 2) {
      // -n LETTER turns a setting off, or for no-clobber and no-parent on.
      EXPECT_TRUE(negated || name == "no-clobber" || name == "no-parent") << line;
    }
  }
  EXPECT_GT(lines, 100);
}

TEST(OptionData, NoPrefixKeepsEarlierResults) {
  const char *a = no_prefix("alpha");
  for (int i = 0; i < 100; ++i) no_prefix("filler");
  EXPECT_STREQ(a, "no-alpha");
}

}  // namespace
