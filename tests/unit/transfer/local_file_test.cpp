// The local-file opener: its three ways of opening, backups and --unlink,
// the download directory made when missing, and links planted below it.
#include "transfer/local_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../log/log_capture.h"
#include "../support/test_files.h"
#include "core/options.h"

namespace {

std::string slurp(const std::string &name) {
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return "<none>";
  std::string s = file_contents(fp);
  fclose(fp);
  return s;
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// The download root is the directory "dl" inside the scratch directory. Names made with t.file()
// therefore lie outside the root, which the link tests use for their victims.
struct LocalFile : OptionsGuard {
  LogToFile log;
  temp_dir t;
  std::string root;
  void SetUp() override {
    // The base class must run its own SetUp first, as this override replaces it.
    OptionsGuard::SetUp();
    root = t.file("dl");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  // Opens ROOT/NAME as HOW says and writes "new" to it.
  uerr_t open_and_write(const std::string &name, local_open how) {
    FILE *fp = nullptr;
    uerr_t res = local_file_open(root + "/" + name, root, how, &fp);
    // A stream is handed back exactly when the result is RES_OK; on every other result the pointer
    // must still be null.
    EXPECT_EQ(res == RES_OK, fp != nullptr);
    if (fp) {
      fputs("new", fp);
      fclose(fp);
    }
    return res;
  }
};

TEST_F(LocalFile, EachWayOfOpeningAnExistingFile) {
  struct {
    local_open how;
    uerr_t result;
    const char *content;
  } cases[] = {
      {local_open::append, RES_OK, "oldnew"},
      {local_open::overwrite, RES_OK, "new"},
      {local_open::exclusive, RES_FILE_EXISTS, "old"},
  };
  for (auto &c : cases) {
    // Each pass starts again from "old", because the pass before may have changed the file.
    write_file(root + "/f", "old");
    EXPECT_EQ(open_and_write("f", c.how), c.result);
    EXPECT_EQ(slurp(root + "/f"), c.content);
  }
  EXPECT_NE(log.text().find("/f has sprung into existence.\n"), std::string::npos) << log.text();
  EXPECT_EQ(open_and_write("fresh", local_open::exclusive), RES_OK);
  EXPECT_EQ(slurp(root + "/fresh"), "new");
}

TEST_F(LocalFile, UnlinkLeavesOtherNamesOfTheOldFileAlone) {
  opt.unlink = true;
  write_file(root + "/f", "old");
  // The hard link gives the same file a second name. Truncating in place would change both names,
  // so "other" keeps "old" only if the first name is removed and a new file is made.
  ASSERT_EQ(link((root + "/f").c_str(), t.file("other").c_str()), 0);
  EXPECT_EQ(open_and_write("f", local_open::overwrite), RES_OK);
  EXPECT_EQ(slurp(root + "/f"), "new");
  EXPECT_EQ(slurp(t.file("other")), "old");
}

TEST_F(LocalFile, BackupsRotateBeforeTheOpen) {
  // With two backups, f.1 moves to f.2 and f to f.1 before the new file is opened, and the former
  // f.2 is lost. The order matters: moving f first would overwrite "older".
  opt.backups = 2;
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
  write_file(root + "/d/f", "current");
  write_file(root + "/d/f.1", "older");
  write_file(root + "/d/f.2", "oldest");
  EXPECT_EQ(open_and_write("d/f", local_open::overwrite), RES_OK);
  EXPECT_EQ(slurp(root + "/d/f"), "new");
  EXPECT_EQ(slurp(root + "/d/f.1"), "current");
  EXPECT_EQ(slurp(root + "/d/f.2"), "older");
}

TEST_F(LocalFile, TheDownloadDirectoryAndTheWayToTheFileAreMade) {
  // Three levels of the root are missing here, and two more below it lead to the file.
  root = t.file("not/yet/there");
  EXPECT_EQ(open_and_write("a/b/f", local_open::exclusive), RES_OK);
  EXPECT_EQ(slurp(root + "/a/b/f"), "new");
}

TEST_F(LocalFile, NothingActsThroughALinkPlantedAsADirectory) {
  std::string outside = t.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/sub").c_str()), 0);
  struct {
    local_open how;
    bool unlink;
    int backups;
  } cases[] = {
      {local_open::append, false, 0},   {local_open::overwrite, false, 0},
      {local_open::exclusive, false, 0}, {local_open::overwrite, true, 0},
      {local_open::overwrite, false, 3}, {local_open::append, false, 1},
  };
  for (auto &c : cases) {
    // The victim is written afresh on every pass, so damage done by one combination cannot hide
    // behind the next.
    write_file(outside + "/f", "victim");
    opt.unlink = c.unlink;
    opt.backups = c.backups;
    // Cleared so that the ELOOP checked below comes from this open and not from an earlier pass.
    errno = 0;
    EXPECT_EQ(open_and_write("sub/f", c.how), RES_FILE_OPEN_FAILED);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(slurp(outside + "/f"), "victim");
    // A backup name here would mean that the rotation had gone through the link, even though the
    // open was refused.
    EXPECT_FALSE(exists(outside + "/f.1"));
  }
  EXPECT_NE(log.text().find("/sub/f: refusing to write through the symbolic link '" + root +
                            "/sub'.\n"),
            std::string::npos)
      << log.text();
}

TEST_F(LocalFile, ALinkAsTheFileItselfIsNeitherFollowedNorRotated) {
  std::string victim = t.file("victim");
  write_file(victim, "victim");
  ASSERT_EQ(symlink(victim.c_str(), (root + "/f").c_str()), 0);
  opt.backups = 1;
  EXPECT_EQ(open_and_write("f", local_open::append), RES_FILE_OPEN_FAILED);
  EXPECT_EQ(open_and_write("f", local_open::overwrite), RES_FILE_OPEN_FAILED);
  EXPECT_EQ(slurp(victim), "victim");
  // Had the rotation renamed the link, f.1 would now be that link, and exists would see it because
  // it does not follow links.
  EXPECT_FALSE(exists(root + "/f.1"));
}

}  // namespace
