/*
 * Checks the string helpers: splitting and joining lists, copying and formatting, and comparing
 * without regard to case. Expected results are written out in full, so empty pieces and kept
 * spaces count. Bytes above 127 recur because case folding and character classes must treat ASCII
 * only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/strutil.h"

namespace {

using strings = std::vector<std::string>;

TEST(Sepstring, SplitsAtCommasSkippingSpaceAfterThem) {
  struct Case {
    const char *text;
    strings pieces;
  };
  // Only space after a comma is dropped; space before one or at the start stays. A trailing comma
  // yields a last empty piece, but an empty text yields no piece at all.
  const Case cases[] = {
      {"a, b,c", {"a", "b", "c"}},
      {"a ,b", {"a ", "b"}},
      {"  a,\t\n b", {"  a", "b"}},
      {"one", {"one"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ", {"a", ""}},
      {"", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(sepstring(c.text), c.pieces) << c.text;
  EXPECT_TRUE(sepstring(static_cast<const char *>(nullptr)).empty());
}

TEST(StringLists, MergeAndAppend) {
  strings a{"x", "y"};
  merge_vecs(a, {});
  EXPECT_EQ(a, (strings{"x", "y"}));
  merge_vecs(a, {"z"});
  EXPECT_EQ(a, (strings{"x", "y", "z"}));
  strings empty;
  EXPECT_EQ(merge_vecs(empty, {"p", "q"}), (strings{"p", "q"}));
  vec_append(a, "w");
  EXPECT_EQ(a.back(), "w");
  free_vec(a);
  EXPECT_TRUE(a.empty());
}

TEST(Strings, CopiesAndFormatting) {
  const char text[] = "Hello, World";
  // The end pointer is exclusive, so equal pointers give an empty string.
  EXPECT_EQ(strdupdelim(text, text + 5), "Hello");
  EXPECT_EQ(strdupdelim(text, text), "");
  EXPECT_EQ(xstrdup_lower("MiXeD \xC9T\xE9"), "mixed \xC9t\xE9"); // ASCII only
  EXPECT_EQ(concat_strings("a", std::string("bc"), std::string_view("d")), "abcd");

  EXPECT_EQ(aprintf("%s-%d", "x", 42), "x-42");
  // Longer than the first buffer: exactly sized, nothing lost.
  std::string big(5000, 'q');
  std::string out = aprintf("<%s>", big.c_str());
  EXPECT_EQ(out.size(), 5002u);
  EXPECT_EQ(out, "<" + big + ">");
  EXPECT_EQ(aprintf("%s", ""), "");
}

TEST(Strings, AsciiCaseFolding) {
  EXPECT_EQ(c_strcasecmp("Content-Type", "content-type"), 0);
  EXPECT_LT(c_strcasecmp("abc", "abd"), 0);
  EXPECT_GT(c_strcasecmp("abcd", "ABC"), 0);
  EXPECT_NE(c_strcasecmp("\xC9", "\xE9"), 0);
  // Six characters cover `HTTP/1` and stop before the differing minor versions.
  EXPECT_EQ(c_strncasecmp("HTTP/1.1", "http/1.0", 6), 0);
  EXPECT_TRUE(c_strcaseeq("GZIP", "gzip"));
  EXPECT_FALSE(c_strcaseeq("gzip", "gzip2"));
  EXPECT_TRUE(c_starts_with_nocase("Basic realm=x", "basic "));
  EXPECT_TRUE(c_ends_with_nocase("INDEX.HTML", ".html"));
  // The text is shorter than the suffix, so the length has to be compared before stepping back
  // from the end.
  EXPECT_FALSE(c_ends_with_nocase("l", ".html"));
  EXPECT_TRUE(c_isspace('\v'));
  // In Latin-1, 0xA0 is a no-break space and 0xE9 a letter; neither may count here.
  EXPECT_FALSE(c_isspace(0xA0));
  EXPECT_FALSE(c_isalpha(0xE9));
}

} // namespace
