// Link collection from small HTML files and URL lists: each link is written
// out as one line (URL, flags, position and length) so that a table states
// exactly what a document must yield.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../log/log_capture.h"
#include "../support/test_files.h"
#include "core/options.h"
#include "html/html_url.h"
#include "url/iri.h"

namespace {

// The flags are added in a fixed order, and a wanted string has to list them in that same order.
// Position and length refer to the raw file text, quotes included: in a href="x.html" the value
// starts with its opening quote at offset 8 and takes 6 + 2 characters, hence @8+8.
std::string describe(const urlpos &l) {
  std::string s = l.url->url;
  if (l.was_relative) s += " rel";
  if (l.was_complete) s += " complete";
  if (l.is_inline) s += " inline";
  if (l.expects_html) s += " html";
  if (l.expects_css) s += " css";
  if (l.not_for_download) s += " nodl";
  if (l.is_base) s += " base";
  // The delay is written even when it is zero, so a refresh link without a delay shows as
  // refresh=0.
  if (l.is_refresh) s += " refresh=" + std::to_string(l.refresh_delay);
  s += " @" + std::to_string(l.position) + "+" + std::to_string(l.length);
  return s;
}

class HtmlLinks : public OptionsGuard {
protected:
  void TearDown() override {
    // The base class goes first, so that init_interesting works from the options as that step
    // leaves them; the other way round, tags chosen by one test could carry over into the next.
    OptionsGuard::TearDown();
    init_interesting();
  }
  std::vector<std::string> links(const std::string &html, const char *url = "http://h/d/p.html",
                                 bool *nofollow = nullptr, iri *i = nullptr) {
    std::string name = dir_.file("page.html");
    write_file(name, html);
    std::optional<urlpos_list> got = get_urls_html(name.c_str(), url, nofollow, i);
    // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded
    // here and the test below keeps the empty optional from being dereferenced.
    EXPECT_TRUE(got.has_value());
    std::vector<std::string> out;
    if (got)
      for (const auto &l : *got) out.push_back(describe(*l));
    return out;
  }
  temp_dir dir_;
};

using V = std::vector<std::string>;

struct link_case {
  const char *what;
  const char *html;
  V want;
};

// Lengths cover the text as it stands in the file, not the resulting URL. An unquoted /y counts 2,
// while the quoted refresh content "5; url=next.html" counts 16 + 2 = 18 from its opening quote.
// In the row with &amp; the blanks, the newline and the undecoded reference all count, which gives
// 18 for a much shorter link.
const link_case cases[] = {
    {"relative anchor", "<a href=\"x.html\">", {"http://h/d/x.html rel html @8+8"}},
    {"absolute path and network path are neither relative nor complete",
     "<a href=/y><a href=//o/z><a href=http://c/>",
     {"http://h/y html @8+2", "http://o/z html @19+5", "http://c/ complete html @33+9"}},
    {"base changes later links",
     "<base href=\"/b/\"><a href=\"x\">",
     {"http://h/b/ nodl base @11+5", "http://h/b/x rel html @25+3"}},
    {"image sources, in attribute order", "<img src=\"i.png\" lowsrc=\"l.png\">",
     {"http://h/d/i.png rel inline @9+7", "http://h/d/l.png rel inline @24+7"}},
    {"frames and embedded documents",
     "<frame src=f><iframe src=i><embed src=e href=h><layer src=l><overlay src=o>",
     {"http://h/d/f rel inline html @11+1", "http://h/d/i rel inline html @25+1",
      "http://h/d/e rel inline html @38+1", "http://h/d/h rel html @45+1",
      "http://h/d/l rel inline html @58+1", "http://h/d/o rel inline html @73+1"}},
    {"other requisites",
     "<body background=b><script src=s></script><object data=o><applet code=c>"
     "<video src=v poster=p><audio src=a><source src=s2><input src=n><bgsound src=g>",
     {"http://h/d/b rel inline @17+1", "http://h/d/s rel inline @31+1", "http://h/d/o rel inline @55+1",
      "http://h/d/c rel inline @70+1", "http://h/d/v rel inline @83+1", "http://h/d/p rel inline @92+1",
      "http://h/d/a rel inline @105+1", "http://h/d/s2 rel inline @119+2",
      "http://h/d/n rel inline @133+1", "http://h/d/g rel inline @148+1"}},
    {"table cells", "<table background=t><td background=d><th background=h>",
     {"http://h/d/t rel inline @18+1", "http://h/d/d rel inline @35+1", "http://h/d/h rel inline @52+1"}},
    {"attributes that are not links of their tag", "<a src=x><img alt=y><td href=z>", {}},
    {"stylesheet", "<link rel=\"Stylesheet\" href=\"s.css\">", {"http://h/d/s.css rel inline css @28+7"}},
    {"icon", "<link rel=\"shortcut icon\" href=i.ico>", {"http://h/d/i.ico rel inline @31+5"}},
    {"typed alternate", "<link rel=alternate type=application/rss+xml href=f>", {"http://h/d/f rel @50+1"}},
    {"html alternate", "<link rel=alternate type=TEXT/HTML href=f>", {"http://h/d/f rel html @40+1"}},
    {"next page", "<link rel=next href=n>", {"http://h/d/n rel html @20+1"}},
    {"link without rel", "<link href=n>", {"http://h/d/n rel @11+1"}},
    {"form action is not downloaded", "<form action=\"/cgi\">", {"http://h/cgi nodl @13+6"}},
    {"refresh covers the whole content",
     "<meta http-equiv=\"Refresh\" content=\"5; url=next.html\">",
     {"http://h/d/next.html rel html refresh=5 @35+18"}},
    {"refresh without a delay", "<meta http-equiv=refresh content=\";URL=  n\">",
     {"http://h/d/n rel html refresh=0 @33+10"}},
    {"refresh: blank before =", "<meta http-equiv=refresh content=\"5;URL = x\">", {}},
    {"refresh: blank before ;", "<meta http-equiv=refresh content=\"5 ;URL=x\">", {}},
    {"refresh: no url", "<meta http-equiv=refresh content=\"5\">", {}},
    {"references decoded, blanks trimmed",
     "<a href=\" a?x=1&amp;y=2\n \">", {"http://h/d/a?x=1&y=2 rel html @8+18"}},
    {"end tags yield nothing", "</a href=x></img>", {}},
    {"commented-out links are not collected", "<!-- <a href=x> --><a href=y>",
     {"http://h/d/y rel html @27+1"}},
    {"tag and attribute names in any case", "<IMG SRC=i><A hReF=a>",
     {"http://h/d/i rel inline @9+1", "http://h/d/a rel html @19+1"}},
};

TEST_F(HtmlLinks, Cases) {
  // EXPECT lets the remaining rows run after a failure, and the row's text tells which one broke.
  for (const link_case &c : cases) EXPECT_EQ(links(c.html), c.want) << c.what;
}

// Here content comes before http-equiv, so its meaning is not known until the later attribute has
// been read. The link must still be found and carry offset 14, ahead of the image at 52.
TEST_F(HtmlLinks, LinksAreOrderedByPosition) {
  // The refresh link stands at its content attribute, before the image.
  EXPECT_EQ(links("<meta content=\"1;url=r\" http-equiv=refresh><img src=i>"),
            (V{"http://h/d/r rel html refresh=1 @14+9", "http://h/d/i rel inline @52+1"}));
}

// Repeated links share one parse: each record still has its own place and
// its own flags, and a bound on the list keeps the first links only.
TEST_F(HtmlLinks, RepeatedLinksAndTheBoundOnThePage) {
  const std::string page = "<a href=x><img src=x><a href=x><a href=y><base href=/b/><a href=x>";
  const V all{"http://h/d/x rel html @8+1",  "http://h/d/x rel inline @19+1",
              "http://h/d/x rel html @29+1", "http://h/d/y rel html @39+1",
              "http://h/b/ nodl base @52+3", "http://h/b/x rel html @64+1"};
  // A bound of 0 means no limit, and 6 equals the full count, so both keep everything. The base
  // entry takes a place in the count like the others.
  struct {
    int bound;
    size_t kept;
  } rows[] = {{0, 6}, {6, 6}, {3, 3}, {1, 1}};
  for (const auto &r : rows) {
    opt.maxlinksperpage = r.bound;
    EXPECT_EQ(links(page), V(all.begin(), all.begin() + r.kept)) << r.bound;
  }
}

TEST_F(HtmlLinks, RobotsMeta) {
  // The content is split at commas alone, blanks around a word are dropped and case is ignored. So
  // " NoFollow " counts, while "x nofollow" is one unknown word and "nofollowx" is no match.
  struct {
    const char *content;
    bool nofollow;
  } rows[] = {{"noindex,nofollow", true}, {"NONE", true},       {"noindex", false},
              {" NoFollow ", true},       {"index, follow", false}, {"nofollowx", false},
              {"x nofollow", false},      {"noindex , nofollow", true}};
  for (const auto &r : rows) {
    // Starts as the opposite of the wanted answer, so a row passes only if the parser really
    // writes the flag, for false as well as for true.
    bool nofollow = !r.nofollow;
    links(std::string("<meta name=robots content=\"") + r.content + "\"><a href=x>", "http://h/",
          &nofollow);
    EXPECT_EQ(nofollow, r.nofollow) << r.content;
  }
}

TEST_F(HtmlLinks, MetaCharsetReachesTheIri) {
  iri_ptr i = iri_new();
  links("<meta http-equiv=Content-Type content=\"text/html; charset=ISO-8859-2\">", "http://h/",
        nullptr, i.get());
  ASSERT_TRUE(i->content_encoding);
  EXPECT_EQ(*i->content_encoding, "ISO-8859-2");
  // A document that declares none takes the last one seen; one that has
  // its own encoding keeps it.
  iri_ptr j = iri_new();
  // Depends on the parse above: the charset seen there outlives that call and is handed to this
  // fresh iri. Run on its own, this step would have no earlier charset to rely on.
  links("<a href=x>", "http://h/", nullptr, j.get());
  ASSERT_TRUE(j->content_encoding);
  EXPECT_EQ(*j->content_encoding, "ISO-8859-2");
  iri_ptr k = iri_new();
  // Set before the parse, because the rule under test is that a value already present is not
  // overwritten by the remembered one.
  set_content_encoding(k.get(), "UTF-8");
  links("<a href=x>", "http://h/", nullptr, k.get());
  EXPECT_EQ(*k->content_encoding, "UTF-8");
}

TEST_F(HtmlLinks, BaseFromOptionsAndNoBase) {
  // With no document URL, the base from the options is what x is resolved against.
  opt.base = "http://b/dir/";
  EXPECT_EQ(links("<a href=x>", nullptr), (V{"http://b/dir/x rel html @8+1"}));
  opt.base.reset();
  LogToFile log;
  // With neither a URL nor a base, x is dropped and reported, but the complete link after it is
  // still collected: one bad link does not end the parse.
  EXPECT_EQ(links("<a href=x><a href=http://c/y>", nullptr), (V{"http://c/y complete html @18+10"}));
  EXPECT_NE(log.text().find("page.html: Cannot resolve incomplete link x.\n"), std::string::npos)
      << log.text();
}

TEST_F(HtmlLinks, UnreadableFile) {
  LogToFile log;
  // Calls the parser directly, since links() would create the file first. The result must be an
  // empty optional, which differs from the empty list of a page without links.
  EXPECT_FALSE(get_urls_html(dir_.file("missing.html").c_str(), "http://h/", nullptr, nullptr));
  EXPECT_NE(log.text().find("missing.html: No such file or directory\n"), std::string::npos);
}

TEST_F(HtmlLinks, FollowAndIgnoreTags) {
  const char *page = "<a href=a><img src=i><link rel=stylesheet href=s>";
  // Changes to the tag lists count after init_interesting has run, so each change below is
  // followed by that call. The upper-case IMG must match the page's img.
  opt.ignoretags = {"IMG"};
  init_interesting();
  EXPECT_EQ(links(page), (V{"http://h/d/a rel html @8+1", "http://h/d/s rel inline css @47+1"}));
  opt.ignoretags.clear();
  // A follow list shuts out the tags it does not name, so the anchor disappears. The entry blink
  // matches nothing on this page and does no harm.
  opt.followtags = {"IMG", "link", "blink"};
  init_interesting();
  EXPECT_EQ(links(page), (V{"http://h/d/i rel inline @19+1", "http://h/d/s rel inline css @47+1"}));
  opt.followtags = {"a"};
  // A tag on both lists is ignored, and the follow list shuts out the others, so nothing remains.
  opt.ignoretags = {"a"};
  init_interesting();
  EXPECT_EQ(links(page), V{});
}

TEST_F(HtmlLinks, ListFile) {
  std::string name = dir_.file("list.txt");
  write_file(name, "http://h/a\n\n  http://h/b \r\n\nh/c");
  opt.base.reset();
  LogToFile log;
  std::optional<urlpos_list> got = get_urls_file(name.c_str());
  ASSERT_TRUE(got);
  std::vector<std::string> urls;
  for (const auto &l : *got) urls.push_back(l->url->url);
  EXPECT_EQ(urls, (V{"http://h/a", "http://h/b", "http://h/c"}));
}

} // namespace
