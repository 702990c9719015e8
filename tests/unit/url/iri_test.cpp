// Encoding contexts, charset conversion and IDNA, with real non-ASCII input.
#include "url/iri.h"

#include <clocale>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "log/quote.h"
#include "url/url.h"
#include "../support/options_snapshot.h"

namespace {

// Every test starts with quiet logging and gives the options back at the end. saved_ is built with
// the fixture, before SetUp runs, so it holds the values from before verbose was changed.
class Iri : public ::testing::Test {
protected:
  void SetUp() override {
    opt.verbose = 0; // conversions log at the verbose level
  }
  void TearDown() override { saved_.restore(); }
  // Sets both fields on a new record, so the result does not depend on what the options gave
  // iri_new.
  static iri_ptr with_encoding(const char *charset, bool to_utf8 = true) {
    iri_ptr i = iri_new();
    i->uri_encoding = charset;
    i->to_utf8 = to_utf8;
    return i;
  }
  options_snapshot saved_;
};

// Switch to a UTF-8 locale for the duration of a test.
class Utf8Locale {
public:
  Utf8Locale() {
    const char *cur = setlocale(LC_ALL, nullptr);
    // The string returned by setlocale may be overwritten by a later call, so the name is copied
    // before the locale is switched.
    old_ = cur ? cur : "C";
    // If the locale is not installed, setlocale returns null and changes nothing. The test then
    // asks ok() and skips.
    ok_ = setlocale(LC_ALL, "C.UTF-8") != nullptr;
  }
  ~Utf8Locale() { setlocale(LC_ALL, old_.c_str()); }
  bool ok() const { return ok_; }

private:
  std::string old_;
  bool ok_;
};

TEST_F(Iri, RecordLifecycle) {
  // iri_new reads the options at the moment a record is made, so they have to be set first.
  // Changing them later affects new records only, as the end of this test shows.
  opt.remoteencoding = "KOI8-R";
  opt.iri = true;
  iri_ptr i = iri_new();
  EXPECT_EQ(i->uri_encoding, "KOI8-R");
  EXPECT_FALSE(i->content_encoding);
  EXPECT_FALSE(i->unconverted_url);
  EXPECT_TRUE(i->to_utf8);
  i->content_encoding = "UTF-8";
  iri_ptr d = iri_dup(i.get());
  // The copy must own its strings: a change to the original after iri_dup may not reach it.
  i->content_encoding = "changed";
  EXPECT_EQ(d->content_encoding, "UTF-8");
  EXPECT_EQ(d->uri_encoding, "KOI8-R");
  opt.iri = false;
  opt.remoteencoding.reset();
  EXPECT_FALSE(iri_new()->to_utf8);
  EXPECT_FALSE(iri_new()->uri_encoding);
}

// A remote encoding set in the options wins over what a document says: set_uri_encoding is ignored
// unless its last argument is true, and set_content_encoding is ignored altogether. Without that
// option a new name is stored, and null clears the URI encoding.
TEST_F(Iri, SetEncodingsRespectRemoteEncoding) {
  iri_ptr i = iri_new();
  set_uri_encoding(i.get(), "ISO-8859-1", false);
  EXPECT_EQ(i->uri_encoding, "ISO-8859-1");
  set_uri_encoding(i.get(), "iso-8859-1", false); // same name, any case: unchanged
  EXPECT_EQ(i->uri_encoding, "ISO-8859-1");
  set_uri_encoding(i.get(), nullptr, false);
  EXPECT_FALSE(i->uri_encoding);
  set_content_encoding(i.get(), "Shift_JIS");
  EXPECT_EQ(i->content_encoding, "Shift_JIS");

  opt.remoteencoding = "KOI8-R";
  // A new record is needed, since the old one was made before the option was set.
  i = iri_new();
  set_uri_encoding(i.get(), "UTF-8", false);
  EXPECT_EQ(i->uri_encoding, "KOI8-R");
  set_uri_encoding(i.get(), "UTF-8", true);
  EXPECT_EQ(i->uri_encoding, "UTF-8");
  set_content_encoding(i.get(), "UTF-8");
  EXPECT_FALSE(i->content_encoding);
}

TEST_F(Iri, ParseCharset) {
  // The name runs up to the next white space, so "ut f-8" gives "ut", and quotes are kept as part
  // of it. An empty name or one with a non-ASCII byte counts as no charset.
  struct {
    const char *text;
    const char *name; // null: none
  } cases[] = {
      {"text/html; Charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html; CHARSET=koi8-r extra", "koi8-r"},
      {"text/html; charset=ut f-8", "ut"},
      {"text/html; charset=\"utf-8\"", "\"utf-8\""},
      {"text/html", nullptr},
      {"", nullptr},
      {"charset=", nullptr},
      {"text/html; charset=l\xc3\xa4tin", nullptr},
  };
  for (const auto &c : cases) {
    std::optional<std::string> r = parse_charset(c.text);
    if (c.name)
      EXPECT_EQ(r, c.name) << c.text;
    else
      EXPECT_FALSE(r) << c.text;
  }
}

TEST_F(Iri, CheckEncodingName) {
  // SetUp turned verbose off; without raising it again the message looked for below would not be
  // logged.
  opt.verbose = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(check_encoding_name("latin 1"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(std::string("Encoding ") + quote("latin 1") + " isn't valid\n"), std::string::npos)
      << log;
  // An empty name passes this check, while white space and non-ASCII bytes are refused.
  EXPECT_TRUE(check_encoding_name(""));
  EXPECT_TRUE(check_encoding_name("ISO-8859-15"));
  EXPECT_FALSE(check_encoding_name("tab\there"));
  EXPECT_FALSE(check_encoding_name("\xc3\xa9"));
}

TEST_F(Iri, ConversionToUtf8InSeveralCharsets) {
  // In the Shift_JIS row the last escape, %7B, would be '{' in ASCII, but here it is the second
  // byte of a character. The bytes must therefore be joined before the charset is applied. Two
  // such pairs give two characters of three UTF-8 bytes each.
  struct {
    const char *charset, *text, *utf8;
  } cases[] = {
      // The escape is decoded before conversion.
      {"ISO-8859-1", "caf%E9", "caf\xc3\xa9"},
      {"ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"Shift_JIS", "/%93%FA%96%7B", "/\xe6\x97\xa5\xe6\x9c\xac"},
      {"EUC-JP", "\xc6\xfc\xcb\xdc", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"windows-1251", "\xcc\xee\xf1\xea\xe2\xe0", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.charset);
    iri_ptr i = with_encoding(c.charset);
    std::string out;
    ASSERT_TRUE(remote_to_utf8(i.get(), c.text, out));
    EXPECT_EQ(out, c.utf8);
  }
}

// Escapes of delimiters survive a conversion: decoding them would change
// the URL's structure once it is re-escaped.
TEST_F(Iri, ConversionKeepsEscapedDelimiters) {
  std::string out;
  // %2F, %26, %3D and %25 stay as they are, while %E9 becomes the two bytes of its UTF-8 form and
  // %20 a space.
  ASSERT_TRUE(do_conversion("UTF-8", "ISO-8859-1", "/a%2Fb/caf%E9?q=a%26b%3D%25&s=%20", out));
  EXPECT_EQ(out, "/a%2Fb/caf\xc3\xa9?q=a%26b%3D%25&s= ");

  const char *texts[] = {"http://h/a%2Fb?q=a%26b#x%23y", "http://h/%3F%3B%40%5B%5D%24%2C%2B%3A"};
  for (const char *charset : {"ANSI_X3.4-1968", "ISO-8859-1", "KOI8-R"}) {
    for (const char *text : texts) {
      SCOPED_TRACE(std::string(charset) + " " + text);
      iri_ptr i = with_encoding(charset);
      int err = -1;
      url_ptr u = url_parse(text, &err, i.get(), true);
      ASSERT_TRUE(u);
      std::string expected(text);
      expected = expected.substr(0, expected.find('#'));
      EXPECT_EQ(u->url, expected);
    }
    iri_ptr i = with_encoding(charset);
    int err = -1;
    // Escaped slashes in the host must not turn into path separators after decoding. The host is
    // refused as invalid.
    EXPECT_FALSE(url_parse("http://a%2F..%2F..%2Fetc/", &err, i.get(), true));
    EXPECT_EQ(err, PE_INVALID_HOST_NAME);
  }
}

// false means there is nothing new to use: the caller goes on with its own text, and out is left
// as it was.
TEST_F(Iri, ConversionResultsThatChangeNothing) {
  std::string out = "untouched";
  // No charset known.
  iri_ptr none = iri_new();
  // A new record may already have an encoding from the options, so it is removed explicitly.
  none->uri_encoding.reset();
  EXPECT_FALSE(remote_to_utf8(none.get(), "caf\xe9", out));
  // UTF-8: ASCII text needs nothing, non-ASCII text is passed on as is.
  iri_ptr utf8 = with_encoding("utf-8");
  EXPECT_FALSE(remote_to_utf8(utf8.get(), "plain/ascii", out));
  EXPECT_EQ(out, "untouched");
  // The lone \xc3 is not valid UTF-8, yet it comes back unchanged with true: text already marked
  // as UTF-8 is not checked here.
  EXPECT_TRUE(remote_to_utf8(utf8.get(), "x\xc3", out));
  EXPECT_EQ(out, "x\xc3");
  // ASCII through an ASCII-compatible charset yields the same bytes.
  iri_ptr latin = with_encoding("ISO-8859-1");
  EXPECT_FALSE(remote_to_utf8(latin.get(), "http://h/a", out));
}

TEST_F(Iri, LongConversionGrowsTheBuffer) {
  // Each euro sign of ISO-8859-15 becomes three bytes: more than twice as long.
  std::string latin9(5000, '\xa4');
  latin9 += "end";
  std::string expected;
  for (int k = 0; k < 5000; ++k) expected += "\xe2\x82\xac";
  expected += "end";
  std::string out;
  ASSERT_TRUE(do_conversion("UTF-8", "ISO-8859-15", latin9, out));
  EXPECT_EQ(out, expected);
  // And back, shrinking.
  std::string back;
  ASSERT_TRUE(do_conversion("ISO-8859-15", "UTF-8", expected, back));
  EXPECT_EQ(back, latin9);
}

TEST_F(Iri, InvalidSequencesPassThrough) {
  std::string out;
  // A byte that cannot be converted is copied as it is, and conversion goes on behind it. The
  // literal is split because 'b' is a hexadecimal digit and would otherwise be read as part of the
  // \xff escape.
  ASSERT_TRUE(do_conversion("UTF-8", "UTF-8", "a\xff" "b\xc3", out));
  EXPECT_EQ(out, "a\xff" "b\xc3");
  // A Shift_JIS lead byte without its trail byte, then valid text.
  ASSERT_TRUE(do_conversion("UTF-8", "Shift_JIS", "\x93\xfa\x81", out));
  // The pair 93 FA becomes one three-byte character, and the single 81 at the end is copied raw.
  EXPECT_EQ(out, "\xe6\x97\xa5\x81");
}

TEST_F(Iri, UnsupportedCharset) {
  opt.verbose = 1;
  std::string out = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(do_conversion("UTF-8", "x-no-such-charset", "caf\xe9", out));
  std::string log = testing::internal::GetCapturedStderr();
  // A charset that cannot be opened leaves the output untouched, so the caller can still use the
  // original text.
  EXPECT_EQ(out, "untouched");
  EXPECT_NE(log.find(std::string("Conversion from ") + quote_n(0, "x-no-such-charset") + " to " +
                     quote_n(1, "UTF-8") + " isn't supported\n"),
            std::string::npos)
      << log;

  // The URL is then used unconverted (only re-escaped).
  iri_ptr i = with_encoding("x-no-such-charset");
  testing::internal::CaptureStderr();
  url_ptr u = url_parse("http://h/caf\xe9", nullptr, i.get(), true);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(u);
  // The raw byte E9 is escaped as one byte, %E9. Had the conversion worked, it would have become
  // %C3%A9.
  EXPECT_EQ(u->url, "http://h/caf%E9");
  // The failed conversion also switches off to_utf8 in the caller's own record, so the record no
  // longer claims that its text is UTF-8.
  EXPECT_FALSE(i->to_utf8);
}

TEST_F(Iri, Utf8Validity) {
  // The rejected rows would decode to real numbers if only the bit patterns were checked: C0 AF
  // gives 2F, the slash, ED A0 80 gives U+D800 and F4 90 80 80 gives U+110000. Overlong forms,
  // surrogates and values beyond the range have to be tested for separately.
  struct {
    const char *s;
    bool ok;
  } cases[] = {
      {"ascii", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},
      {"\xc0\xaf", false},         // overlong "/"
      {"\xe0\x80\xaf", false},     // overlong "/"
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // above U+10FFFF
      {"\xff", false},
      {"\x80", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << c.s;
}

TEST_F(Iri, IdnEncode) {
  iri_ptr utf8 = with_encoding("UTF-8");
  EXPECT_EQ(idn_encode(utf8.get(), "b\xc3\xbc" "cher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(idn_encode(utf8.get(), "\xe4\xbe\x8b\xe3\x81\x88.jp"), "xn--r8jz45g.jp");
  // Upper-case letters are mapped first.
  EXPECT_EQ(idn_encode(utf8.get(), "B\xc3\x9c" "CHER.example"), "xn--bcher-kva.example");
  // Host text not yet in UTF-8 is converted first.
  iri_ptr latin = with_encoding("ISO-8859-1", false);
  EXPECT_EQ(idn_encode(latin.get(), "b\xfc" "cher.example"), "xn--bcher-kva.example");

  opt.verbose = 1;
  const char *bad[] = {
      ("b\xfc" "cher.example"),            // not UTF-8
      "\xe2\x98\x83_x.example",            // underscore breaks the host rules
      "xn--.example\xc3\xa9",              // empty punycode label
      "xn--ab\xc3\xa9.example",              // ACE prefix on a non-ASCII label
  };
  std::string long_label;
  // 70 letters of two bytes each make a label of 140 bytes in UTF-8, and the ASCII form is still
  // over the limit for one label.
  for (int k = 0; k < 70; ++k) long_label += "\xc3\xbc";
  long_label += ".example"; // a label longer than 63 bytes in ASCII form
  std::vector<std::string> bad_hosts(std::begin(bad), std::end(bad));
  bad_hosts.push_back(long_label);
  for (const std::string &h : bad_hosts) {
    // Captured anew for each host, so that every single failure must have logged its own message.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(idn_encode(utf8.get(), h)) << h;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("idn_encode failed ("), std::string::npos) << log;
  }
}

TEST_F(Iri, IdnDecode) {
  // The decoded name is expected as UTF-8 bytes, which needs a locale with that charset. The
  // object restores the former locale when the test ends, also when it is skipped.
  Utf8Locale loc;
  if (!loc.ok()) GTEST_SKIP() << "no UTF-8 locale";
  EXPECT_EQ(idn_decode("xn--bcher-kva.example"), "b\xc3\xbc" "cher.example");
  EXPECT_EQ(idn_decode("plain.example"), "plain.example");
  opt.verbose = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(idn_decode("xn--a-ecp.example\xff"));
  EXPECT_FALSE(idn_decode("xn--zz.example"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("idn_decode failed ("), std::string::npos) << log;
}

TEST_F(Iri, ParseConvertsTextAndHost) {
  opt.iri = true;
  // Raw Latin-1 bytes in host and path.
  iri_ptr i = with_encoding("ISO-8859-1");
  const char *text = "http://b\xfc" "cher.example/caf\xe9?q=\xe9";
  url_ptr u = url_parse(text, nullptr, i.get(), true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "xn--bcher-kva.example");
  // path and query hold the escaped form of the converted text, while file holds the same name
  // unescaped. The single Latin-1 byte E9 has become C3 A9 in all three.
  EXPECT_EQ(u->path, "caf%C3%A9");
  EXPECT_EQ(u->file, "caf\xc3\xa9");
  EXPECT_EQ(u->query, "q=%C3%A9");
  EXPECT_EQ(u->url, "http://xn--bcher-kva.example/caf%C3%A9?q=%C3%A9");
  EXPECT_TRUE(i->to_utf8);
  // The record keeps the text from before the conversion, byte for byte.
  EXPECT_EQ(i->unconverted_url, text);

  // UTF-8 text with an escaped host: the escapes reach the IDN step.
  iri_ptr j = with_encoding("UTF-8");
  // The six escaped bytes are two UTF-8 characters. They must be unescaped before the IDNA step,
  // which would otherwise see only percent signs and ASCII.
  u = url_parse("http://%E4%BE%8B%E3%81%88.jp/", nullptr, j.get(), true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "xn--r8jz45g.jp");

  // KOI8-R path.
  iri_ptr k = with_encoding("KOI8-R");
  // Six KOI8-R bytes become six letters of two UTF-8 bytes each, hence the twelve escapes in the
  // path.
  u = url_parse("http://h/\xf0\xd2\xc9\xd7\xc5\xd4", nullptr, k.get(), true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82");

  // Without IRI support nothing is converted, and no IDN step happens.
  opt.iri = false;
  iri_ptr off = with_encoding("ISO-8859-1", false);
  // The escape in the host is still decoded, to the raw byte FC, but no xn-- name is made from it.
  // In the path E9 is only escaped again and does not become %C3%A9.
  u = url_parse("http://b%FCcher.example/caf\xe9", nullptr, off.get(), true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "b\xfc" "cher.example");
  EXPECT_EQ(u->path, "caf%E9");
}

} // namespace
