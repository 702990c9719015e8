// Which links recursion queues: the tests of download_child_p in their order,
// and the redirection test built on them.  Robots exclusion is off here (it
// needs a server); the integration tests cover it.
#include <gtest/gtest.h>

#include <functional>

#include "core/options.h"
#include "recur/recur.h"
#include "rules/rules.h"
#include "url/url.h"
#include "url/urlpos.h"
#include "../support/options_snapshot.h"

namespace {

url_ptr parse(const char *text) {
  int err = 0;
  url_ptr u = url_parse(text, &err, nullptr, false);
  EXPECT_TRUE(u) << text;
  return u;
}

struct Link {
  const char *url;
  bool was_relative = false;
  bool is_inline = false;
};

class Child : public testing::Test {
protected:
  void SetUp() override {
    opt = options{};
    opt.robots = false;
    opt.recursive = true;
    blacklist_ = make_string_hash_table<bool>(0);
  }
  void TearDown() override { saved_.restore(); }

  bool wanted(const Link &l, const char *parent = "http://h/a/b/index.html", int depth = 0,
              const char *start = "http://h/a/b/") {
    urlpos link;
    link.url = parse(l.url);
    link.was_relative = l.was_relative;
    link.is_inline = l.is_inline;
    url_ptr p = parse(parent), s = parse(start);
    return download_child_p(&link, p.get(), depth, s.get(), blacklist_.get(), nullptr);
  }

