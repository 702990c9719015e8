// Invariants of the command-line option table and the parser tables built
// from it: every option must reach a real configuration command, letters
// must map to the right rows, and negated forms must carry the marker.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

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
  ASSERT_EQ(option_data_count, 149);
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
  EXPECT_EQ(values, 73);
  EXPECT_EQ(booleans, 68);
  // The special commands the driver itself sets must exist as well.
  for (const char *cmd : {"logfile", "noclobber", "noparent", "removelisting", "verbose",
                          "addhostdir", "dirstruct", "spider", "method", "bodydata", "bodyfile"})
    EXPECT_GE(command_by_name(cmd), 0) << cmd;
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

TEST(OptionData, NoPrefixKeepsEarlierResults) {
  const char *a = no_prefix("alpha");
  for (int i = 0; i < 100; ++i) no_prefix("filler");
  EXPECT_STREQ(a, "no-alpha");
}

}  // namespace
