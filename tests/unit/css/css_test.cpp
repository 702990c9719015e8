// The CSS tokenizer and the references found with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/css_lexer.h"
#include "css/css_links.h"

namespace {

// Runs the lexer to the end of TEXT. CSS_END only stops the loop and is not in the result, so
// counts and sums of lengths are over real tokens. A token holds an offset and a length, so the
// caller needs TEXT to read it.
std::vector<css_token> tokens(const std::string &text) {
  css_lexer lx;
  css_lexer_init(&lx, text.data(), text.size());
  std::vector<css_token> out;
  for (css_token t = css_next_token(&lx); t.kind != CSS_END; t = css_next_token(&lx)) out.push_back(t);
  return out;
}

// "kind:text kind:text ..." for the tokens of TEXT.
std::string kinds(const std::string &text) {
  // Indexed by the token's kind, so the order has to follow the numbering of the kinds. A kind
  // added in the middle without its name here shifts the later labels.
  static const char *const names[] = {
      "END",   "S",      "CDO",    "CDC",  "INCLUDES", "DASHMATCH", "LBRACE", "PLUS",   "GREATER",  "COMMA",
      "STRING", "INVALID", "IDENT", "HASH", "IMPORT",   "PAGE",      "MEDIA",  "CHARSET", "IMPORTANT", "EMS",
      "EXS",   "LENGTH", "ANGLE",  "TIME", "FREQ",     "DIMENSION", "PERCENTAGE", "NUMBER", "URI", "FUNCTION",
      "CHAR"};
  std::string out;
  for (const css_token &t : tokens(text)) {
    if (!out.empty()) out += ' ';
    out += names[t.kind];
    out += ':';
    // The token's bytes go in unchanged, so an S token of one space plus the separator shows as
    // "S:" and two spaces.
    out.append(text, t.start, t.length);
  }
  return out;
}

// Each token has to begin where the last one ended and hold at least one byte, and the lengths
// have to add up to the whole text. A gap, an overlap or a lost tail fails.
TEST(CssLexer, TokensCoverEveryByteInOrder) {
  const std::string text = "@import url(a.css) screen;\n a > b { color: #fff; margin: 1.5em -2px 10%; }\n"
                           "/* note */ <!-- x --> [a~=b] [c|=d] !important";
  size_t pos = 0;
  for (const css_token &t : tokens(text)) {
    EXPECT_EQ(t.start, pos);
    EXPECT_GT(t.length, 0u);
    pos += t.length;
  }
  EXPECT_EQ(pos, text.size());
}

// 12pxx is one DIMENSION, not 12px and an x, because the longer match wins. 12px fits LENGTH and
// DIMENSION equally, and LENGTH comes first. Text that completes no longer token falls apart into
// smaller ones, as the unclosed comment does into / and *.
TEST(CssLexer, LongestMatchAndFirstKindOnATie) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"url(x.png)", "URI:url(x.png)"},
      {"URL( 'a b' )", "URI:URL( 'a b' )"},
      {"myurl(c.png)", "FUNCTION:myurl( IDENT:c CHAR:. IDENT:png CHAR:)"},
      {"\"url(d.png)\"", "STRING:\"url(d.png)\""},
      {"url(a b.png)", "FUNCTION:url( IDENT:a S:  IDENT:b CHAR:. IDENT:png CHAR:)"},
      {"url(a\\)b.png)", "URI:url(a\\)b.png)"},
      {"12px 12pxx 3s 4khz 5deg 6% 7 .5 8em 9e3", "LENGTH:12px S:  DIMENSION:12pxx S:  TIME:3s S:  FREQ:4khz S:  "
                                                   "ANGLE:5deg S:  PERCENTAGE:6% S:  NUMBER:7 S:  NUMBER:.5 S:  "
                                                   "EMS:8em S:  DIMENSION:9e3"},
      {"12\\70x", "DIMENSION:12\\70x"}, // an escaped letter is no unit
      {"@IMPORT @media @page @charset \"u\"", "IMPORT:@IMPORT S:  MEDIA:@media S:  PAGE:@page S:  CHARSET:@charset  "
                                              "STRING:\"u\""},
      {"a , b {", "IDENT:a COMMA: , S:  IDENT:b LBRACE: {"},
      {"'open\nx", "INVALID:'open S:\n IDENT:x"},
      {"/* closed */x /* open", "S:/* closed */ IDENT:x S:  CHAR:/ CHAR:* S:  IDENT:open"},
      {"#id #", "HASH:#id S:  CHAR:#"},
      {"<!-- -->", "CDO:<!-- S:  CDC:-->"},
      {"! important", "IMPORTANT:! important"},
      {"\"a\\\nb\"", "STRING:\"a\\\nb\""},
  };
  for (const Case &c : cases) EXPECT_EQ(kinds(c.in), c.out) << c.in;
}

