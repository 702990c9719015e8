// URL parsing, printing, escaping, simplification, merging and comparison.
#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/options.h"
#include "log/quote.h"
#include "url/iri.h"
#include "../support/options_snapshot.h"

namespace {

// Every test starts from the default options and leaves them as found.
class UrlTest : public ::testing::Test {
protected:
  options_snapshot saved_;
};

struct ParseCase {
  const char *text;
  bool iri_option;
  const char *url;  // canonical text
  const char *host;
  int port;
  const char *path;
  const char *dir;
  const char *file;
};

TEST_F(UrlTest, ParseComponentsAndCanonicalText) {
  const ParseCase cases[] = {
      // Lower-cased host, missing path.
      {"http://HoSt", true, "http://host/", "host", 80, "", "", ""},
      {"http://HoSt", false, "http://host/", "host", 80, "", "", ""},
      // A URL that needs no change keeps its text exactly when IRI is off.
      {"HTTP://host/a", false, "HTTP://host/a", "host", 80, "a", "", "a"},
      {"HTTP://host/a", true, "http://host/a", "host", 80, "a", "", "a"},
      {"http://host:80/x", false, "http://host:80/x", "host", 80, "x", "", "x"},
      {"http://host:80/x", true, "http://host/x", "host", 80, "x", "", "x"},
      // An empty path always rebuilds the text.
      {"http://host:80/", false, "http://host/", "host", 80, "", "", ""},
      {"http://host:/", false, "http://host/", "host", 80, "", "", ""},
      {"http://host:0/", true, "http://host:0/", "host", 0, "", "", ""},
      {"http://host:8080/a/../b/./c", false, "http://host:8080/b/c", "host", 8080, "b/c", "b", "c"},
      {"https://h/x/y/", true, "https://h/x/y/", "h", 443, "x/y/", "x/y", ""},
      {"ftp://h/pub/f.txt", true, "ftp://h/pub/f.txt", "h", 21, "pub/f.txt", "pub", "f.txt"},
      // IPv6 literals lose their brackets in `host` and regain them when printed.
      {"http://[::1]:8080/x", true, "http://[::1]:8080/x", "::1", 8080, "x", "", "x"},
      {"http://[FE80::A]/", true, "http://[fe80::a]/", "fe80::a", 80, "", "", ""},
      // dir and file are decoded; path stays escaped.
      {"http://h/a%20b/c%2Fd", true, "http://h/a%20b/c%2Fd", "h", 80, "a%20b/c%2Fd", "a b", "c/d"},
      // Re-encoding: spaces and stray "%" are escaped, valid escapes kept.
      {"http://h/a b%zz%41", true, "http://h/a%20b%25zz%41", "h", 80, "a%20b%25zz%41", "", "a b%zzA"},
      // An http path may hold ";", an ftp path "?".
      {"http://h/a;b?q", true, "http://h/a;b?q", "h", 80, "a;b", "", "a;b"},
      {"ftp://h/a?b", true, "ftp://h/a?b", "h", 21, "a?b", "", "a?b"},
      // Escaped host names are decoded and lower-cased.
      {"http://%41b.example/", true, "http://ab.example/", "ab.example", 80, "", "", ""},
      // ".." can never climb above the root over http, but survives over ftp.
      {"http://h/../../x", true, "http://h/x", "h", 80, "x", "", "x"},
      {"ftp://h/../x", true, "ftp://h/../x", "h", 21, "../x", "..", "x"},
      {"ftp://h/a/../../x", true, "ftp://h/../x", "h", 21, "../x", "..", "x"},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    opt.iri = c.iri_option;
    int err = -1;
    url_ptr u = url_parse(c.text, &err, nullptr, true);
    ASSERT_TRUE(u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(u->url, c.url);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->dir, c.dir);
    EXPECT_EQ(u->file, c.file);
  }
}

TEST_F(UrlTest, ParseQueryParamsFragment) {
  url_ptr u = url_parse("http://h/a?x=1#frag", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_FALSE(u->params);
  EXPECT_EQ(u->url, "http://h/a?x=1");

  u = url_parse("ftp://h/file;type=a", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "file");
  EXPECT_EQ(u->params, "type=a");
  EXPECT_FALSE(u->query);
  EXPECT_EQ(url_full_path(u.get()), "/file;type=a");

  // The fragment is dropped even when nothing else changes.
  opt.iri = false;
  u = url_parse("http://h/a#f", nullptr, nullptr, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->url, "http://h/a");
  EXPECT_EQ(url_full_path(u.get()), "/a");
}

TEST_F(UrlTest, ParseErrorsAndTheirMessages) {
  struct {
    const char *text;
    int code;
    const char *message;
  } cases[] = {
      {"foo://bar", PE_UNSUPPORTED_SCHEME, "Unsupported scheme 'foo'"},
      {"mailto:x@y", PE_UNSUPPORTED_SCHEME, "Unsupported scheme 'mailto'"},
      {"host/page", PE_MISSING_SCHEME, "Scheme missing"},
      {"/just/a/path", PE_MISSING_SCHEME, "Scheme missing"},
      {"http:///x", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://:80/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://[::1]x/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://host:65536/", PE_BAD_PORT_NUMBER, "Bad port number"},
      {"http://host:8a/", PE_BAD_PORT_NUMBER, "Bad port number"},
      {"http://host:99999999999999999999/", PE_BAD_PORT_NUMBER, "Bad port number"},
      {"http://@host/", PE_INVALID_USER_NAME, "Invalid user name"},
      {"http://:pw@host/", PE_INVALID_USER_NAME, "Invalid user name"},
      {"http://[::1/", PE_UNTERMINATED_IPV6_ADDRESS, "Unterminated IPv6 numeric address"},
      {"http://[zz]/", PE_INVALID_IPV6_ADDRESS, "Invalid IPv6 numeric address"},
      {"http://[]/", PE_INVALID_IPV6_ADDRESS, "Invalid IPv6 numeric address"},
      // Hosts that decode to delimiters or control characters are not hosts.
      {"http://a%2F..%2F..%2Fetc/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://a%3Ab/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://a%0Ab/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://a b/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://u@b@c/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://a]b/", PE_INVALID_HOST_NAME, "Invalid host name"},
      {"http://a\\b/", PE_INVALID_HOST_NAME, "Invalid host name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int err = -1;
    EXPECT_FALSE(url_parse(c.text, &err, nullptr, true));
    EXPECT_EQ(err, c.code);
    std::string expected = c.message;
    if (c.code == PE_UNSUPPORTED_SCHEME)
      expected = std::string("Unsupported scheme ") + quote(std::string(c.text).substr(0, std::string(c.text).find(':')));
    EXPECT_EQ(url_error(c.text, err), expected);
    // The error pointer is optional.
    EXPECT_FALSE(url_parse(c.text, nullptr, nullptr, false));
  }
  EXPECT_EQ(url_error("x", PE_NO_ERROR), "No error");
  EXPECT_EQ(url_error("x", PE_IPV6_NOT_SUPPORTED), "IPv6 addresses not supported");
}

TEST_F(UrlTest, DisabledHttpsIsReportedAsNotCompiledIn) {
  scheme_data saved = supported_schemes[scheme_https];
  scheme_disable(scheme_https);
  int err = 0;
  EXPECT_FALSE(url_parse("HTTPS://h/", &err, nullptr, true));
  EXPECT_EQ(err, PE_UNSUPPORTED_SCHEME);
  EXPECT_EQ(url_error("HTTPS://h/", err), "HTTPS support not compiled in");
  EXPECT_FALSE(url_valid_scheme("https://h/"));
  EXPECT_TRUE(url_valid_scheme("http://h/"));
  supported_schemes[scheme_https] = saved;
  EXPECT_TRUE(url_valid_scheme("https://h/"));
}

// Raw text (a URL that may not even parse) echoed in a message.
TEST(HideUrlPassword, MasksOnlyThePasswordOfTheUserInformation) {
  struct Case {
    const char *text, *shown;
  };
  const Case cases[] = {
      {"http://u:p@h/x", "http://u:*password*@h/x"},
      {"http://u:s3cret@host:bad/", "http://u:*password*@host:bad/"},
      {"http://u:p:q@h/", "http://u:*password*@h/"},
      {"http://u:a@b@h/", "http://u:*password*@h/"},
      {"http://u:p@[zz/", "http://u:*password*@[zz/"},
      {"u:p@proxy:3128", "u:*password*@proxy:3128"},
      {"http://u:@h/", "http://u:*password*@h/"},
      {"http://u@h/", "http://u@h/"},
      {"http://h:80/a:b@c", "http://h:80/a:b@c"},
      {"http://h/?u:p@x", "http://h/?u:p@x"},
      {"http://h#u:p@x", "http://h#u:p@x"},
      {"", ""},
      {"@", "@"},
  };
  for (const Case &c : cases) EXPECT_EQ(hide_url_password(c.text), c.shown) << c.text;
}

TEST_F(UrlTest, CredentialsAndPrintingModes) {
  url_ptr u = url_parse("http://us%3Aer:p%3Aw%40d@h/x", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user, "us:er");
  EXPECT_EQ(u->passwd, "p:w@d");
  EXPECT_EQ(url_string(u.get(), auth_show), "http://us%3Aer:p%3Aw%40d@h/x");
  EXPECT_EQ(url_string(u.get(), auth_hide_password), "http://us%3Aer:*password*@h/x");
  EXPECT_EQ(url_string(u.get(), auth_hide_credentials), "http://h/x");
  EXPECT_EQ(u->url, url_string(u.get(), auth_show));

  // A trailing ":" gives an empty password; no ":" gives none.
  u = url_parse("ftp://anon:@h/", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user, "anon");
  EXPECT_EQ(u->passwd, "");
  EXPECT_EQ(url_string(u.get(), auth_hide_password), "ftp://anon:*password*@h/");
  u = url_parse("ftp://anon@h/", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user, "anon");
  EXPECT_FALSE(u->passwd);

  // Decoded credentials holding delimiters are escaped again when printed,
  // so the printed URL still has the same host.
  u = url_parse("http://a%2Fb:c%3Fd%3Be@h/", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user, "a/b");
  std::string s = url_string(u.get(), auth_show);
  EXPECT_EQ(s, "http://a%2Fb:c%3Fd%3Be@h/");
  url_ptr again = url_parse(s, nullptr, nullptr, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->host, "h");
  EXPECT_EQ(again->passwd, "c?d;e");

  // "@" before the path ends the user information; a later one does not.
  u = url_parse("http://h/a@b", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->user);
  EXPECT_EQ(u->host, "h");
}

TEST_F(UrlTest, RawControlsNeverPrintedRaw) {
  // Parsed without re-escaping, the path keeps what was written...
  url_ptr u = url_parse("http://h/a b\r\nX: y?q=1 2\t", nullptr, nullptr, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "a b\r\nX: y");
  // ...but nothing that could end a request target or line goes out.
  EXPECT_EQ(url_full_path(u.get()), "/a%20b%0D%0AX:%20y?q=1%202%09");
  EXPECT_EQ(url_string(u.get(), auth_show), "http://h/a%20b%0D%0AX:%20y?q=1%202%09");
  // Text ends at a NUL byte.
  u = url_parse(std::string_view("http://h/a\0b", 12), nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "a");
}

TEST_F(UrlTest, SetDirAndFileRebuildPathAndUrl) {
  url_ptr u = url_parse("ftp://h/pub/old.txt", nullptr, nullptr, true);
  ASSERT_TRUE(u);
  url_set_file(u.get(), "new file;1.txt");
  EXPECT_EQ(u->path, "pub/new%20file%3B1.txt");
  EXPECT_EQ(u->url, "ftp://h/pub/new%20file%3B1.txt");
  url_set_dir(u.get(), "a b/c");
  EXPECT_EQ(u->path, "a%20b/c/new%20file%3B1.txt");
  url_set_dir(u.get(), "");
  EXPECT_EQ(u->path, "new%20file%3B1.txt");
  EXPECT_EQ(u->url, "ftp://h/new%20file%3B1.txt");
}

TEST_F(UrlTest, SchemeHelpers) {
  EXPECT_EQ(url_scheme("HtTp://x"), scheme_http);
  EXPECT_EQ(url_scheme("https://x"), scheme_https);
  EXPECT_EQ(url_scheme("ftp://x"), scheme_ftp);
  EXPECT_EQ(url_scheme("ftp:/x"), scheme_invalid);
  EXPECT_EQ(url_scheme("gopher://x"), scheme_invalid);
  EXPECT_TRUE(url_has_scheme("a+b-c9:rest"));
  EXPECT_TRUE(url_has_scheme("x:"));
  EXPECT_FALSE(url_has_scheme(":x"));
  EXPECT_FALSE(url_has_scheme("a_b:x"));
  EXPECT_FALSE(url_has_scheme("host/a:b"));
  EXPECT_FALSE(url_has_scheme("abc"));
  EXPECT_EQ(scheme_default_port(scheme_http), 80);
  EXPECT_EQ(scheme_default_port(scheme_https), 443);
  EXPECT_EQ(scheme_default_port(scheme_ftp), 21);
  EXPECT_TRUE(schemes_are_similar_p(scheme_http, scheme_https));
  EXPECT_TRUE(schemes_are_similar_p(scheme_https, scheme_http));
  EXPECT_TRUE(schemes_are_similar_p(scheme_ftp, scheme_ftp));
  EXPECT_FALSE(schemes_are_similar_p(scheme_http, scheme_ftp));
}

TEST(UrlEscape, EscapingFunctions) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  // Unsafe only; the unreserved and reserved-only characters pass.
  EXPECT_EQ(url_escape("a b\"%<>\\^{|}`~!'()*-._"), "a%20b%22%25%3C%3E%5C%5E%7B%7C%7D%60~!'()*-._");
  EXPECT_EQ(url_escape("$&+,/;=?#:@[]"), "$&+,/;=?%23%3A%40%5B%5D");
  EXPECT_EQ(url_escape("\x7f\x80\xff"), "%7F%80%FF");
  EXPECT_EQ(url_escape_unsafe_and_reserved("$&+,/;=? x"), "%24%26%2B%2C%2F%3B%3D%3F%20x");
  EXPECT_EQ(url_escape_dir("a/b c/$"), "a/b%20c/%24");
  EXPECT_EQ(url_escape_allow_passthrough("plain"), "plain");
  // Every byte escaped with both classes decodes back to itself.
  std::string e = url_escape_unsafe_and_reserved(all);
  EXPECT_EQ(url_unescape(e), all);
}

TEST(UrlEscape, UnescapeLeavesInvalidEscapes) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"%41%62%2f", "Ab/"}, {"%00", "%00"},   {"%G1", "%G1"},    {"abc%", "abc%"},
      {"%4", "%4"},         {"%%41", "%A"},   {"a%2", "a%2"},    {"%7e%7E", "~~"},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    EXPECT_EQ(url_unescape(s), c.out) << c.in;
    std::string buf = c.in;
    EXPECT_STREQ(url_unescape(buf.data()), c.out) << c.in;
  }
}

