// The tag scanner on small documents: each reported tag is written out as
// one line (name, attributes with value and raw text, contents of end tags)
// so that a table of documents can state exactly what must be reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html_parse.h"

namespace {

struct scan_result {
  const char *doc;
  std::vector<std::string> tags;
};

// "name a=value[raw] ..." for start tags, "/name{contents}" for end tags
// (no braces when the contents are null), "@start-end" appended when asked.
void describe(scanned_tag *tag, void *arg) {
  auto *r = static_cast<scan_result *>(arg);
  std::string s = tag->is_end_tag ? "/" : "";
  s += tag->name;
  for (int i = 0; i < tag->attr_count; ++i) {
    const tag_attribute &a = tag->attrs[i];
    s += " " + std::string(a.name) + "=" + std::string(a.value) + "[" +
         std::string(a.raw_value_start, size_t(a.raw_value_length)) + "]";
  }
  if (tag->contents_start) s += "{" + std::string(tag->contents_start, tag->contents_end) + "}";
  EXPECT_GE(tag->start, r->doc);
  EXPECT_GT(tag->end, tag->start);
  EXPECT_EQ(*tag->start, '<');
  r->tags.push_back(s);
}

std::vector<std::string> scan(const std::string &doc, int flags = 0,
                              const string_set *tags = nullptr,
                              const string_set *attrs = nullptr) {
  // A copy without a terminating NUL, so that ASan sees any read past it.
  std::vector<char> buf(doc.begin(), doc.end());
  scan_result r{buf.data(), {}};
  map_html_tags(buf.data(), int32_t(buf.size()), describe, &r, flags, tags, attrs);
  return r.tags;
}

using V = std::vector<std::string>;

struct scan_case {
  const char *what;
  std::string doc;
  int flags;
  V want;
};

const scan_case cases[] = {
    {"empty document", "", 0, {}},
    {"names and attribute names lower-cased, raw value quoted",
     "<A HREF=\"x\">", 0, {"a href=x[\"x\"]"}},
    {"value-less attribute takes its name", "<img src=a.png ALT>", 0,
     {"img src=a.png[a.png] alt=alt[ALT]"}},
    {"references decoded", "<a href='a&amp;b'>", 0, {"a href=a&b['a&amp;b']"}},
    {"only ASCII character references", "<a href=\"&#x41;&#233;\">", 0,
     {"a href=A&#233;[\"&#x41;&#233;\"]"}},
    {"named references: lower case, delimited", "<a b='&lt;&gt &ampx &AMP; &apos;&quot&amp'>", 0,
     {"a b=<> &ampx &AMP; '\"&['&lt;&gt &ampx &AMP; &apos;&quot&amp']"}},
    {"numeric references: range, hex case, semicolon", "<a b='&#65;&#x41&#X41;&#0;&#128;&#xe9;&#x6A;&#00065'>", 0,
     {"a b=AA&#X41;&#0;&#128;&#xe9;jA['&#65;&#x41&#X41;&#0;&#128;&#xe9;&#x6A;&#00065']"}},
    {"decimal accumulation stops at 256", "<a b='&#2560'>", 0, {"a b=&#2560['&#2560']"}},
    {"trimmed value", "<a b=\"  x\n y  \">", scan_trim_values, {"a b=x y[\"  x\n y  \"]"}},
    {"untrimmed value", "<a b=\"  x\n y  \">", 0, {"a b=  x\n y  [\"  x\n y  \"]"}},
    {"quoted value keeps > on one line", "<a href=\"x>y\">", 0, {"a href=x>y[\"x>y\"]"}},
    {"quoted value across lines broken by >: resume at it", "<a href=\"x\n>y\"><b>", 0, {"b"}},
    {"quoted value across lines without markup", "<a href=\"x\ny\">", 0, {"a href=x\ny[\"x\ny\"]"}},
    {"empty-element slash", "<br/><br /><br/x><i>", 0, {"br", "br", "i"}},
    {"end tag with attributes abandoned", "</a foo><b>", 0, {"b"}},
    {"end tag contents", "<p>text</P>", 0, {"p", "/p{text}"}},
    {"end tag closes inner tags", "<div><span>x</div></span>", 0,
     {"div", "span", "/div{<span>x}", "/span"}},
    {"innermost of a name is closed", "<b>1<b>2</b>3</b>", 0, {"b", "b", "/b{2}", "/b{1<b>2</b>3}"}},
    {"stray end tag has no contents", "</x>", 0, {"/x"}},
    {"< ends a tag early and begins the next", "<a href=x<b>", 0, {"a href=x[x]", "b"}},
    {"< not followed by a name", "< a><=><><a>", 0, {"a"}},
    {"loose comment hides tags", "<!-- <a href=x> --><b>", 0, {"b"}},
    {"unterminated loose comment is text", "<!-- <a href=x>", 0, {"a href=x[x]"}},
    {"--> ends a loose comment", "<!-- x --- y ---><b>", 0, {"b"}},
    {"<!--> does not close itself", "<!--><a>--><b>", 0, {"b"}},
    {"SGML comment pairs, loose", "<!-- x -- y --> <a href=z> -- > ", 0, {"a href=z[z]"}},
    {"SGML comment pairs, strict", "<!-- x -- y --> <a href=z> -- > ", scan_strict_comments, {}},
    // The machine backs out before the last byte, so the same declaration
    // ending the document is not one, and scanning goes on after its '!'.
    {"SGML comment pairs at the very end, strict", "<!-- x -- y --> <a href=z> -- >",
     scan_strict_comments, {"a href=z[z]"}},
    {"a '<' ends a declaration and is consumed", "<!x <i>> <b>", 0, {"b"}},
    {"plain comment, strict", "<!-- x --><a href=z>", scan_strict_comments, {"a href=z[z]"}},
    {"SGML comment a -- -- b, strict", "<!-- a -- -- b --><i>", scan_strict_comments, {"i"}},
    {"doctype skipped", "<!DOCTYPE html PUBLIC \"-//W3C//DTD\" 'x'><i>", 0, {"i"}},
    {"declaration ending the document not consumed", "<!DOCTYPE html>", 0, {}},
    {"bad declaration: resume after !", "<!=<i>", 0, {"i"}},
    {"declarations whose quotes overlap the next one", "<!a' '<!a' '<!a' '<a href=x>", 0,
     {"a href=x[x]"}},
    {"a declaration's quote hides a '<'", "<!a '<b>'><i>", 0, {"i"}},
    {"script contents are not special", "<script>document.write('<a href=x>')</script>", 0,
     {"script", "a href=x[x]", "/script{document.write('<a href=x>')}"}},
    {"document ends after <", "<a><", 0, {"a"}},
    {"document ends inside an attribute", "<a><b href=\"x", 0, {"a"}},
    {"document ends inside a tag", "<a><b href=x", 0, {"a"}},
    {"name followed by another character abandons", "<a b\x7f c><i>", 0, {"i"}},
    {"name= followed by > abandons", "<a b=><i>", 0, {"i"}},
    {"more than eight attributes", "<t a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10>", 0,
     {"t a=1[1] b=2[2] c=3[3] d=4[4] e=5[5] f=6[6] g=7[7] h=8[8] i=9[9] j=10[10]"}},
    {"NUL byte in a value ends the string, not the scan", std::string("<a b='x\0y'><i>", 14), 0,
     {std::string("a b=x['x\0y']", 12), "i"}},
};

TEST(MapHtmlTags, Cases) {
  for (const scan_case &c : cases) EXPECT_EQ(scan(c.doc, c.flags), c.want) << c.what;
}

TEST(MapHtmlTags, PositionsPointIntoTheDocument) {
  std::string doc = "xx<a href=\"u\">yy</a>";
  struct seen {
    const char *doc;
    std::vector<std::pair<long, long>> spans;
  } s{doc.data(), {}};
  map_html_tags(doc.data(), int32_t(doc.size()),
                [](scanned_tag *t, void *arg) {
                  auto *s = static_cast<seen *>(arg);
                  s->spans.push_back({t->start - s->doc, t->end - s->doc});
                  if (t->attr_count)
                    s->spans.push_back({t->attrs[0].raw_value_start - s->doc, t->attrs[0].raw_value_length});
                  if (t->contents_start)
                    s->spans.push_back({t->contents_start - s->doc, t->contents_end - s->doc});
                },
                &s, 0, nullptr, nullptr);
  std::vector<std::pair<long, long>> want = {{2, 14}, {10, 3}, {16, 20}, {14, 16}};
  EXPECT_EQ(s.spans, want);
}

TEST(MapHtmlTags, Filters) {
  auto tags = make_nocase_string_hash_table<bool>(4);
  hash_table_put(tags.get(), "a", true);
  auto attrs = make_nocase_string_hash_table<bool>(4);
  hash_table_put(attrs.get(), "href", true);
  // The filters are looked up with the names as written.
  EXPECT_EQ(scan("<A HREF=x TITLE=t><b href=y></a>", 0, tags.get(), attrs.get()),
             (V{"a href=x[x]", "/a{<b href=y>}"}));
  // A '<' that ends a filtered-out tag still begins the next tag.
  EXPECT_EQ(scan("<b x=1<a href=z>", 0, tags.get(), attrs.get()), (V{"a href=z[z]"}));
}

TEST(DecodeEntity, CursorMovesOnlyOnSuccess) {
  struct {
    const char *text;
    int want;
    int consumed;
  } rows[] = {
      {"&amp;x", '&', 5}, {"&amp x", '&', 4}, {"&ampx", -1, 0}, {"&lt", '<', 3},
      {"&#65;", 'A', 5},  {"&#x41", 'A', 5},  {"&#", -1, 0},    {"&", -1, 0},
      {"&#x;", -1, 0},    {"&#127", 127, 5},  {"&#99999", -1, 0},
  };
  for (const auto &r : rows) {
    std::string s = r.text;
    const char *cur = s.data();
    EXPECT_EQ(decode_entity(&cur, s.data() + s.size()), r.want) << r.text;
    EXPECT_EQ(cur - s.data(), r.consumed) << r.text;
  }
}

TEST(FindCommentEnd, FirstArrowAtOrAfterBegin) {
  struct {
    const char *text;
    long want; // offset past '>', or -1
  } rows[] = {{"-->", 3}, {"x-->", 4}, {"--->", 4}, {"- ->-->", 7}, {"->", -1}, {"", -1},
              {"--", -1}, {"a--b-->", 7}};
  for (const auto &r : rows) {
    std::string s = r.text;
    const char *e = find_comment_end(s.data(), s.data() + s.size());
    EXPECT_EQ(e ? e - s.data() : -1, r.want) << r.text;
  }
}

// Bad markup scaled up: each must finish with the stated result; their
// cost stays in proportion to their size (quadratic work would show as a
// test that does not finish).
TEST(MapHtmlTags, HostileDocuments) {
  // Deep nesting, then as many stray end tags.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<br>";
  for (int i = 0; i < 200000; ++i) deep += "</x>";
  deep += "<a href=end>";
  std::vector<std::string> got = scan(deep);
  ASSERT_EQ(got.size(), 400001u);
  EXPECT_EQ(got.back(), "a href=end[end]");

  // Unterminated comments one after another.
  std::string comments;
  for (int i = 0; i < 200000; ++i) comments += "<!--";
  comments += "<a href=z>";
  EXPECT_EQ(scan(comments), (V{"a href=z[z]"}));

  // Declarations whose quotes each open inside the next one, so that each
  // runs to the end of the page and backs out.
  std::string quotes;
  for (int i = 0; i < 100000; ++i) quotes += "<!a' '";
  quotes += "<a href=x>";
  EXPECT_EQ(scan(quotes), (V{"a href=x[x]"}));

  // A huge attribute value.
  std::string big = "<a href=\"" + std::string(20 << 20, 'x') + "\"><b>";
  got = scan(big);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "b");
}

} // namespace
