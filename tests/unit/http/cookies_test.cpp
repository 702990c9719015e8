// The cookie jar: what Set-Cookie values store, which requests get them
// back and in what order, and the cookie file read and written.
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "../support/test_files.h"
#include "core/options.h"

namespace {

// Turns "no header at all" into a visible text, so a failed comparison prints something readable.
// Request paths are passed without their leading slash: docs/x falls under a cookie path of /docs.
std::string header_for(cookie_jar *jar, const char *host, int port, const char *path,
                       bool secure = false) {
  auto v = cookie_header(jar, host, port, path, secure);
  return v ? *v : "<none>";
}

// Opened in binary mode so that the bytes are compared as stored. An absent file gives a marker
// text instead of a crash, and the comparison then fails with a clear message.
std::string read_file(const std::string &name) {
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return "<missing>";
  std::string out = file_contents(fp);
  fclose(fp);
  return out;
}

// The cookie lines of a saved file, without the comment head.
std::string saved_lines(cookie_jar *jar, const temp_dir &dir) {
  std::string name = dir.file("jar.txt");
  EXPECT_TRUE(cookie_jar_save(jar, name.c_str()));
  std::string text = read_file(name);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // On a last line without a newline, nl is npos; substr cuts the huge length down to what is
    // left, and the step below moves pos to the end of the text, which ends the loop.
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line[0] != '#') out += line + "\n";
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// In refused rows the fields after ok are not looked at. The accepted ones show that attribute
// names ignore case, that quotes stay part of the value, and that a leading dot is cut from the
// domain. A max-age of 0 or a past expiry gives a cookie that is both persistent and to be
// discarded. An unreadable expires is ignored and leaves a session cookie, whereas an unreadable
// max-age refuses the whole text.
TEST(SetCookie, ParsesAttributesAndRefusesBadSyntax) {
  struct row {
    const char *text;
    bool ok;
    const char *name, *value, *domain, *path;
    bool secure, persistent, discard;
  } rows[] = {
      {"a=b", true, "a", "b", "", "", false, false, false},
      {"a=\"q v\"; Path=/x; DOMAIN=.shop.test; secure", true, "a", "\"q v\"", "shop.test",
       "/x", true, false, false},
      {"a=b; max-age=0", true, "a", "b", "", "", false, true, true},
      {"a=b; max-age=3600", true, "a", "b", "", "", false, true, false},
      {"a=b; expires=Thu, 01-Jan-1970 00:00:01 GMT", true, "a", "b", "", "", false, true, true},
      {"a=b; expires=garbage", true, "a", "b", "", "", false, false, false},
      {"a=b; unknown=1; httponly", true, "a", "b", "", "", false, false, false},
      {"a", false, "", "", "", "", false, false, false},                      // no value
      {"=b", false, "", "", "", "", false, false, false},                     // no name
      {"a=b; max-age=-1", false, "", "", "", "", false, false, false},
      {"a=b; max-age=soon", false, "", "", "", "", false, false, false},
      {"a=b; domain=", false, "", "", "", "", false, false, false},
      {"a=b; path=", false, "", "", "", "", false, false, false},
      {"a=\"unclosed; path=/", false, "", "", "", "", false, false, false},
      // Bytes that would split a line of the cookie file or of a request.
      {"a=b\tc", false, "", "", "", "", false, false, false},
      {"a\tx=b", false, "", "", "", "", false, false, false},
      {"a=b\r\nX-Injected: 1", false, "", "", "", "", false, false, false},
      {"a=b; path=/\tTRUE", false, "", "", "", "", false, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    auto c = parse_set_cookie(r.text, true);
    // Fatal, because the lines below dereference c; a mismatch here therefore ends the test at
    // this row.
    ASSERT_EQ(c != nullptr, r.ok);
    if (!c) continue;
    EXPECT_EQ(c->name, r.name);
    EXPECT_EQ(c->value, r.value);
    EXPECT_EQ(c->domain, r.domain);
    EXPECT_EQ(c->path, r.path);
    EXPECT_EQ(c->secure, r.secure);
    EXPECT_EQ(c->persistent, r.persistent);
    EXPECT_EQ(c->discard, r.discard);
  }
}

// The control byte must reach the terminal as the four characters \001, not raw. The number after
// "at position" is left out of the comparison.
TEST(SetCookie, SyntaxErrorIsReportedEscaped) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_set_cookie("a=b; max-age=x\x01", false), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Syntax error in Set-Cookie: a=b; max-age=x\\001 at position"),
            std::string::npos)
      << err;
}

