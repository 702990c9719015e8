// Local file names for URLs, and the file-system helpers behind them, on a
// real temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/options.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "../support/options_snapshot.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh empty directory with default options.
class LocalName : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarva-urlfile-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    saved_.restore();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static std::string name_for(const char *text, const char *replaced = nullptr) {
    url_ptr u = url_parse(text, nullptr, nullptr, true);
    EXPECT_TRUE(u) << text;
    if (!u) return "<parse failed>";
    return url_file_name(u.get(), replaced).path;
  }
  static void touch(const std::string &name) {
    int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }

  options_snapshot saved_;
  fs::path dir_, old_cwd_;
};

struct NameCase {
  const char *what;
  void (*setup)();
  const char *url;
  const char *expected;
};

TEST_F(LocalName, DirectoryAndRestrictionOptions) {
  const char *full = "http://host:8080/dir/sub/file.html?x=1";
  const NameCase cases[] = {
      {"structure", [] { opt.dirstruct = true; }, full, "host:8080/dir/sub/file.html?x=1"},
      {"windows", [] { opt.dirstruct = true; opt.restrict_os = restrict_windows; }, full,
       "host+8080/dir/sub/file.html@x=1"},
      {"cut one", [] { opt.dirstruct = true; opt.cutdirs = 1; }, full, "host:8080/sub/file.html?x=1"},
      {"cut all", [] { opt.dirstruct = true; opt.cutdirs = 9; }, full, "host:8080/file.html?x=1"},
      {"protocol and prefix",
       [] { opt.dirstruct = true; opt.protocoldirectories = true; opt.dirprefix = "pre"; }, full,
       "pre/http/host:8080/dir/sub/file.html?x=1"},
      {"no host dir", [] { opt.dirstruct = true; opt.addhostdir = false; }, full, "dir/sub/file.html?x=1"},
      {"flat", [] {}, full, "file.html?x=1"},
      {"flat with prefix", [] { opt.dirprefix = "pre"; }, full, "pre/file.html?x=1"},
      {"default page", [] {}, "http://host/", "index.html"},
      {"default page in host dir", [] { opt.dirstruct = true; }, "http://host/", "host/index.html"},
      {"chosen default page", [] { opt.defaultpage = "home.htm"; }, "http://host/d/", "home.htm"},
      {"default port not written", [] { opt.dirstruct = true; }, "https://h:443/a", "h/a"},
      {"escaped slash stays one element", [] { opt.dirstruct = true; }, "http://host/a%2Fb/c?a=b/c",
       "host/a%2Fb/c?a=b%2Fc"},
      {"lower case with escape digits", [] { opt.dirstruct = true; opt.restrict_case = restrict_lowercase; },
       "http://host/Dir/File%2F", "host/dir/file%2f"},
      {"upper case", [] { opt.restrict_case = restrict_uppercase; }, "http://host/a%2fb", "A%2FB"},
      {"empty elements count for cutting", [] { opt.dirstruct = true; opt.cutdirs = 2; },
       "http://h/a//b/f", "h/b/f"},
      {"empty elements skipped", [] { opt.dirstruct = true; }, "http://h/a//b/f", "h/a/b/f"},
      {"windows characters", [] { opt.restrict_os = restrict_windows; }, "http://h/a:b*c%22%3C%7C",
       "a%3Ab%2Ac%22%3C%7C"},
      {"unix keeps windows characters", [] {}, "http://h/a:b*c%7C", "a:b*c|"},
      {"control characters", [] { opt.dirstruct = true; }, "http://h/a%0Ab/c%01d%7F",
       "h/a%0Ab/c%01d%7F"},
      {"control characters allowed", [] { opt.restrict_ctrl = false; }, "http://h/c%01d", "c\x01" "d"},
      {"UTF-8 kept, C1 bytes escaped", [] {}, "http://h/caf%C3%A9%C4%89", "caf\xc3\xa9\xc4%89"},
      {"non-ASCII escaped", [] { opt.restrict_nonascii = true; }, "http://h/caf%C3%A9", "caf%C3%A9"},
      {"IPv6 host", [] { opt.dirstruct = true; }, "http://[::1]:8080/x", "::1:8080/x"},
      {"IPv6 host on windows", [] { opt.dirstruct = true; opt.restrict_os = restrict_windows; },
       "http://[::1]:8080/x", "%3A%3A1+8080/x"},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.what);
    saved_.restore();
    c.setup();
    EXPECT_EQ(name_for(c.url), c.expected);
  }
}

