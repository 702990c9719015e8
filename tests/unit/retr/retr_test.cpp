/*
 * Exercises the helpers around a retrieval: rotating backups, choosing a proxy, naming the local
 * file and recognising a URL given as the input file. Most of them take their orders from the
 * global opt, and the proxy choice also from the environment, so a test sets those first and then
 * calls the helper. The fixture supplies a scratch directory with real files for the rotation
 * tests and puts the options back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/options.h"
#include "retr/retr.h"
#include "transfer/loop_services.h"
#include "url/url.h"
#include "../support/options_snapshot.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call looks at the file.
void spit(const fs::path &p, const std::string &s) { std::ofstream(p) << s; }

class RetrTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests in one process share
    // the name, which works because TearDown removes the directory.
    dir_ = fs::temp_directory_path() / ("retr_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
    // Proxy variables inherited from the shell or left by an earlier test would otherwise affect
    // the outcome.
    for (const char *v : {"http_proxy", "https_proxy", "ftp_proxy"}) unsetenv(v);
  }
  void TearDown() override {
    saved_.restore();
    fs::remove_all(dir_);
  }
  options_snapshot saved_;
  fs::path dir_;
};

// Every copy moves up one number and the current file becomes name.1, leaving its own name free.
// With backups at 3, no name.4 may appear.
TEST_F(RetrTest, RotateBackupsShiftsNumberedCopies) {
  fs::path f = dir_ / "name";
  spit(f, "current");
  spit(dir_ / "name.1", "one");
  spit(dir_ / "name.2", "two");
  spit(dir_ / "name.3", "three");
  opt.backups = 3;
  rotate_backups(f.c_str());
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(slurp(dir_ / "name.1"), "current");
  EXPECT_EQ(slurp(dir_ / "name.2"), "one");
  EXPECT_EQ(slurp(dir_ / "name.3"), "two");  // the oldest is overwritten
  EXPECT_FALSE(fs::exists(dir_ / "name.4"));
}

TEST_F(RetrTest, RotateBackupsLeavesNonRegularFilesAlone) {
  fs::create_directory(dir_ / "d");
  opt.backups = 2;
  rotate_backups((dir_ / "d").c_str());
  EXPECT_TRUE(fs::is_directory(dir_ / "d"));
  EXPECT_FALSE(fs::exists(dir_ / "d.1"));
}

TEST_F(RetrTest, ProxyChoice) {
  struct Case {
    const char *url;
    bool useproxy;
    std::vector<std::string> noproxy;
    const char *opt_http, *env_http, *env_https;
    std::optional<std::string> expect;
  };
  const Case cases[] = {
      {"http://a.example.com/", true, {}, nullptr, "http://p:3128/", nullptr, "http://p:3128/"},
      {"http://a.example.com/", true, {}, "http://o:1/", "http://p:3128/", nullptr, "http://o:1/"},
      {"http://a.example.com/", false, {}, "http://o:1/", "http://p:3128/", nullptr, std::nullopt},
      {"http://a.example.com/", true, {"example.com"}, nullptr, "http://p/", nullptr, std::nullopt},
      {"http://a.example.com/", true, {"other.com"}, nullptr, "http://p/", nullptr, "http://p/"},
      {"https://a.example.com/", true, {}, nullptr, "http://p/", "http://sp/", "http://sp/"},
      {"https://a.example.com/", true, {}, nullptr, "http://p/", nullptr, std::nullopt},
      {"http://a.example.com/", true, {}, nullptr, "", nullptr, std::nullopt},
      {"http://a.example.com/", true, {}, nullptr, "proxy.local:8080", nullptr,
       "http://proxy.local:8080"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    opt.useproxy = c.useproxy;
    opt.noproxy = c.noproxy;
    // Cleared for each row, since a proxy set by one row would otherwise carry over into the next.
    opt.httpproxy.reset();
    opt.httpsproxy.reset();
    if (c.opt_http) opt.httpproxy = c.opt_http;
    if (c.env_http) setenv("http_proxy", c.env_http, 1); else unsetenv("http_proxy");
    if (c.env_https) setenv("https_proxy", c.env_https, 1); else unsetenv("https_proxy");
    int err = 0;
    url_ptr u = url_parse(c.url, &err, nullptr, false);
    ASSERT_TRUE(u);
    EXPECT_EQ(getproxy(u.get()), c.expect);
    // Both functions must give the same verdict: a proxy is in use exactly when getproxy returns
    // one.
    EXPECT_EQ(url_uses_proxy(u.get()), c.expect.has_value());
  }
  EXPECT_FALSE(url_uses_proxy(nullptr));
}

TEST_F(RetrTest, SetLocalFileFollowsOutputDocument) {
  std::optional<std::string> name = "keep";
  opt.outputdocument.reset();
  set_local_file(&name, "default");
  EXPECT_EQ(name, "default");
  opt.outputdocument = "out.txt";
  // With an output document that is not a regular file, the name is left as it was; once the flag
  // is true, the name becomes that of the output document.
  output_stream_regular = false;
  name = "keep";
  set_local_file(&name, "default");
  EXPECT_EQ(name, "keep");
  output_stream_regular = true;
  set_local_file(&name, "default");
  EXPECT_EQ(name, "out.txt");
  // This flag is a variable outside opt, so the test sets it back by hand.
  output_stream_regular = false;
}

// The answer depends on earlier calls, so the order matters: the null and the plain file name do
// not use up the single true answer, but the first URL does.
TEST_F(RetrTest, InputFileUrlAnswersTrueOnce) {
  EXPECT_FALSE(input_file_url(nullptr));
  EXPECT_FALSE(input_file_url("list.txt"));
  EXPECT_TRUE(input_file_url("http://host/list"));
  EXPECT_FALSE(input_file_url("http://host/list"));
}

}  // namespace