// A match needs whole labels, so bar.com does not cover xbar.com. Suffixes under which the public
// registers names, such as co.uk or github.io, are refused even though the host ends in them,
// while shop.co.uk is accepted. A single label and a domain with an empty label are refused too.
TEST(DomainMatch, PublicSuffixesAndLabelBoundaries) {
  struct row {
    const char *domain, *host;
    bool match;
  } rows[] = {
      {"shop.test", "shop.test", true},
      {"shop.test", "a.shop.test", true},
      {".shop.test", "a.shop.test", true},
      {"shop.com", "x.shop.com", true},
      {"bar.com", "xbar.com", false},
      {"co.uk", "a.shop.co.uk", false},
      {"shop.co.uk", "a.shop.co.uk", true},
      {"github.io", "user.github.io", false},
      {"blogspot.com", "me.blogspot.com", false},
      {"abcd.uk", "www.abcd.uk", true},
      {"test", "a.test", false},
      {"shop..test", "a.shop..test", false},
      {"other.test", "a.shop.test", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.domain) + " / " + r.host);
    EXPECT_EQ(check_domain_match(r.domain, r.host), r.match);
  }
}

TEST(CookieJar, DomainCookiesReachSubdomainsHostCookiesOnlyTheirHost) {
  auto jar = cookie_jar_new();
  cookie_handle_set_cookie(jar.get(), "a.shop.test", 80, "", "a=b; path=/; domain=.shop.test");
  EXPECT_EQ(header_for(jar.get(), "a.shop.test", 80, ""), "a=b");
  // Neither another port nor a deeper path holds the cookie back: it was set through port 80 with
  // path=/.
  EXPECT_EQ(header_for(jar.get(), "x.shop.test", 8080, "deep/er"), "a=b");
  EXPECT_EQ(header_for(jar.get(), "shop.test", 80, ""), "a=b");
  // The stored domain has to be the tail of the host, not its beginning.
  EXPECT_EQ(header_for(jar.get(), "shop.test.other", 80, ""), "<none>");

  auto jar2 = cookie_jar_new();
  // Without a domain attribute a cookie stays with its exact host. One set through port 8080 is
  // tied to that port, while one set through port 80 goes to whichever port is asked, so 8080 gets
  // both and 9090 just the second.
  cookie_handle_set_cookie(jar2.get(), "shop.test", 8080, "", "p=8080");
  cookie_handle_set_cookie(jar2.get(), "shop.test", 80, "", "any=port");
  EXPECT_EQ(header_for(jar2.get(), "shop.test", 8080, ""), "any=port; p=8080");
  EXPECT_EQ(header_for(jar2.get(), "shop.test", 9090, ""), "any=port");
  EXPECT_EQ(header_for(jar2.get(), "a.shop.test", 80, ""), "<none>");
}