// Nothing taken from a URL or a server may name a place outside the
// download directory.
TEST_F(LocalName, OutsideNamesStayInside) {
  opt.dirstruct = true;
  struct {
    const char *url, *replaced, *expected;
  } cases[] = {
      {"ftp://h/../../etc/passwd", nullptr, "h/%2E%2E/%2E%2E/etc/passwd"},
      {"ftp://h/..", nullptr, "h/%2E%2E"},
      {"http://h/%2E%2E/%2e%2e/x", nullptr, "h/%2E%2E/%2E%2E/x"},
      {"http://h/a/%2E%2E", nullptr, "h/a/%2E%2E"},
      {"http://h/../../x", nullptr, "h/x"},
      {"http://h/%2Fetc%2Fpasswd", nullptr, "h/%2Fetc%2Fpasswd"},
      {"http://h/d/f", "../evil", "h/d/..%2Fevil"},
      {"http://h/d/f", "/etc/passwd", "h/d/%2Fetc%2Fpasswd"},
      {"http://h/d/f", "..", "h/d/%2E%2E"},
      {"http://h/d/f?q", "", "h/d/f?q"},
      {"http://%2e%2e/x", nullptr, "%2E%2E/x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    std::string name = name_for(c.url, c.replaced);
    EXPECT_EQ(name, c.expected);
    fs::path resolved = fs::weakly_canonical(dir_ / name);
    EXPECT_EQ(resolved.string().rfind(fs::weakly_canonical(dir_).string() + "/", 0), 0u) << resolved;
  }
  // Names a server lists (set on the record one by one) are held to the
  // same rule.
  url_ptr u = url_parse("ftp://h/d/", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  url_set_file(u.get(), "../../x");
  EXPECT_EQ(url_file_name(u.get(), nullptr).path, "h/d/..%2F..%2Fx");
  url_set_file(u.get(), "..");
  EXPECT_EQ(url_file_name(u.get(), nullptr).path, "h/d/%2E%2E");
  url_set_dir(u.get(), "../a/..");
  url_set_file(u.get(), "f");
  EXPECT_EQ(url_file_name(u.get(), nullptr).path, "h/%2E%2E/a/%2E%2E/f");
  url_set_dir(u.get(), "/etc");
  EXPECT_EQ(url_file_name(u.get(), nullptr).path, "h/etc/f");

  // The same holds without the directory structure.
  opt.dirstruct = false;
  EXPECT_EQ(name_for("ftp://h/.."), "%2E%2E");
  EXPECT_EQ(name_for("http://h/d/f", "../../x"), "..%2F..%2Fx");
}

TEST_F(LocalName, ReplacedNameDropsQuery) {
  opt.dirstruct = true;
  EXPECT_EQ(name_for("http://h/d/f?q=1", "cd.txt"), "h/d/cd.txt");
}

TEST_F(LocalName, FreshNamesUnlessReused) {
  // Without a reuse option a taken name gets a numeric suffix.
  EXPECT_EQ(name_for("http://h/f"), "f");
  touch("f");
  EXPECT_EQ(name_for("http://h/f"), "f.1");
  touch("f.1");
  EXPECT_EQ(name_for("http://h/f"), "f.2");
  // With one the caller gets the name as is.
  opt.noclobber = true;
  EXPECT_EQ(name_for("http://h/f"), "f");
  saved_.restore();
  opt.backups = 2;
  EXPECT_EQ(name_for("http://h/f"), "f");
  // A directory in the way is never reused.
  saved_.restore();
  opt.noclobber = true;
  ASSERT_EQ(mkdir("g", 0755), 0);
  EXPECT_EQ(name_for("http://h/g"), "g.1");
}

TEST_F(LocalName, OverlongNamesAreShortened) {
  long max = pathconf(".", _PC_NAME_MAX);
  if (max <= 19 || max > 4000) GTEST_SKIP() << "no usable name limit here";
  std::string file(size_t(max) + 45, 'n');
  std::string text = "http://h/" + file;
  testing::internal::CaptureStderr();
  std::string name = name_for(text.c_str());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, std::string(size_t(max - 19), 'n'));
  EXPECT_NE(log.find("The name is too long, " + std::to_string(file.size()) + " chars total.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Trying to shorten...\n"), std::string::npos);
  EXPECT_NE(log.find("New name is " + name + ".\n"), std::string::npos);
  // The shortened name can actually be created, and a name at the limit is kept.
  touch(name);
  std::string exact(size_t(max - 19), 'e');
  EXPECT_EQ(name_for(("http://h/" + exact).c_str()), exact);
}

TEST_F(LocalName, MkalldirsAndMakeDirectory) {
  EXPECT_EQ(mkalldirs("plain.html"), 0);
  EXPECT_EQ(mkalldirs("x/y/z/f.html"), 0);
  EXPECT_TRUE(fs::is_directory("x/y/z"));
  EXPECT_FALSE(fs::exists("x/y/z/f.html"));
  EXPECT_EQ(mkalldirs("x/y/z/g.html"), 0);

  // A plain file where a directory must go is replaced by the directory.
  ASSERT_EQ(mkdir("a", 0755), 0);
  touch("a/b");
  EXPECT_EQ(mkalldirs("a/b/c.html"), 0);
  EXPECT_TRUE(fs::is_directory("a/b"));

  EXPECT_EQ(make_directory("m/n/o"), 0);
  EXPECT_TRUE(fs::is_directory("m/n/o"));
  EXPECT_EQ(make_directory("m/n/o"), 0);
  std::string abs = (dir_ / "abs/one").string();
  EXPECT_EQ(make_directory(abs.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(abs));

  // A component that cannot be created fails the whole call.
  touch("file");
  testing::internal::CaptureStderr();
  EXPECT_NE(make_directory("file/sub/dir"), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(LocalName, PredicatesAndExclusiveCreation) {
  touch("f");
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(symlink("d", "link-to-dir"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  EXPECT_TRUE(file_exists_p("f"));
  EXPECT_TRUE(file_exists_p("d"));
  EXPECT_FALSE(file_exists_p("nothing"));
  EXPECT_TRUE(file_non_directory_p("f"));
  EXPECT_FALSE(file_non_directory_p("d"));
  EXPECT_TRUE(file_non_directory_p("link-to-dir"));
  EXPECT_FALSE(file_non_directory_p("nothing"));

  FILE *fp = fopen("sized", "wb");
  ASSERT_TRUE(fp);
  fputs("hello", fp);
  fclose(fp);
  EXPECT_EQ(file_size("sized"), 5);
  EXPECT_EQ(file_size("nothing"), -1);

  errno = 0;
  EXPECT_FALSE(fopen_excl("f", true));
  EXPECT_EQ(errno, EEXIST);
  // Exclusive creation does not follow a symbolic link to a new target.
  EXPECT_FALSE(fopen_excl("dangling", true));
  EXPECT_FALSE(fs::exists("missing"));

  std::optional<std::string> opened;
  fp = unique_create("f", true, &opened);
  ASSERT_TRUE(fp);
  fclose(fp);
  EXPECT_EQ(opened, "f.1");
  fp = unique_create("new", false, &opened);
  ASSERT_TRUE(fp);
  fclose(fp);
  EXPECT_EQ(opened, "new");
  EXPECT_TRUE(fs::exists("new"));
  // A name taken by a dangling link is not reused either.
  EXPECT_EQ(unique_name("dangling"), "dangling.1");
  EXPECT_FALSE(unique_create("no-such-dir/x", true, &opened));
  EXPECT_FALSE(opened);

  EXPECT_EQ(file_merge("dir/.listing", "x"), "dir/x");
  EXPECT_EQ(file_merge(".listing", "x"), "x");
  EXPECT_EQ(file_merge("a/b/", "x"), "a/b/x");
}

} // namespace
