// Link conversion's text rules and the rewrite of one file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "convert/convert.h"
#include "core/options.h"
#include "url/url.h"
#include "../support/test_files.h"
#include "../log/log_capture.h"

// rename(2) as this program sees it: refused for renames onto the name in
// refuse_rename_to, so that a failure can be made to happen exactly between
// the removal of a file and the renaming of its replacement.
static const char *refuse_rename_to = nullptr;
// Defined in the test program, this takes the place of the C library's rename for the code linked
// with it.
extern "C" int rename(const char *from, const char *to) {
  if (refuse_rename_to && strcmp(to, refuse_rename_to) == 0) {
    errno = EACCES;
    return -1;
  }
  // Goes through renameat because calling rename here would recurse into this function.
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

TEST(Convert, RelativePathsBetweenLocalNames) {
  struct Case {
    const char *base, *link, *out;
  } cases[] = {
      {"h/a/b.html", "h/c/d.png", "../c/d.png"},
      {"h/a/b.html", "h/a/e.html", "e.html"},
      {"h/x.html", "h/a/y/z.css", "a/y/z.css"},
      {"b.html", "h/i.png", "h/i.png"},
      {"h/a/b/c.html", "h/i.png", "../../i.png"},
      {"h/ab.html", "h/ac.html", "ac.html"}, // a shared prefix that is no directory
  };
  // Shared leading directories drop out and each directory left in the base becomes one "../":
  // from h/a/b/c.html to h/i.png only h/ is shared, so a/ and b/ give "../../".
  for (const Case &c : cases) EXPECT_EQ(construct_relative(c.base, c.link), c.out) << c.base << " " << c.link;
}

TEST(Convert, QuotingOfLocalNames) {
  opt.adjustextension = false;
  EXPECT_EQ(local_quote_string("a b&c.html", false), "a&#32;b&amp;c.html");
  // The second argument adds URL quoting to the HTML quoting: % ; and # are escaped, while ? stays
  // as long as adjustextension is off.
  EXPECT_EQ(local_quote_string("p%20?x=1;y#z", true), "p%2520?x=1%3By%23z");
  opt.adjustextension = true;
  EXPECT_EQ(local_quote_string("q?a=1.html", true), "q%3Fa=1.html");
  // opt is shared by the whole program, so the flag is put back for whatever runs next.
  opt.adjustextension = false;
  EXPECT_EQ(html_quote_string("<\"'>"), "&lt;&quot;'&gt;");
}

// Runs one attribute replacement into a temporary file and returns what was written; delay matters
// only with refresh.
std::string replaced(const std::string &old, const std::string &text, bool refresh = false, int delay = 0) {
  FILE *fp = tmpfile();
  const char *end = refresh ? replace_attr_refresh_hack(old.data(), old.size(), fp, text, delay)
                            : replace_attr(old.data(), old.size(), fp, text);
  // The returned pointer tells the caller where to go on copying, so it must be just past the old
  // value.
  EXPECT_EQ(end, old.data() + old.size());
  std::string out = file_contents(fp);
  fclose(fp);
  return out;
}

TEST(Convert, AttributeValuesKeepQuotesAndFragments) {
  // A value without quotes gains double ones, and its old fragment moves to the new name; single
  // quotes are kept in the next case.
  EXPECT_EQ(replaced("x.html#sec", "l/x.html"), "\"l/x.html#sec\"");
  EXPECT_EQ(replaced("'x.html'", "y.html"), "'y.html'");
  EXPECT_EQ(replaced("\"a?b=1&#38;c\"", "local"), "\"local\""); // "&#" is no fragment
  EXPECT_EQ(replaced("\"http://h/\"", ""), "\"\"");
  EXPECT_EQ(replaced("\"5; url=x.html#top\"", "x.html", true, 5), "\"5; URL=x.html#top\"");
  FILE *fp = tmpfile();
  std::string css = "img.png";
  // Plain replacement writes the text as it is, adding no quotes.
  EXPECT_EQ(replace_plain(css.data(), css.size(), fp, "../img.png#f"), css.data() + css.size());
  EXPECT_EQ(file_contents(fp), "../img.png#f");
  fclose(fp);
}

std::unique_ptr<urlpos> link_at(int pos, int len, convert_options how, const char *target) {
  auto l = std::make_unique<urlpos>();
  int err = 0;
  l->url = url_parse("http://h/t.html", &err, nullptr, false);
  l->position = pos;
  l->length = len;
  l->conversion = how;
  if (target) l->local_name = target;
  return l;
}

TEST(Convert, OneFileRewrittenInPlaceOfItsLinks) {
  temp_dir d;
  std::string file = d.file("p.html");
  write_file(file, "<a href=\"t.html\">1</a><a href=u.html>2</a><a href=\"v\">3</a>");
  urlpos_list links;
  // Offset 8 is the opening quote, and the length of 8 covers t.html with both quotes.
  links.push_back(link_at(8, 8, convert_to_relative, d.file("sub/t.html").c_str()));
  // The second tag starts at 22, so its unquoted value begins at 30 and runs six bytes.
  links.push_back(link_at(30, 6, convert_to_complete, nullptr));
  links.push_back(link_at(31, 2, convert_to_complete, nullptr)); // overlaps: left alone
  links.push_back(link_at(48, 3, convert_none, nullptr));
  links.push_back(link_at(500, 3, convert_to_complete, nullptr)); // past the end: the walk stops
  convert_links(file.c_str(), links);
  FILE *fp = fopen(file.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_contents(fp), "<a href=\"sub/t.html\">1</a><a href=\"http://h/t.html\">2</a><a href=\"v\">3</a>");
  fclose(fp);
}

TEST(Convert, PageSurvivesWhenTheConvertedFileCannotTakeItsName) {
  LogToFile log;
  temp_dir d;
  std::string file = d.file("p.html");
  write_file(file, "<a href=\"t.html\">1</a>");
  urlpos_list links;
  links.push_back(link_at(8, 8, convert_to_complete, nullptr));
  // Set only around the one call, so that no other rename is refused.
  refuse_rename_to = file.c_str();
  convert_links(file.c_str(), links);
  refuse_rename_to = nullptr;
  // The old file is gone; the converted one stays, and the log names it.
  std::string text = log.text();
  const std::string said = "The converted page is kept as '";
  size_t at = text.find(said);
  ASSERT_NE(at, std::string::npos) << text;
  at += said.size();
  // The kept file's name is not known beforehand, so it is cut out of the log between the opening
  // words and the closing quote.
  std::string kept = text.substr(at, text.find("'.\n", at) - at);
  FILE *fp = fopen(kept.c_str(), "rb");
  ASSERT_NE(fp, nullptr) << kept;
  EXPECT_EQ(file_contents(fp), "<a href=\"http://h/t.html\">1</a>");
  fclose(fp);
  EXPECT_NE(text.find("Cannot convert links in " + file), std::string::npos) << text;
}

TEST(Convert, BackupOnceUnderItsName) {
  temp_dir d;
  std::string page = d.file("page.html"), plain = d.file("plain.html");
  write_file(page, "first");
  write_file(plain, "x");
  write_backup_file(page.c_str(), download_extension_added);
  write_backup_file(plain.c_str(), download_normal);
  write_file(page, "converted");
  write_backup_file(page.c_str(), download_extension_added); // once per run
  // The added .html gives way to .orig for this page, while plain.html, saved under its own name,
  // becomes plain.html.orig. Finding "first" shows that the second call did not overwrite the
  // backup with "converted".
  FILE *fp = fopen(d.file("page.orig").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_contents(fp), "first");
  fclose(fp);
  EXPECT_EQ(access(d.file("plain.html.orig").c_str(), F_OK), 0);
  EXPECT_EQ(access(page.c_str(), F_OK), 0);
}

} // namespace
