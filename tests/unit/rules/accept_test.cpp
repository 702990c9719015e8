// The file-name, directory and URL predicates under the option lists.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "core/options.h"
#include "rules/rules.h"
#include "../support/options_snapshot.h"

namespace {

// Each test starts from default-constructed options, so a list it does not set is empty and no
// other test's settings show through. The real options come back in TearDown.
class Accept : public testing::Test {
protected:
  void SetUp() override {
    opt = options{};
  }
  void TearDown() override { saved_.restore(); }

private:
  options_snapshot saved_;
};

// One name judged under a given pair of lists; ok is the expected answer of acceptable().
struct NameCase {
  std::vector<std::string> accept, reject;
  bool ignorecase;
  const char *name;
  bool ok;
};

// An empty accept list admits every name, and a name must also escape the reject list. Entries
// with wildcards must cover the whole last component, while plain ones need only fit its end.
TEST_F(Accept, FileNamesAgainstAcceptAndRejectLists) {
  const NameCase cases[] = {
      // Plain entries are tails, without a dot required before them.
      {{"gif", "jpg"}, {}, false, "a/b.gif", true},
      {{"gif", "jpg"}, {}, false, "b.JPG", false},
      {{"gif", "jpg"}, {}, true, "b.JPG", true},
      {{"gif", "jpg"}, {}, false, "bgif", true},
      {{"gif", "jpg"}, {}, false, "b.png", false},
      // Reject wins over accept.
      {{"*.htm*"}, {"index*"}, false, "x.html", true},
      {{"*.htm*"}, {"index*"}, false, "index.html", false},
      {{"*.htm*"}, {"index*"}, false, "dir/index.html", false},
      {{}, {"gif"}, false, "a.gif", false},
      {{}, {"gif"}, false, "a.png", true},
      {{}, {}, false, "", true},
      {{}, {}, false, "anything", true},
      // Only the part after the last slash is tested.
      {{"*.png"}, {}, false, "img.d/x.txt", false},
      {{"img*"}, {}, false, "img/x.txt", false},
      // Patterns: no flags, so '*' also takes a leading dot; folding only
      // under --ignore-case.
      {{"*.txt"}, {}, false, ".hidden.txt", true},
      {{"*.TXT"}, {}, false, "a.txt", false},
      {{"*.TXT"}, {}, true, "a.txt", true},
      {{"[ab].c"}, {}, false, "b.c", true},
      {{"?.c"}, {}, false, "ab.c", false},
      // An empty entry is a tail of every name.
      {{""}, {}, false, "x", true},
  };
  for (const NameCase &c : cases) {
    opt.accept = c.accept;
    opt.reject = c.reject;
    opt.ignorecase = c.ignorecase;
    EXPECT_EQ(acceptable(c.name), c.ok) << c.name << " ignorecase=" << c.ignorecase;
  }
}

// The output document passes even though the reject list covers its ending. The comparison uses
// the full path, so dir/out.html gets no exemption and falls to the "html" entry.
TEST_F(Accept, OutputDocumentIsAlwaysAcceptableButOnlyByItsWholeName) {
  opt.reject = {"html"};
  opt.outputdocument = "out.html";
  EXPECT_TRUE(acceptable("out.html"));
  EXPECT_FALSE(acceptable("dir/out.html"));
  EXPECT_FALSE(acceptable("other.html"));
}

// With the last argument false, a plain entry must equal the name, so "a.txt" no longer takes
// "ba.txt" as it would as a tail.
TEST_F(Accept, PlainEntriesWithoutBackwardMatchTheWholeName) {
  opt.ignorecase = false;
  EXPECT_TRUE(in_acclist({"a.txt"}, "a.txt", false));
  EXPECT_FALSE(in_acclist({"a.txt"}, "ba.txt", false));
  EXPECT_FALSE(in_acclist({"a.txt"}, "A.TXT", false));
  opt.ignorecase = true;
  EXPECT_TRUE(in_acclist({"a.txt"}, "A.TXT", false));
  // An empty list matches nothing here, although acceptable() lets every name through when its
  // accept list is empty.
  EXPECT_FALSE(in_acclist({}, "a", true));
}

// An empty tail fits any string, even an empty one, and a tail longer than the string never fits.
// Case folding follows the last argument, not opt.ignorecase.
TEST_F(Accept, MatchTail) {
  EXPECT_TRUE(match_tail("abc", "", false));
  EXPECT_TRUE(match_tail("", "", false));
  EXPECT_FALSE(match_tail("bc", "abc", false));
  EXPECT_TRUE(match_tail("x.GIF", "gif", true));
  EXPECT_FALSE(match_tail("x.GIF", "gif", false));
}

TEST_F(Accept, FnmatchNocaseFoldsBothSides) {
  EXPECT_EQ(fnmatch_nocase("*.GIF", "A.gif", 0), 0);
  EXPECT_EQ(fnmatch_nocase("a*", "B", 0), FNM_NOMATCH);
  EXPECT_EQ(fnmatch_nocase("A/*", "a/B/c", FNM_PATHNAME), FNM_NOMATCH);
}

// The first path must lead the second and end at a component boundary: "a/b" leads "a/b/c" but not
// "a/bc". An empty path leads everything. A trailing slash breaks the match, because "a/b/" is
// followed by "c" and not by another slash.
TEST_F(Accept, LeadingPaths) {
  struct Case { const char *d1, *d2; bool ok; };
  const Case cases[] = {
      {"", "anything", true},  {"", "", true},          {"a/b", "a/b", true},
      {"a/b", "a/b/c", true},  {"a/b", "a/bc", false},  {"a/b/", "a/b/c", false},
      {"a/b", "a", false},     {"a/b", "A/B", false},   {"pub", "pub", true},
  };
  for (const Case &c : cases) EXPECT_EQ(subdir_p(c.d1, c.d2), c.ok) << c.d1 << " " << c.d2;
  opt.ignorecase = true;
  EXPECT_TRUE(subdir_p("a/b", "A/B/c"));
}

// List entries begin with a slash, while the directory may come with or without one. A plain entry
// covers its directory and everything below it, and one matching include entry is enough: "b/c/d"
// falls under "/b/c", but "b" only lies above it.
TEST_F(Accept, IncludeAndExcludeDirectories) {
  struct Case {
    std::vector<std::string> include, exclude;
    const char *dir;
    bool ok;
  };
  const Case cases[] = {
      {{"/pub"}, {}, "pub", true},
      {{"/pub"}, {}, "/pub/x", true},
      {{"/pub"}, {}, "pubx", false},
      {{"/pub"}, {}, "other", false},
      {{"/pub"}, {}, "", false},
      {{"/a", "/b/c"}, {}, "b/c/d", true},
      {{"/a", "/b/c"}, {}, "b", false},
      // Patterns keep to one level and cover the whole directory.
      {{}, {"*/tmp"}, "a/tmp", false},
      {{}, {"*/tmp"}, "a/b/tmp", true},
      {{}, {"*/tmp"}, "tmp", true},
      {{}, {"*/tmp"}, "a/tmp/x", true},
      {{}, {"/a/*"}, "a/b", false},
      {{}, {"/a/*"}, "a", true},
      {{"/x*"}, {}, "xyz", true},
      {{"/x*"}, {}, "xyz/deeper", false},
      // Exclusion applies inside an included tree.
      {{"/pub"}, {"/pub/old"}, "pub/new", true},
      {{"/pub"}, {"/pub/old"}, "pub/old/x", false},
      {{}, {}, "whatever", true},
  };
  for (const Case &c : cases) {
    opt.includedirectories = c.include;
    opt.excludedirectories = c.exclude;
    EXPECT_EQ(accdir(c.dir), c.ok) << c.dir;
  }
}

TEST_F(Accept, DirectoryPatternsFoldCaseOnlyWhenAsked) {
  opt.excludedirectories = {"/A/*"};
  EXPECT_TRUE(accdir("a/b"));
  opt.ignorecase = true;
  EXPECT_FALSE(accdir("a/b"));
  opt.excludedirectories = {"/Pub"};
  EXPECT_FALSE(accdir("pub/x"));
}

TEST_F(Accept, UrlsAgainstBothExpressionsInEitherDialect) {
  struct Dialect {
    std::shared_ptr<void> (*compile)(const char *);
    bool (*match)(const void *, const char *);
  };
  const Dialect dialects[] = {{compile_posix_regex, match_posix_regex},
                              {compile_pcre_regex, match_pcre_regex}};
  for (const Dialect &d : dialects) {
    // The compiled expression travels as an untyped pointer, so the match function must come from
    // the same dialect as the compile function. Changing one without the other would make it read
    // a foreign structure.
    opt.regex_match_fn = d.match;
    opt.acceptregex_compiled = d.compile("a+");
    opt.rejectregex_compiled.reset();
    EXPECT_TRUE(accept_url("http://h/xay"));
    EXPECT_FALSE(accept_url("http://h/list"));
    opt.acceptregex_compiled = d.compile("^HTTP");
    opt.ignorecase = true;  // applies to names and directories, not here
    EXPECT_FALSE(accept_url("http://h/"));
    opt.ignorecase = false;
    opt.acceptregex_compiled.reset();
    opt.rejectregex_compiled = d.compile("\\.jpg$");
    EXPECT_FALSE(accept_url("http://h/x.jpg"));
    EXPECT_TRUE(accept_url("http://h/x.jpg.html"));
    // Both set: the URL must match the first and not the second.
    opt.acceptregex_compiled = d.compile("/img/");
    // The reject expression for ".jpg" is still set from above. The first URL passes both tests,
    // the second fails on its ending and the third lacks "/img/".
    EXPECT_TRUE(accept_url("http://h/img/x.png"));
    EXPECT_FALSE(accept_url("http://h/img/x.jpg"));
    EXPECT_FALSE(accept_url("http://h/doc/x.png"));
  }
}

// A single star, question mark or bracket of either kind is enough, even an unpaired bracket that
// forms no class. Braces do not count.
TEST_F(Accept, Wildcards) {
  for (const char *s : {"*", "a?", "[x", "x]", "a*b"}) EXPECT_TRUE(has_wildcards_p(s)) << s;
  for (const char *s : {"", "abc", "a.b/c", "{}"}) EXPECT_FALSE(has_wildcards_p(s)) << s;
}

}  // namespace
