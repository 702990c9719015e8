// robots.txt: which rules apply to this program, and which paths they allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "recur/res.h"

namespace {

struct PathCase {
  const char *path;
  bool allowed;
};

void expect_paths(const char *robots, std::initializer_list<PathCase> cases) {
  robots_specs_ptr specs = res_parse(robots);
  ASSERT_TRUE(specs);
  for (const PathCase &c : cases)
    EXPECT_EQ(res_match_path(specs.get(), c.path), c.allowed)
        << "path '" << c.path << "' under:\n" << robots;
}

TEST(Robots, DisallowIsAPrefixOfThePath) {
  expect_paths("User-agent: *\nDisallow: /private\n",
               {{"private", false}, {"private/x", false}, {"privateer", false},
                {"public", true}, {"", true}, {"x/private", true}});
}

TEST(Robots, WhichRecordApplies) {
  // A record naming us replaces the general one.
  expect_paths("User-agent: *\nDisallow: /a\n\nUser-agent: tarva\nDisallow: /b\n",
               {{"a", true}, {"b", false}});
  // The order of the records does not matter for that.
  expect_paths("User-agent: tarva\nDisallow: /b\n\nUser-agent: *\nDisallow: /a\n",
               {{"a", true}, {"b", false}});
  expect_paths("User-agent: TARVA\nDisallow: /b\n", {{"b", false}});
  // Only the bare token counts, and only whole.
  expect_paths("User-agent: tarva/1.0\nDisallow: /b\n", {{"b", true}});
  expect_paths("User-agent: tarvax\nDisallow: /b\n", {{"b", true}});
  expect_paths("User-agent: Mozilla\nDisallow: /\n", {{"x", true}});
  // Several User-agent lines open one record.
  expect_paths("User-agent: foo\nUser-agent: *\nDisallow: /c\n", {{"c", false}});
  // Once one line of a run matched, the later ones are not examined: this
  // is a "*" record, so a later record naming us still replaces it.
  expect_paths("User-agent: *\nUser-agent: tarva\nDisallow: /c\n"
               "User-agent: tarva\nDisallow: /d\n",
               {{"c", true}, {"d", false}});
  // A User-agent line after rules starts a new record.
  expect_paths("User-agent: *\nDisallow: /a\nUser-agent: other\nDisallow: /b\n",
               {{"a", false}, {"b", true}});
  // Rules before any User-agent line belong to nobody.
  expect_paths("Disallow: /a\nUser-agent: *\nDisallow: /b\n", {{"a", true}, {"b", false}});
}

TEST(Robots, RuleOrderNotLengthDecides) {
  expect_paths("User-agent: *\nAllow: /a/b\nDisallow: /a\n",
               {{"a/b/c", true}, {"a/c", false}, {"b", true}});
  expect_paths("User-agent: *\nDisallow: /a\nAllow: /a/b\n", {{"a/b/c", false}});
  // An empty Disallow allows everything, and being first it wins.
  expect_paths("User-agent: *\nDisallow:\nDisallow: /x\n", {{"x", true}, {"y", true}});
  expect_paths("User-agent: *\nDisallow: /\n", {{"", false}, {"anything", false}});
}

TEST(Robots, CommentsBlanksAndMalformedLines) {
  robots_specs_ptr s = res_parse(
      "# leading comment\n"
      "  User-Agent :  *   \r\n"
      "Disallow: /a # comment\n"
      "Disallow: /a#b\n"
      "Disallow /x\n"
      "Crawl-delay: 10\n"
      ": /nameless\n"
      "\tdisallow:\t/tabbed\t\n"
      "Disallow: /last");
  ASSERT_TRUE(s);
  std::vector<std::string> paths;
  for (const path_rule &r : s->rules) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a#b", "tabbed", "last"}));
  for (const path_rule &r : s->rules) {
    EXPECT_FALSE(r.allowed);
    EXPECT_FALSE(r.exact_agent);
  }
  EXPECT_TRUE(res_match_path(s.get(), "x"));
}

TEST(Robots, EscapesCompareByWhatTheyEncodeExceptSlash) {
  expect_paths("User-agent: *\nDisallow: /%7Euser\n",
               {{"~user/page", false}, {"%7euser/page", false}, {"user", true}});
  expect_paths("User-agent: *\nDisallow: /a%7eb\n", {{"a~b/c", false}});
  expect_paths("User-agent: *\nDisallow: /~x\n", {{"%7Ex", false}});
  expect_paths("User-agent: *\nDisallow: /a%2Fb\n", {{"a/b", true}, {"a%2Fb", false}});
  expect_paths("User-agent: *\nDisallow: /a/b\n", {{"a%2Fb", true}});
  // Broken escapes are plain characters; a trailing '%' too.
  expect_paths("User-agent: *\nDisallow: /%zz\nDisallow: /p%\n",
               {{"%zz", false}, {"p%", false}, {"p", true}});
}

TEST(Robots, EmptyAndGarbageTextAllowEverything) {
  for (std::string text : {std::string(), std::string("\n\n\n"), std::string("\0\0\xff:", 4),
                           std::string("User-agent: *\nDisallow: /\0x", 27)}) {
    robots_specs_ptr s = res_parse(text);
    ASSERT_TRUE(s);
    EXPECT_TRUE(res_match_path(s.get(), "y"));
  }
  EXPECT_TRUE(res_match_path(nullptr, "anything"));
}

TEST(Robots, UnreadableFileGivesNoRules) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(res_parse_from_file("/nonexistent/robots.txt"));
  testing::internal::GetCapturedStderr();

  char name[] = "/tmp/res_test_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char text[] = "User-agent: *\nDisallow: /x\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  robots_specs_ptr s = res_parse_from_file(name);
  unlink(name);
  ASSERT_TRUE(s);
  EXPECT_FALSE(res_match_path(s.get(), "x"));
}

TEST(Robots, RegisteredSpecsPerHostAndPortIgnoringCase) {
  res_cleanup();
  EXPECT_FALSE(res_specs_registered("h", 80));
  res_register_specs("h", 80, res_parse("User-agent: *\nDisallow: /a\n"));
  res_register_specs("h", 81, nullptr);
  EXPECT_TRUE(res_specs_registered("H", 80));
  EXPECT_TRUE(res_specs_registered("h", 81));
  EXPECT_FALSE(res_specs_registered("h", 8));
  EXPECT_FALSE(res_specs_registered("h8", 0));
  ASSERT_TRUE(res_get_specs("h", 80));
  EXPECT_FALSE(res_match_path(res_get_specs("h", 80), "a"));
  EXPECT_FALSE(res_get_specs("h", 81));
  // Registering again replaces the rules under the same key.
  res_register_specs("H", 80, res_parse(""));
  EXPECT_TRUE(res_match_path(res_get_specs("h", 80), "a"));
  res_cleanup();
  EXPECT_FALSE(res_specs_registered("h", 80));
}

TEST(Robots, RobotsTxtUrls) {
  EXPECT_TRUE(is_robots_txt_url("http://h/robots.txt"));
  EXPECT_TRUE(is_robots_txt_url("http://h:8080/robots.txt"));
  EXPECT_FALSE(is_robots_txt_url("http://h/a/robots.txt"));
  EXPECT_FALSE(is_robots_txt_url("http://h/robots.txt?x"));
  EXPECT_FALSE(is_robots_txt_url("http://h/"));
}

}  // namespace