TEST(CookieJar, ForeignDomainIsRejectedAndLeavesStoredCookiesAlone) {
  auto jar = cookie_jar_new();
  cookie_handle_set_cookie(jar.get(), "a.shop.co.uk", 80, "", "a=keep; domain=shop.co.uk");
  testing::internal::CaptureStderr();
  // The domain co.uk is a public suffix, so it is refused although the host does end in it;
  // accepted, the cookie would be sent to unrelated sites.
  cookie_handle_set_cookie(jar.get(), "a.shop.co.uk", 80, "", "a=b; domain=co.uk");
  // Asks for a removal under /elsewhere, which is not the path a=keep is stored with, so that
  // cookie must survive.
  cookie_handle_set_cookie(jar.get(), "a.shop.co.uk", 80, "", "a=gone; domain=shop.co.uk; max-age=0; path=/elsewhere");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cookie coming from a.shop.co.uk attempted to set domain to co.uk\n"),
            std::string::npos)
      << err;
  // Asked from a sibling host, which shows that the surviving cookie still belongs to the whole of
  // shop.co.uk.
  EXPECT_EQ(header_for(jar.get(), "b.shop.co.uk", 80, ""), "a=keep");
  EXPECT_EQ(header_for(jar.get(), "x.co.uk", 80, ""), "<none>");
}

TEST(CookieJar, PathsSecureExpiryAndDiscard) {
  auto jar = cookie_jar_new();
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "dir/file", "d=1");  // path /dir/
  // The request dir/file does not lie under /other, so this cookie is not accepted. The count of 0
  // at the end of the test confirms that it was not stored either.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "dir/file", "fake=1; path=/other");
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "", "s=1; secure");
  // The cookie s is held back here because the request is not secure, although s itself was
  // accepted through port 80.
  EXPECT_EQ(header_for(jar.get(), "h.test", 80, "dir/x"), "d=1");
  // The default path /dir/ ends in a slash, so dirt, which merely begins with the same letters, is
  // outside it.
  EXPECT_EQ(header_for(jar.get(), "h.test", 80, "dirt"), "<none>");
  // Both qualify on a secure request; d comes first because its path is the longer one.
  EXPECT_EQ(header_for(jar.get(), "h.test", 443, "dir/x", true), "d=1; s=1");

  // max-age=0 and a past expiry remove the matching cookie and store nothing.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "", "s=1; secure; max-age=0");
  // A removal has to hit the same path as the stored cookie. None is given, so the request
  // dir/file must again yield /dir/, as it did when d was stored.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "dir/file",
                           "d=1; expires=Thu, 01-Jan-1970 00:00:01 GMT");
  EXPECT_EQ(header_for(jar.get(), "h.test", 443, "dir/x", true), "<none>");
  EXPECT_EQ(jar->count, 0);
}

TEST(CookieJar, DuplicatesAndOrder) {
  auto jar = cookie_jar_new();
  // Both paths cover the request a/b/c, and both cookies hold the same name and value, so the pair
  // is sent once instead of twice.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "a/b/c", "x=1; path=/a");
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "a/b/c", "x=1; path=/a/b");
  EXPECT_EQ(header_for(jar.get(), "h.test", 80, "a/b/c"), "x=1");

  cookie_handle_set_cookie(jar.get(), "h.test", 80, "docs/x", "y=1; path=/");
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "docs/x", "z=2; path=/docs");
  // The cookie with the longer path, /docs, goes before the one for /, although it was stored
  // later.
  EXPECT_EQ(header_for(jar.get(), "h.test", 80, "docs/x"), "z=2; y=1");

  // Longer domains first; a replaced cookie keeps one entry.
  cookie_handle_set_cookie(jar.get(), "w.h.test", 80, "", "y=2; path=/; domain=w.h.test");
  // Same host, path and name as y=1 above, so it replaces that one. It leaves y=2 alone, which
  // belongs to another domain.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "", "y=3; path=/");
  // The cookies of h.test were set without a domain and do not reach w.h.test, so y=2 stands
  // alone.
  EXPECT_EQ(header_for(jar.get(), "w.h.test", 80, "docs/x"), "y=2");
  EXPECT_EQ(header_for(jar.get(), "h.test", 80, "docs/x"), "z=2; y=3");
}