TEST(UrlEscape, Reencode) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"a b%zz%41", "a%20b%25zz%41"},
      {"http://h/ok?x=1&y=%20#f", "http://h/ok?x=1&y=%20#f"},
      {"#:@[]", "#:@[]"},
      {"\"<>\\^{|}`", "%22%3C%3E%5C%5E%7B%7C%7D%60"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"100%", "100%25"},
      {"%4", "%254"},
      {"\t\x7f", "%09%7F"},
  };
  for (const auto &c : cases) EXPECT_EQ(reencode_escapes(c.in), c.out) << c.in;
}

TEST(UrlPath, Simplify) {
  struct {
    url_scheme_t scheme;
    const char *in, *out;
    bool changed;
  } cases[] = {
      {scheme_http, "a/b/../../c", "c", true},
      {scheme_http, "a/./b", "a/b", true},
      {scheme_http, "../x", "x", true},
      {scheme_ftp, "../x", "../x", false},
      {scheme_ftp, "a/../../x", "../x", true},
      {scheme_ftp, "../../x", "../../x", false},
      {scheme_ftp, "../a/../../x", "../../x", true},
      {scheme_http, "a/b/", "a/b/", false},
      {scheme_http, "a/.", "a/", true},
      {scheme_http, "a/..", "", true},
      {scheme_http, "a/b/..", "a/", true},
      {scheme_http, "..", "", true},
      {scheme_http, ".", "", true},
      {scheme_http, "...", "...", false},
      {scheme_http, "a/..b/.c", "a/..b/.c", false},
      {scheme_http, "a//../b", "a/b", true},
      {scheme_http, "", "", false},
  };
  for (const auto &c : cases) {
    std::string p = c.in;
    EXPECT_EQ(path_simplify(c.scheme, p), c.changed) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST(UrlShorthand, Rewrites) {
  struct {
    const char *in;
    const char *out; // null: nothing to rewrite
  } cases[] = {
      {"host/page", "http://host/page"},
      {"host", "http://host"},
      {"host:8080/x", "http://host:8080/x"},
      {"host:8080", "http://host:8080"},
      {"host:dir/f", "ftp://host/dir/f"},
      {"host:8a/f", "ftp://host/8a/f"},
      {"host:/f", "ftp://host//f"},
      {"/abs", nullptr},
      {":x", nullptr},
      {"foo://x", nullptr},
      {"http://x", nullptr},
      {"FTP://x", nullptr},
  };
  for (const auto &c : cases) {
    std::optional<std::string> r = rewrite_shorthand_url(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r) << c.in;
    }
  }
  // The rewritten shorthand parses.
  std::optional<std::string> r = rewrite_shorthand_url("host/page");
  ASSERT_TRUE(r);
  EXPECT_TRUE(url_parse(*r, nullptr, nullptr, true));
}

// The relative-resolution examples of RFC 3986 (5.4), with the base
// "http://a/b/c/d;p?q".  The merge is textual; dot segments are removed
// when the result is parsed, so each result is compared after parsing.
TEST(UrlMerge, Rfc3986Examples) {
  const char *base = "http://a/b/c/d;p?q";
  struct {
    const char *link, *expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"}, // the empty path prints as "/"
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"}, // fragment kept apart, checked below
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    std::string merged = uri_merge(base, c.link);
    url_ptr u = url_parse(merged, nullptr, nullptr, true);
    ASSERT_TRUE(u) << merged;
    EXPECT_EQ(u->url, c.expected);
  }
  url_ptr u = url_parse(uri_merge(base, "#s"), nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fragment, "s");
  u = url_parse(uri_merge(base, "g#s/../x"), nullptr, nullptr, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fragment, "s/../x");

  // Where this program differs from the RFC by design: a link with a scheme
  // is taken as written, so "http:g" is not resolved against the base (the
  // RFC's non-strict reading gives "http://a/b/c/g"); it then fails to parse.
  EXPECT_EQ(uri_merge(base, "http:g"), "http:g");
  int err = 0;
  EXPECT_FALSE(url_parse("http:g", &err, nullptr, true));
  EXPECT_EQ(err, PE_UNSUPPORTED_SCHEME);
  EXPECT_EQ(uri_merge(base, "g:h"), "g:h");
}

TEST(UrlMerge, OtherBases) {
  struct {
    const char *base, *link, *out;
  } cases[] = {
      {"http://h", "c", "http://h/c"},
      {"http://h", "/c", "http://h/c"},
      {"http://h/a/b?x", "c", "http://h/a/c"},
      {"http://h/a/b?x/y", "c", "http://h/a/c"},
      {"http://h/a/b?x/y", "/c", "http://h/c"},
      {"http://h/a#x/y", "c", "http://h/c"},
      {"http://old/foo", "//new/bar", "http://new/bar"},
      {"http://h/a?q#f", "#g", "http://h/a?q#g"},
      {"http://h/a?q#f", "?r", "http://h/a?r"},
      {"ftp://h/d/f;type=a", "g", "ftp://h/d/g"},
      {"ftp://h/d/f;type=a", "?x", "ftp://h/d/f?x"},
      {"ftp://h/d/f?x/y", "g", "ftp://h/d/f?x/g"},
      {"no-slashes", "c", "c"},
      {"dir/file", "c", "dir/c"},
      {"dir/file", "/c", "/c"},
      {"dir/file", "//n/c", "//n/c"},
  };
  for (const auto &c : cases) EXPECT_EQ(uri_merge(c.base, c.link), c.out) << c.base << " + " << c.link;
}

TEST(UrlCompare, LooseEquality) {
  struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"http://h/%7E", "http://h/~", true},
      {"HTTP://H/A", "http://h/a", true},
      {"http://h/%2F", "http://h//", false},
      {"http://h/%2f", "http://h/%2F", true},
      {"http://h/a", "http://h/a/", false},
      {"http://h/a/", "http://h/a", false},
      {"http://h/%41", "http://h/a", true},
      {"http://h/%4", "http://h/%4", true},
      {"", "", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(are_urls_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(are_urls_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

} // namespace
