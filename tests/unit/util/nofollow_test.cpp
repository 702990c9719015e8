// Tests of opening files below a trusted directory without following links.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/test_files.h"
#include "util/nofollow.h"

namespace {

// `ls -A` also lists names that start with a dot, so even a hidden file makes the output non-empty
// and the test fail. The path sits inside single quotes, so it must not contain one.
bool is_empty_dir(const std::string &d) {
  std::string cmd = "test -z \"$(ls -A '" + d + "')\"";
  return std::system(cmd.c_str()) == 0;
}

// Each test gets a fresh pair of sibling directories: `base` serves as the trusted directory,
// `outside` as the place no write may reach. A failed ASSERT in SetUp skips the test body.
struct nofollow_tree : ::testing::Test {
  temp_dir t;
  std::string outside, base;
  void SetUp() override {
    outside = t.file("outside");
    base = t.file("base");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  }
};

TEST_F(nofollow_tree, makes_missing_directories_and_writes_the_file) {
  FILE *fp = fopen_nofollow(base + "/a/b/c/f.txt", base.c_str(), "wb", true);
  ASSERT_NE(fp, nullptr);
  fputs("x", fp);
  // The byte may sit in the stdio buffer until fclose, so the size is read only afterwards.
  fclose(fp);
  struct stat st;
  ASSERT_EQ(stat((base + "/a/b/c/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(nofollow_tree, refuses_a_link_anywhere_below_the_trusted_directory) {
  ASSERT_EQ(mkdir((base + "/a").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (base + "/a/evil").c_str()), 0);
  // Nothing exists at `outside/f`, so an open that followed this link in mode wb or ab would
  // create the file there, and the emptiness check at the end would see it.
  ASSERT_EQ(symlink((outside + "/f").c_str(), (base + "/last").c_str()), 0);
  struct {
    std::string path;
    const char *mode;
  } cases[] = {
      {base + "/a/evil/f", "wb"},       // a link to a directory on the way
      {base + "/a/evil/new/f", "wb"},   // and below it, to be created
      {base + "/a/evil/f", "ab"},
      {base + "/last", "wb"},           // the file itself a link
      {base + "/last", "ab"},
  };
  for (auto &c : cases) {
    std::string failed;
    // Cleared so that an ELOOP left by the previous case can't pass for this one.
    errno = 0;
    FILE *fp = fopen_nofollow(c.path, base.c_str(), c.mode, true, &failed);
    EXPECT_EQ(fp, nullptr) << c.path;
    if (fp) fclose(fp);
    EXPECT_EQ(errno, ELOOP) << c.path;
    EXPECT_FALSE(failed.empty());
  }
  errno = 0;
  // Exclusive creation finds the name taken, whatever the link points to, so the error is EEXIST
  // instead of ELOOP.
  EXPECT_EQ(fopen_nofollow(base + "/last", base.c_str(), "xb", true), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(is_empty_dir(outside));
}

TEST_F(nofollow_tree, a_missing_trusted_prefix_is_made_only_with_the_directories) {
  std::string prefix = base + "/new/er/";
  errno = 0;
  EXPECT_EQ(fopen_nofollow(prefix + "f", prefix.c_str(), "wb", false), nullptr);
  EXPECT_EQ(errno, ENOENT);
  FILE *fp = fopen_nofollow(prefix + "d/f", prefix.c_str(), "wb", true);
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(access((base + "/new/er/d/f").c_str(), F_OK), 0);
}

TEST_F(nofollow_tree, the_trusted_prefix_itself_may_be_a_link) {
  std::string link = t.file("prefix");
  ASSERT_EQ(symlink(base.c_str(), link.c_str()), 0);
  FILE *fp = fopen_nofollow(link + "/d/f", link.c_str(), "wb", true);
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(access((base + "/d/f").c_str(), F_OK), 0);
  // Not trusted when the path does not start with it at a component.
  EXPECT_EQ(fopen_nofollow(link + "/d/g", (link + "x").c_str(), "wb", true), nullptr);
  // Without a trusted part, `prefix` is checked like the other components, and it is a link.
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(nofollow_tree, a_plain_file_in_the_way_of_a_directory_is_replaced) {
  write_file(base + "/d", "old");
  FILE *fp = fopen_nofollow(base + "/d/f", base.c_str(), "wb", true);
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  struct stat st;
  ASSERT_EQ(stat((base + "/d").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(nofollow_tree, dot_dot_and_relative_paths) {
  // As text this path starts with `base`, yet it resolves to the sibling directory, so comparing
  // prefixes alone would let it through.
  EXPECT_EQ(fopen_nofollow(base + "/../outside/f", base.c_str(), "wb", true), nullptr);
  EXPECT_TRUE(is_empty_dir(outside));
  // Relative to the working directory, every component is checked.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), "host"), 0);
  FILE *bad = fopen_nofollow("host/f", nullptr, "wb", true);
  FILE *good = fopen_nofollow("./real/f", nullptr, "wb", true);
  // The working directory belongs to the whole process, so it is restored before the ASSERT on
  // `good`, which could leave the test early.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(bad, nullptr);
  ASSERT_NE(good, nullptr);
  fclose(good);
  EXPECT_TRUE(is_empty_dir(outside));
}

}  // namespace
