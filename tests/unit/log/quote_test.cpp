/*
 * Checks how quote() and quotearg_style() wrap and escape text for messages. The result depends on
 * the current locale, so each test first sets one through LocaleScope: "C" gives apostrophes and
 * octal escapes for bytes above ASCII, UTF-8 gives typographic marks and keeps readable
 * characters. The escape style adds no marks at all.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "log/quote.h"

namespace {

// Runs the body under the given LC_ALL and restores "C" afterwards.
struct LocaleScope {
  // False when the system lacks the locale, in which case setlocale has changed nothing.
  bool ok;
  explicit LocaleScope(const char *name) { ok = setlocale(LC_ALL, name) != nullptr; }
  ~LocaleScope() { setlocale(LC_ALL, "C"); }
};

TEST(Quote, ApostrophesOutsideUtf8) {
  LocaleScope c("C");
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {
      {"index.html", "'index.html'"},
      {"", "''"},
      {"it's", "'it\\'s'"},          // the closing mark cannot be faked
      {"a\nb\tc", "'a\\nb\\tc'"},    // control characters are escaped
      {"back\\slash", "'back\\\\slash'"},
      {"\x1b[2J", "'\\033[2J'"},
      {"caf\xc3\xa9", "'caf\\303\\251'"}, // not decodable in this locale
  };
  for (const Case &k : cases) EXPECT_EQ(quote(k.in), k.out) << k.in;
}

TEST(Quote, TypographicMarksInUtf8) {
  LocaleScope u("C.UTF-8");
  if (!u.ok) GTEST_SKIP() << "no UTF-8 locale";
  EXPECT_EQ(quote("index.html"), "\u2018index.html\u2019");
  EXPECT_EQ(quote("caf\xc3\xa9 \xe6\x97\xa5"), "\u2018caf\u00e9 \u65e5\u2019");
  EXPECT_EQ(quote("it's"), "\u2018it's\u2019"); // an apostrophe is harmless here
  // The closing mark inside the text gets a backslash, just as the apostrophe does in the "C"
  // locale.
  EXPECT_EQ(quote("a\xe2\x80\x99z"), "\u2018a\\\u2019z\u2019");
  EXPECT_EQ(quote("bad\xff"), "\u2018bad\\377\u2019");
  // The literal is split so that "31m" does not become part of the \x escape.
  EXPECT_EQ(quote("\xc2\x9b" "31m"), "\u2018\\302\\23331m\u2019"); // C1 control
}

TEST(Quote, SeveralResultsInOneMessage) {
  LocaleScope c("C");
  // All results are held before the first is compared, so a later call that overwrote an earlier
  // result would show.
  std::string a = quote("a");
  std::string b = quote("b");
  std::string n0 = quote_n(0, "x");
  std::string n1 = quote_n(1, "y");
  std::string c2 = quote("c");
  EXPECT_EQ(a, "'a'");
  EXPECT_EQ(b, "'b'");
  EXPECT_EQ(n0, "'x'");
  EXPECT_EQ(n1, "'y'");
  EXPECT_EQ(c2, "'c'");
  const char *missing = nullptr;
  EXPECT_EQ(quote(missing), "'(null)'");
  EXPECT_EQ(quote(std::string("s")), "'s'");
}

TEST(Quote, EscapeStyleHasNoMarks) {
  LocaleScope c("C");
  EXPECT_EQ(quotearg_style(escape_quoting_style, "host.example"), "host.example");
  EXPECT_EQ(quotearg_style(escape_quoting_style, "a\tb\r\n"), "a\\tb\\r\\n");
  EXPECT_EQ(quotearg_style(escape_quoting_style, "it's"), "it's");
  EXPECT_EQ(quotearg_style(locale_quoting_style, "x"), "'x'");
}

} // namespace
