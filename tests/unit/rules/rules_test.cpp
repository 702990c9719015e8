/*
 * Checks the two regular expression dialects and the helpers that look at a file name's suffix.
 * The expression tests run the same patterns through the POSIX and PCRE pairs of functions, so
 * both must give the same answers. The suffix tests need no options or other setup.
 */
#include <gtest/gtest.h>

#include "rules/rules.h"

namespace {

// Keeps each compile function beside the match function that understands its result, which is
// passed between them as an untyped pointer.
struct Dialect {
  const char *name;
  std::shared_ptr<void> (*compile)(const char *);
  bool (*match)(const void *, const char *);
};

const Dialect dialects[] = {
    {"posix", compile_posix_regex, match_posix_regex},
    {"pcre", compile_pcre_regex, match_pcre_regex},
};

// An unescaped plus and "(foo|bar)" work as operators only in extended POSIX syntax, so these rows
// also pin that choice.
TEST(Rules, BothDialectsMatchAnywhereAndCaseSensitively) {
  struct Case { const char *pattern, *text; bool match; };
  const Case cases[] = {
      {"a+", "http://host/list", false},
      {"a+", "http://host/a", true},
      {"^HTTP", "http://host/", false},
      {"^http://host/", "http://host/x", true},
      {"\\.jpg$", "http://h/x.jpg", true},
      {"\\.jpg$", "http://h/x.jpg?x=1", false},
      {"(foo|bar)/", "http://h/bar/x", true},
  };
  for (const Dialect &d : dialects) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(d.name) + " " + c.pattern + " " + c.text);
      std::shared_ptr<void> re = d.compile(c.pattern);
      ASSERT_TRUE(re);
      EXPECT_EQ(d.match(re.get(), c.text), c.match);
    }
  }
}

// A bad pattern yields a null pointer instead of ending the program. Only the start of the message
// is compared, leaving the explanation after it free to differ between dialects.
TEST(Rules, InvalidPatternsAreReportedOnStderr) {
  for (const Dialect &d : dialects) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d.compile("("));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Invalid regular expression '(', ", 0), 0u) << d.name << ": " << err;
  }
}

}  // namespace

// Case is ignored, the final "l" is optional, and at most one "s" or "x" may precede "html", so
// "a.xxhtml" fails.
TEST(Rules, HtmlSuffix) {
  struct Case {
    const char *name;
    bool html;
  };
  const Case cases[] = {
      {"a.html", true},     {"a.HTM", true},     {"a.shtml", true},
      {"a.xhtml", true},    {"a.pHtMl", true},   {"dir.d/a.htm", true},
      {"a.b.html", true},   {"a.htmlx", false},  {"a.", false},
      {"a", false},         {"d.html/f", false}, {"a.ht", false},
      {"a.tml", false},     {"a.xxhtml", false}, {".html", true},
      {"", false},          {"a.txt", false},
  };
  for (const Case &c : cases) EXPECT_EQ(has_html_suffix_p(c.name), c.html) << c.name;
}

// A final dot gives an empty suffix, which differs from having none. A dot in a directory name
// does not count.
TEST(Rules, Suffix) {
  EXPECT_EQ(suffix("a.tar.gz"), "gz");
  EXPECT_EQ(suffix("a."), "");
  EXPECT_FALSE(suffix("a"));
  EXPECT_FALSE(suffix("d.x/f"));
}