  std::unique_ptr<string_set> blacklist_;

private:
  options_snapshot saved_;
};

struct Case {
  const char *what;
  std::function<void()> set;
  Link link;
  bool wanted;
  int depth = 0;
};

TEST_F(Child, EachTestRefusesOnlyWhatItCovers) {
  const Case cases[] = {
      {"plain same-host link", [] {}, {"http://h/x.html"}, true},
      {"https counts as the same family", [] {}, {"https://h/x.html"}, true},
      {"https only", [] { opt.httpsonly = true; }, {"http://h/x.html"}, false},
      {"https only, https link", [] { opt.httpsonly = true; }, {"https://h/x.html"}, true},
      {"ftp without --follow-ftp", [] {}, {"ftp://h/x"}, false},
      {"ftp with --follow-ftp", [] { opt.followftp = true; }, {"ftp://h/x"}, true},
      {"relative only, absolute link", [] { opt.relativeonly = true; }, {"http://h/x.html"}, false},
      {"relative only, relative link", [] { opt.relativeonly = true; },
       {"http://h/x.html", true}, true},
      // -L concerns http links only.
      {"relative only, ftp link", [] { opt.relativeonly = true; opt.followftp = true; },
       {"ftp://h/x"}, true},
      {"-D other", [] { opt.domains = {"other.example"}; }, {"http://h/x.html"}, false},
      {"--exclude-domains", [] { opt.excludedomains = {"h"}; }, {"http://h/x.html"}, false},
      // Without -H another host is refused by the same-host test.
      {"other host", [] {}, {"http://other/x.html"}, false},
      {"other host with -H", [] { opt.spanhosts = true; }, {"http://other/x.html"}, true},
      {"-H and -D", [] { opt.spanhosts = true; opt.domains = {"example"}; },
       {"http://a.example/x.html"}, true},
      {"-H and -D refusing", [] { opt.spanhosts = true; opt.domains = {"example"}; },
       {"http://a.other/x.html"}, false},
      {"host case is ignored", [] {}, {"http://H/x.html"}, true},
      // The same-host test applies within one scheme family only.
      {"ftp link to another host", [] { opt.followftp = true; }, {"ftp://other/x"}, true},
      {"-np sibling", [] { opt.noparent = true; }, {"http://h/a/x"}, false},
      {"-np deeper", [] { opt.noparent = true; }, {"http://h/a/b/c/d"}, true},
      {"-np same directory", [] { opt.noparent = true; }, {"http://h/a/b/x.png"}, true},
      {"-np look-alike dir", [] { opt.noparent = true; }, {"http://h/a/bc/x"}, false},
      {"-np -p requisite", [] { opt.noparent = true; opt.pagerequisites = true; },
       {"http://h/img/x.png", false, true}, true},
      {"-np -p page", [] { opt.noparent = true; opt.pagerequisites = true; },
       {"http://h/img/x.html"}, false},
      {"-np other port", [] { opt.noparent = true; opt.spanhosts = true; },
       {"http://h:81/x.html"}, true},
      {"-np https twin, port not compared", [] { opt.noparent = true; },
       {"https://h/x.html"}, false},
      {"-I", [] { opt.includedirectories = {"/a/b/c"}; }, {"http://h/a/b/c/x"}, true},
      {"-I outside", [] { opt.includedirectories = {"/a/b/c"}; }, {"http://h/a/x"}, false},
      {"-X", [] { opt.excludedirectories = {"/a"}; }, {"http://h/a/x"}, false},
      {"regex", [] {
         opt.regex_match_fn = match_posix_regex;
         opt.rejectregex_compiled = compile_posix_regex("\\?sort=");
       }, {"http://h/list?sort=asc"}, false},
      {"regex passes", [] {
         opt.regex_match_fn = match_posix_regex;
         opt.rejectregex_compiled = compile_posix_regex("\\?sort=");
       }, {"http://h/list?page=2"}, true},
      // -A spares HTML pages while they can lead further, never other names.
      {"-A jpg, html page", [] { opt.accept = {"jpg"}; }, {"http://h/p.html"}, true},
      {"-A jpg, image", [] { opt.accept = {"jpg"}; }, {"http://h/i.jpg"}, true},
      {"-A jpg, text", [] { opt.accept = {"jpg"}; }, {"http://h/t.txt"}, false},
      {"-A jpg, directory", [] { opt.accept = {"jpg"}; }, {"http://h/d/"}, true},
      {"-A jpg, html page at the last level", [] { opt.accept = {"jpg"}; opt.reclevel = 2; },
       {"http://h/p.html"}, false, 1},
      {"-A jpg, html page before the last level", [] { opt.accept = {"jpg"}; opt.reclevel = 3; },
       {"http://h/p.html"}, true, 1},
      {"-A jpg -p, html page at the last level",
       [] { opt.accept = {"jpg"}; opt.reclevel = 2; opt.pagerequisites = true; },
       {"http://h/p.html"}, true, 1},
      {"-R html refuses pages too", [] { opt.reject = {"html"}; opt.reclevel = 1; },
       {"http://h/p.html"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    opt = options{};
    opt.robots = false;
    opt.reclevel = 5;
    c.set();
    blacklist_ = make_string_hash_table<bool>(0);
    EXPECT_EQ(wanted(c.link, "http://h/a/b/index.html", c.depth), c.wanted);
  }
}

TEST_F(Child, SameHostIsJudgedAgainstTheParentNotTheStart) {
  opt.spanhosts = false;
  EXPECT_TRUE(wanted({"http://other/y.html"}, "http://other/x.html", 1, "http://h/"));
  EXPECT_FALSE(wanted({"http://h/y.html"}, "http://other/x.html", 1, "http://h/"));
}

// A walk that starts at an FTP URL (fetched through an HTTP proxy) can only
// lead on through FTP links, so it follows them without --follow-ftp; a walk
// from an HTTP page does not, and the options are left as they were.
TEST_F(Child, AWalkFromAnFtpUrlFollowsFtpLinks) {
  EXPECT_TRUE(wanted({"ftp://h/a/b/x"}, "ftp://h/a/b/", 1, "ftp://h/a/b/"));
  EXPECT_TRUE(wanted({"ftp://h/a/b/x"}, "http://h/a/b/i.html", 1, "ftp://h/a/b/"));
  EXPECT_FALSE(wanted({"ftp://h/a/b/x"}, "http://h/a/b/i.html", 1, "http://h/a/b/"));
  EXPECT_FALSE(opt.followftp);
}

TEST_F(Child, BlacklistedUrlsAreRefused) {
  string_set_add(blacklist_.get(), "http://h/seen.html");
  EXPECT_FALSE(wanted({"http://h/seen.html"}));
  EXPECT_TRUE(wanted({"http://h/unseen.html"}));
  // Escapes of unreserved characters and hex case do not make a new URL;
  // escapes of reserved ones and letter case do.
  EXPECT_FALSE(wanted({"http://h/s%65en.html"}));
  EXPECT_FALSE(wanted({"http://h/%73%65%65%6E.html"}));
  string_set_add(blacklist_.get(), "http://h/~user/a%2Fb");
  EXPECT_FALSE(wanted({"http://h/%7euser/a%2fb"}));
  EXPECT_TRUE(wanted({"http://h/~user/a/b"}));
  EXPECT_TRUE(wanted({"http://h/Seen.html"}));
  // Deciding does not blacklist: the caller does when it queues.
  EXPECT_TRUE(wanted({"http://h/unseen.html"}));
}

TEST_F(Child, RedirectionsPassAsFlaglessLinksOfTheUrlThatRedirected) {
  url_ptr requested = parse("http://h/a/b/page");
  url_ptr start = parse("http://h/a/b/");
  auto ask = [&](const char *target) {
    return descend_redirect_p(target, requested.get(), 0, start.get(), blacklist_.get(), nullptr);
  };
  EXPECT_TRUE(ask("http://h/a/b/other"));
  EXPECT_FALSE(ask("http://elsewhere/"));
  opt.spanhosts = true;
  EXPECT_TRUE(ask("http://elsewhere/"));
  // A redirection is never a relative link, nor a requisite.
  opt.relativeonly = true;
  EXPECT_FALSE(ask("http://h/a/b/other"));
  opt.relativeonly = false;
  opt.noparent = true;
  opt.pagerequisites = true;
  EXPECT_FALSE(ask("http://h/img/x.png"));
  string_set_add(blacklist_.get(), "http://h/a/b/seen");
  EXPECT_FALSE(ask("http://h/a/b/seen"));
}

}  // namespace