// The references found in TEXT as "url@position" words, '+' marking imports.
std::string refs(const std::string &text) {
  std::string out;
  for (const css_reference &r : css_find_references(text.data(), text.size())) {
    if (!out.empty()) out += ' ';
    if (r.is_import) out += '+';
    out += r.url + "@" + std::to_string(r.position);
    // Position and length have to cut exactly the URL out of TEXT, so escapes stay as written:
    // a\)b.png keeps its backslash.
    EXPECT_EQ(text.substr(r.position, r.length), r.url) << text;
  }
  return out;
}

// Positions count from zero and point past the parenthesis, blanks and opening quote. In the row
// of empty URLs the second url( starts at 6, its quote is at 10 and the URL at 11. The third, with
// only a blank inside, gives no reference.
TEST(CssLinks, ReferencesAndTheirExactPositions) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a { background: url(img/x.png) }", "img/x.png@20"},
      {"@import \"print.css\" screen;", "+print.css@9"},
      {"@import url('print.css');", "+print.css@13"},
      {"@import /* note */ \"a.css\";", "+a.css@20"},
      {"@IMPORT \"a.css\"; b { background: URL(b.png) }", "+a.css@9 b.png@37"},
      {"myurl(c.png) \"url(d.png)\"", ""},
      {"url(a b.png) url(\"a b.png\")", "a b.png@18"},
      {"url() url(\"\") url( )", "@4 @11"},
      {"/* url(in.png) */ url(out.png)", "out.png@22"},
      {"/* url(open.png)", "open.png@7"},
      {"url(a\\)b.png)", "a\\)b.png@4"},
      {"@import foo; @import", ""},
      {"url(  spaced.png  )", "spaced.png@6"},
  };
  for (const Case &c : cases) EXPECT_EQ(refs(c.in), c.out) << c.in;
}

TEST(CssLinks, GetUriStringNarrowsToTheBareUrl) {
  const std::string text = "x url( \"a b.png\" ) y";
  // These go in as the whole token, 2 and 16, and come back as the bare URL, 8 and 7: four bytes
  // of url(, a blank and a quote are skipped.
  size_t pos = 2, len = 16;
  auto u = get_uri_string(text.c_str(), &pos, &len);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, "a b.png");
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(len, 7u);
  size_t p2 = 0, l2 = 1;
  EXPECT_FALSE(get_uri_string("x", &p2, &l2)); // not a url( token
}

TEST(CssLinks, LongRunsStayLinear) {
  // Each of these once made every token rescan the rest of the text.
  std::string open_comments, spaces(2000000, ' '), urls;
  for (int i = 0; i < 200000; ++i) open_comments += "/* ";
  for (int i = 0; i < 100000; ++i) urls += "url(aaaaaaaaaa";
  EXPECT_EQ(tokens(open_comments).size(), open_comments.size());
  EXPECT_EQ(tokens(spaces + "x").size(), spaces.size() + 1);
  EXPECT_EQ(refs(urls), "");
}

} // namespace