TEST(SetCookie, NamesAndValuesStandAsTheyAre) {
  // A '*' in a name is part of the name, not a parameter continuation.
  auto jar = cookie_jar_new();
  for (const char *set : {"pref*=O'Brien", "sess*a=1", "sess*b=2", "x*=utf-8''y"})
    cookie_handle_set_cookie(jar.get(), "h.test", 80, "", set);
  // Four entries show that sess*a and sess*b were not joined under one name.
  EXPECT_EQ(jar->count, 4);
  std::string sent = header_for(jar.get(), "h.test", 80, "");
  // Each pair is searched for by itself, since the order among cookies of equal path is not what
  // this test is about. The quotes and the utf-8 prefix must come back undecoded.
  for (const char *pair : {"pref*=O'Brien", "sess*a=1", "sess*b=2", "x*=utf-8''y"})
    EXPECT_NE(sent.find(pair), std::string::npos) << pair << " in " << sent;
}

TEST(CookieFile, LinesWithBytesSetCookieRefusesAreSkippedWithTheirNumber) {
  temp_dir dir;
  std::string in = dir.file("in.txt");
  // The last text needs its length spelled out, 3 + 1 + 4 = 8; built from the literal alone, the
  // string would stop at the NUL and the row would test nothing.
  const std::string bad[] = {"tab\there", "cr\rhere", std::string("nul\0here", 8)};
  std::string text = "# cookies\n.ok.test\tTRUE\t/\tFALSE\t0\tok\tv\n";
  for (const std::string &v : bad) text += ".ok.test\tTRUE\t/\tFALSE\t0\tb\t" + v + "\n";
  write_file(in, text);
  auto jar = cookie_jar_new();
  testing::internal::CaptureStderr();
  cookie_jar_load(jar.get(), in.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // The bad lines use the same domain and path, so had one been stored, its cookie b would show up
  // in this header as well.
  EXPECT_EQ(header_for(jar.get(), "a.ok.test", 80, ""), "ok=v");
  for (int line : {3, 4, 5})
    EXPECT_NE(err.find("line " + std::to_string(line) + ": TAB, CR, LF or NUL in a cookie"),
              std::string::npos)
        << err;
  EXPECT_EQ(err.find("line 2:"), std::string::npos) << err;
}

TEST(CookieFile, LoadsSkipsAndWritesBack) {
  temp_dir dir;
  std::string in = dir.file("in.txt");
  // Two of these lines survive. Leading blanks and a CR at the end of a line are tolerated, but a
  // CR inside the value is not. The others drop out through an expiry of 1000 seconds after 1970,
  // missing fields, or an empty subdomain flag.
  write_file(in,
             "# Netscape HTTP Cookie File\n"
             "\n"
             ".shop.test\tTRUE\t/\tFALSE\t0\ts\tv\n"
             "  host.test:8080\tFALSE\t/p\tTRUE\t4102444800\tk\tval with spaces\r\n"
             "old.test\tFALSE\t/\tFALSE\t1000\told\tx\n"
             "short.test\tFALSE\t/\n"
             "empty.test\t\t/\tFALSE\t0\te\tx\n"
             "cr.test\tFALSE\t/\tFALSE\t0\tc\ta\rb\n");
  auto jar = cookie_jar_new();
  cookie_jar_load(jar.get(), in.c_str());
  EXPECT_EQ(jar->count, 2);
  EXPECT_EQ(header_for(jar.get(), "a.shop.test", 80, ""), "s=v");
  EXPECT_EQ(header_for(jar.get(), "host.test", 8080, "p/q", true), "k=val with spaces");
  EXPECT_EQ(header_for(jar.get(), "host.test", 8080, "p/q", false), "<none>");

  // Session cookies are saved only when asked for.
  opt.keepsessioncookies = false;
  // The cookie s has expiry 0, which marks it as a session cookie, so it is left out. The port is
  // written back as part of the host field, and the leading blanks and the CR are gone.
  EXPECT_EQ(saved_lines(jar.get(), dir),
            "host.test:8080\tFALSE\t/p\tTRUE\t4102444800\tk\tval with spaces\n");
  opt.keepsessioncookies = true;
  std::string all = saved_lines(jar.get(), dir);
  // The options are global and outlive this test, so the switch is turned off again before the
  // check that follows.
  opt.keepsessioncookies = false;
  EXPECT_NE(all.find(".shop.test\tTRUE\t/\tFALSE\t0\ts\tv\n"), std::string::npos) << all;

  testing::internal::CaptureStderr();
  cookie_jar_load(jar.get(), dir.file("missing.txt").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot open cookies file"), std::string::npos) << err;
}

TEST(CookieFile, SavingReplacesWholeFilesPrivatelyAndWritesOthersInPlace) {
  temp_dir dir;
  auto jar = cookie_jar_new();
  // The max-age makes the cookie persistent; a session cookie would not be written with the
  // session option off.
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "", "a=b; max-age=3600");

  std::string name = dir.file("new.txt");
  ASSERT_TRUE(cookie_jar_save(jar.get(), name.c_str()));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Cookies can hold login data, so a newly made file is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(name).find("# HTTP cookie file.\n# Generated by Tarva on "),
            std::string::npos);

  // An existing jar keeps its permissions.
  std::string kept = dir.file("kept.txt");
  write_file(kept, "old\n");
  // Set explicitly, because the mode of a file just created depends on the umask.
  chmod(kept.c_str(), 0640);
  ASSERT_TRUE(cookie_jar_save(jar.get(), kept.c_str()));
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A symbolic link stays a link; its target gets the jar.
  std::string target = dir.file("target.txt"), link = dir.file("link.txt");
  write_file(target, "");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(cookie_jar_save(jar.get(), link.c_str()));
  struct stat lst;
  // Uses lstat to look at the link itself, as stat would follow it and report a regular file even
  // if the link were still there. Reading the target then proves that the cookie went through the
  // link.
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_NE(read_file(target).find("\ta\tb\n"), std::string::npos);

  // A directory that cannot take the temporary file: the old jar survives.
  std::string ro = dir.file("ro");
  mkdir(ro.c_str(), 0700);
  std::string guarded = ro + "/jar.txt";
  // Written before the directory is closed; afterwards no new file could be created in it.
  write_file(guarded, "precious\n");
  chmod(ro.c_str(), 0500);
  // The superuser ignores the mode bits, so the failure cannot be provoked there and the check is
  // left out.
  if (access(ro.c_str(), W_OK) != 0) {  // root writes anywhere
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cookie_jar_save(jar.get(), guarded.c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(guarded), "precious\n");
  }
  // Opens the directory again, so that its contents can be removed when the test is over.
  chmod(ro.c_str(), 0700);
}

