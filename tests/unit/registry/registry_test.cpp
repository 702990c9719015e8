// The downloaded-file registry: names of one file, replacement, deletion.
#include <gtest/gtest.h>

#include "registry/registry.h"

namespace {

// The registry is state shared by the whole process, so it is emptied on both sides of each test.
// Checks on registered_url_count() rely on starting from zero.
class Registry : public testing::Test {
protected:
  void SetUp() override { registry_cleanup(); }
  void TearDown() override { registry_cleanup(); }

  // Folds a missing mapping into "(none)", so one EXPECT_EQ can check either outcome and a failure
  // prints the file actually found.
  static std::string file_of(const char *url) {
    std::optional<std::string> f = registered_file_of(url);
    return f ? *f : "(none)";
  }
};

// Two URLs match when they are equal or differ by one trailing slash, by "/index.html" or by
// "index.html" after a slash, in either order. An empty URL matches nothing, not even another
// empty one.
TEST_F(Registry, MatchExceptIndex) {
  struct Case { const char *a, *b; bool same; };
  const Case cases[] = {
      {"http://h/d", "http://h/d/", true},
      {"http://h/d/", "http://h/d/index.html", true},
      {"http://h/d", "http://h/d/index.html", true},
      {"http://h/d/index.html", "http://h/d", true},
      {"http://h/d", "http://h/d", true},
      {"http://h/d", "http://h/e", false},
      {"http://h/d", "http://h/dx", false},
      {"http://h/d", "http://h/d/x", false},
      {"http://h/d/", "http://h/d/index.htm", false},
      {"http://h/d", "http://h/d//", false},
      {"x", "y", false},
      {"", "", false},
      {"", "/", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(match_except_index(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Both spellings may name the file together because they match except for the index part. The URL
// registered first stays the one reported for the file.
TEST_F(Registry, IndexSpellingsShareAFileUntilAnotherUrlTakesIt) {
  register_download("http://h/d/", "h/d/index.html");
  register_download("http://h/d/index.html", "h/d/index.html");
  EXPECT_EQ(file_of("http://h/d/"), "h/d/index.html");
  EXPECT_EQ(file_of("http://h/d/index.html"), "h/d/index.html");
  EXPECT_EQ(registered_url_of_file("h/d/index.html"), "http://h/d/");

  // This URL is no index spelling of the others, so it takes the file over and both older names
  // are dropped: the count goes from 2 to 1.
  register_download("http://h/other", "h/d/index.html");
  EXPECT_EQ(file_of("http://h/d/"), "(none)");
  EXPECT_EQ(file_of("http://h/d/index.html"), "(none)");
  EXPECT_EQ(file_of("http://h/other"), "h/d/index.html");
  EXPECT_EQ(registered_url_count(), 1u);
}

TEST_F(Registry, AUrlSavedAgainMovesToItsNewFile) {
  register_download("http://h/a", "a");
  register_download("http://h/a", "a.1");
  EXPECT_EQ(file_of("http://h/a"), "a.1");
  // Repeating a pair must add nothing. The count of 1 also shows that the move to a.1 replaced the
  // old entry.
  register_download("http://h/a", "a.1");
  EXPECT_EQ(registered_url_count(), 1u);
}

TEST_F(Registry, RedirectionsAndDeletion) {
  register_download("http://h/new", "new");
  register_redirection("http://h/old", "http://h/new");
  EXPECT_EQ(file_of("http://h/old"), "new");
  // An earlier mapping of the source stays.
  register_download("http://h/x", "x");
  register_redirection("http://h/x", "http://h/new");
  EXPECT_EQ(file_of("http://h/x"), "x");
  // A target that was never saved adds nothing.
  register_redirection("http://h/y", "http://h/nowhere");
  EXPECT_EQ(file_of("http://h/y"), "(none)");

  register_html("new");
  // Deletion drops each URL leading to the file, the redirection source included, while the
  // unrelated x stays.
  register_delete_file("new");
  EXPECT_EQ(file_of("http://h/old"), "(none)");
  EXPECT_EQ(file_of("http://h/new"), "(none)");
  EXPECT_EQ(file_of("http://h/x"), "x");
  EXPECT_FALSE(registered_url_of_file("new"));
  EXPECT_TRUE(registered_html_p("new"));  // conversion skips it by the map
  // No check follows: deleting an unknown name only has to return.
  register_delete_file("never-registered");
}

TEST_F(Registry, HtmlAndCssSets) {
  EXPECT_FALSE(registered_html_p("a"));
  EXPECT_FALSE(registered_css_p("a"));
  register_html("a");
  register_css("b");
  EXPECT_TRUE(registered_html_p("a"));
  EXPECT_FALSE(registered_css_p("a"));
  EXPECT_TRUE(registered_css_p("b"));
}

// The first mode recorded for a file sticks, and each call answers with what was recorded before
// it. A check records nothing, so the second call still gets download_none; the later
// download_normal neither replaces nor hides download_extension_added.
TEST_F(Registry, SaveModesAreRecordedOnce) {
  EXPECT_EQ(downloaded_file(download_check, "f"), download_none);
  EXPECT_EQ(downloaded_file(download_extension_added, "f"), download_none);
  EXPECT_EQ(downloaded_file(download_normal, "f"), download_extension_added);
  EXPECT_EQ(downloaded_file(download_check, "f"), download_extension_added);
}

}  // namespace
