// Tests of the listing filters of the FTP traversal and of the mode a
// preserved permission gives a file.
#include <gtest/gtest.h>

#include "ftp/ftp.h"

namespace {

// Dots count only as whole path components: "a..b" and "..." pass both checks. A leading '/' or a
// "../" step makes a row insecure, while a closing "dir/.." is merely unusable. Each insecure row
// is unusable as well.
TEST(ftp_tree, names_no_local_file_may_be_made_from) {
  struct {
    const char *name;
    bool insecure, unusable;
  } cases[] = {
      {"file.txt", false, false}, {"-rf", false, false},       {"...", false, false},
      {".hidden", false, false},  {"a..b", false, false},      {"ctl\x01", false, false},
      {"/etc", true, true},       {"../x", true, true},        {"a/../../b", true, true},
      {"..", false, true},        {".", false, true},          {"a/b", false, true},
      {"dir/..", false, true},    {"cr\rlf", false, true},     {"", false, true},
  };
  for (auto &c : cases) {
    EXPECT_EQ(has_insecure_name_p(c.name), c.insecure) << c.name;
    EXPECT_EQ(has_unusable_name_p(c.name), c.unusable) << c.name;
  }
  // The length of 3 carries the NUL into the view; built from the bare literal, the view would
  // stop at "a", a usable name.
  EXPECT_TRUE(has_unusable_name_p(std::string_view("a\0b", 3)));
}

TEST(ftp_tree, of_entries_with_one_name_the_last_survives_in_order) {
  fileinfo_list l;
  for (auto [name, size] : {std::pair{"a", 1}, {"b", 2}, {"a", 3}, {"../c", 4}, {"d", 5},
                            {"b", 6}, {"a", 7}}) {
    fileinfo f;
    f.name = name;
    f.size = size;
    l.push_back(f);
  }
  remove_invalid_entries(l);
  // Seven entries shrink to three: "../c" goes for its name, a keeps 7 over 1 and 3, b keeps 6
  // over 2, and both stand where their last entry stood, after d.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].name, "d");
  EXPECT_EQ(l[1].name, "b");
  EXPECT_EQ(l[1].size, 6);
  EXPECT_EQ(l[2].name, "a");
  EXPECT_EQ(l[2].size, 7);
}

// Only the low nine bits pass, so 04755 loses its setuid bit and gives 0755.
TEST(ftp_tree, preserved_permissions_are_the_listings_without_special_bits) {
  // The umask does not narrow them: keeping the remote mode is the point.
  struct {
    int perms;
    unsigned mode;
  } cases[] = {
      {0644, 0644}, {0600, 0600}, {0777, 0777}, {0666, 0666},
      {04755, 0755}, {02775, 0775}, {01777, 0777}, {07777, 0777},
  };
  for (auto &c : cases) EXPECT_EQ(listing_file_mode(c.perms), c.mode) << std::oct << c.perms;
}

}  // namespace