TEST(CookieFile, FullDiskLeavesTheOldJar) {
  // /dev/full fails every write: written in place (not a regular file), it
  // must report the error rather than claim success.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto jar = cookie_jar_new();
  cookie_handle_set_cookie(jar.get(), "h.test", 80, "", "a=b; max-age=3600");
  testing::internal::CaptureStderr();
  // Opening the device succeeds and only the writing fails. With buffered output that may not
  // surface before the flush or close, so their results have to count as well.
  EXPECT_FALSE(cookie_jar_save(jar.get(), "/dev/full"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error writing to"), std::string::npos) << err;
}

TEST(CookieJar, LookupsStayWithinTheHostsOwnDomains) {
  // Numeric hosts are looked up exactly; a name's own chains only.
  auto jar = cookie_jar_new();
  cookie_handle_set_cookie(jar.get(), "127.0.0.1", 80, "", "ip=1");
  cookie_handle_set_cookie(jar.get(), "localhost", 80, "", "lh=1");
  EXPECT_EQ(header_for(jar.get(), "127.0.0.1", 80, ""), "ip=1");
  // This host ends in the stored address, but an address has no subdomains, so its tail must not
  // be looked up.
  EXPECT_EQ(header_for(jar.get(), "10.127.0.0.1", 80, ""), "<none>");
  // A one-label host is fine when the cookie names no domain, although a one-label domain
  // attribute is refused.
  EXPECT_EQ(header_for(jar.get(), "localhost", 80, ""), "lh=1");
}

} // namespace
