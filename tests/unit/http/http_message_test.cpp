// Requests byte for byte, response heads read from a real socket, and the
// header value parsers as tables.
#include "http/http_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "../support/scripted_peer.h"
#include "../support/test_files.h"
#include "core/options.h"

namespace {

// The loop ends when read returns 0 or an error, so a caller must close the writing end first;
// with that end still open, read would wait for more bytes and the test would hang. An error looks
// the same as end of file here.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

// ---------------------------------------------------------------------------
// Requests

TEST(Request, SerializesInInsertionOrderWithReplacementInPlace) {
  auto req = request_new("GET", "/a%20b?q=1");
  request_set_header(req.get(), "User-Agent", "tarva/1.0");
  request_set_header(req.get(), "Accept", "*/*");
  request_set_header(req.get(), "Host", "example.com");
  // Matching ignores case, and the new spelling is stored along with the new value. The header
  // keeps the second place that Accept had, so the output shows "accept: text/html" ahead of Host.
  request_set_header(req.get(), "accept", "text/html");   // same name, other case
  request_set_header(req.get(), "Referer", std::nullopt);  // absent: nothing stored
  EXPECT_EQ(request_serialize(req.get()),
            "GET /a%20b?q=1 HTTP/1.1\r\n"
            "User-Agent: tarva/1.0\r\n"
            "accept: text/html\r\n"
            "Host: example.com\r\n"
            "\r\n");
  EXPECT_EQ(request_method(req.get()), "GET");
}

TEST(Request, UserHeadersAndRemoval) {
  auto req = request_new("POST", "http://proxy.example/x");
  request_set_header(req.get(), "Accept", "*/*");
  request_set_header(req.get(), "Connection", "Keep-Alive");
  request_set_header(req.get(), "Content-Length", "3");
  // The blanks after the first colon are dropped, while the second colon belongs to the value, so
  // the line goes out as "X-Token: abc: def".
  request_set_user_header(req.get(), "X-Token:   abc: def");  // value after the first colon
  request_set_user_header(req.get(), "no colon here");       // ignored
  // An empty value is not the same as an absent one: the header stays in its old place and is
  // still written, as "Accept: " with nothing after the blank.
  request_set_user_header(req.get(), "Accept:");             // empty value replaces
  // Removal ignores case as well and reports whether something was removed, which is why the
  // second call, finding the header gone, returns false.
  EXPECT_TRUE(request_remove_header(req.get(), "CONNECTION"));
  EXPECT_FALSE(request_remove_header(req.get(), "Connection"));
  EXPECT_EQ(request_serialize(req.get()),
            "POST http://proxy.example/x HTTP/1.1\r\n"
            "Accept: \r\n"
            "Content-Length: 3\r\n"
            "X-Token: abc: def\r\n"
            "\r\n");
}

TEST(Request, EmptyRequestIsLineAndTerminator) {
  auto req = request_new("CONNECT", "example.com:443");
  EXPECT_EQ(request_serialize(req.get()), "CONNECT example.com:443 HTTP/1.1\r\n\r\n");
}

// The message functions speak to a connection; these lend them a test's
// bare socket for one call.
int send_on(const request *req, int fd, FILE *warc) {
  connection c(fd, "peer", 80);
  int r = request_send(req, c, warc);
  // The descriptor has to leave the connection before c is destroyed, because the tests go on to
  // use and close the socket themselves.
  c.release();
  return r;
}

std::optional<std::string> head_from(int fd) {
  connection c(fd, "peer", 80);
  std::optional<std::string> head = read_http_response_head(c);
  // FailuresCarryTheirErrorNumber looks at errno after this helper has returned, so neither the
  // release nor the destruction of c may disturb the value set while reading.
  c.release();
  return head;
}

TEST(Request, SendWritesTheBytesOnceAndCopiesThemToWarc) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto req = request_new("HEAD", "/");
  request_set_header(req.get(), "Host", "h");
  FILE *warc = tmpfile();
  ASSERT_NE(warc, nullptr);
  EXPECT_GE(send_on(req.get(), sv[0], warc), 0);
  // Closing the sending end gives read_all its end of file. The short request waits in the socket
  // buffer until then, so one thread can write first and read afterwards.
  close(sv[0]);
  const std::string expected = "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(read_all(sv[1]), expected);
  EXPECT_EQ(file_contents(warc), expected);
  fclose(warc);
  close(sv[1]);
}

TEST(Request, ArchiveCopyMasksCredentialsAndHandGivenCookies) {
  auto req = request_new("GET", "/");
  request_set_header(req.get(), "Cookie", "jar=kept");  // set by a server: kept
  request_set_header(req.get(), "Authorization", "Basic c2VjcmV0");
  request_set_header(req.get(), "Proxy-Authorization", "Basic cHJveHk=");
  // Being given by hand is not enough to be masked: this name merely contains "Cookie", so its
  // value appears in the archive copy unchanged.
  request_set_user_header(req.get(), "X-Cookie-Like: kept too");
  const std::string masked = "GET / HTTP/1.1\r\nCookie: jar=kept\r\n"
                             "Authorization: <masked>\r\nProxy-Authorization: <masked>\r\n"
                             "X-Cookie-Like: kept too\r\n\r\n";
  EXPECT_EQ(request_serialize_for_archive(req.get()), masked);
  // A --header Cookie replaces the server's and is masked; a later value
  // set by the client is again the client's own.
  request_set_user_header(req.get(), "cookie: hand=given");
  // The masked line carries the lower-case spelling of the hand-given header, which shows that it
  // replaced the server's Cookie and did not join it.
  EXPECT_NE(request_serialize_for_archive(req.get()).find("cookie: <masked>\r\n"),
            std::string::npos);
  request_set_header(req.get(), "Cookie", "jar=again");
  EXPECT_NE(request_serialize_for_archive(req.get()).find("Cookie: jar=again\r\n"),
            std::string::npos);
  // With the option on, the archive form must equal the wire form, credentials included. The
  // record is global, so the flag is switched off again for the tests that follow.
  opt.warckeepcredentials = true;
  EXPECT_EQ(request_serialize_for_archive(req.get()), request_serialize(req.get()));
  opt.warckeepcredentials = false;
}

TEST(Request, SendFailures) {
  // Writing to a socket whose peer has closed raises SIGPIPE, which by default would kill the
  // whole test program. Ignored, the write fails with EPIPE and the negative result can be
  // checked. The setting stays in force for the rest of the process.
  signal(SIGPIPE, SIG_IGN);
  auto req = request_new("GET", "/");
  {
    // The connection is gone: a negative result and no WARC copy.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    FILE *warc = tmpfile();
    EXPECT_LT(send_on(req.get(), sv[0], warc), 0);
    EXPECT_EQ(file_contents(warc), "");
    fclose(warc);
    close(sv[0]);
  }
  {
    // The WARC copy cannot be written.
    FILE *full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Writes to /dev/full fail with ENOSPC, but stdio could keep so short a request in its buffer.
    // Getting -2 here therefore depends on the copy being pushed out to the device within the
    // call, not later in fclose.
    EXPECT_EQ(send_on(req.get(), sv[0], full), -2);
    fclose(full);
    close(sv[0]);
    close(sv[1]);
  }
}

// ---------------------------------------------------------------------------
// Reading response heads

struct head_case {
  const char *what;
  std::vector<std::string> parts;  // each part arrives in its own read
  // An empty string means that the stream does not begin with a response head; std::nullopt is
  // kept for failures such as a close before any data.
  std::optional<std::string> head;
  std::string rest;  // what must still be on the connection
};

TEST(ResponseHead, EndsExactlyAtTheTerminator) {
  // The rows pair each head with the bytes that must stay unread. A lone "HT" may still become
  // "HTTP", so it cannot be judged until more arrives, whereas "<html>" is refused at once and
  // left wholly on the connection. When the peer closes early, the part received so far is
  // returned as the head.
  const std::vector<head_case> cases = {
      {"crlf", {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY"}, "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "BODY"},
      {"split cr|lf", {"HTTP/1.1 200 OK\r\nA: b\r\n\r", "\nBODY"},
       "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "BODY"},
      {"split lf|cr lf", {"HTTP/1.1 200 OK\r\n", "\r\nX"}, "HTTP/1.1 200 OK\r\n\r\n", "X"},
      {"bare lf split", {"HTTP/1.0 200 OK\n", "\nrest"}, "HTTP/1.0 200 OK\n\n", "rest"},
      {"prefix of HTTP then more", {"HT", "TP/1.1 204 No\r\n\r\n"}, "HTTP/1.1 204 No\r\n\r\n", ""},
      {"head then a second response", {"HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
       "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
      {"no head at all", {"<html>hello</html>\r\n\r\n"}, "", "<html>hello</html>\r\n\r\n"},
      {"closed before terminator", {"HTTP/1.1 200 OK\r\nA: b"}, "HTTP/1.1 200 OK\r\nA: b", ""},
  };
  for (const head_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_peer peer(scripted_peer::split(c.parts));
    std::optional<std::string> head = head_from(peer.fd());
    EXPECT_EQ(head, c.head);
    EXPECT_EQ(peer.rest(), c.rest);
  }
}

TEST(ResponseHead, FailuresCarryTheirErrorNumber) {
  {
    scripted_peer peer({});
    // A leftover value is planted so that the 0 checked below must have been written by the call;
    // this tells an orderly close from a real read error.
    errno = EINVAL;
    EXPECT_EQ(head_from(peer.fd()), std::nullopt);
    EXPECT_EQ(errno, 0);  // closed before any data
  }
  {
    // 65536 bytes without an end: refused, not grown further.
    std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a');
    scripted_peer peer({{big}});
    EXPECT_EQ(head_from(peer.fd()), std::nullopt);
    EXPECT_EQ(errno, ENOMEM);
  }
  {
    // A head of exactly the maximum is still accepted.
    std::string head = "HTTP/1.1 200 OK\r\nX: ";
    // The opening is 20 bytes and the terminator 4, so 65512 filler bytes bring the head to
    // exactly 65536. The extra "body" then shows that the limit counts the head alone and not what
    // follows it.
    head += std::string(65536 - head.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 65536u);
    scripted_peer peer({{head + "body"}});
    EXPECT_EQ(head_from(peer.fd()), head);
    EXPECT_EQ(peer.rest(), "body");
  }
}

TEST(ResponseHead, TerminatorScansFromTwoBytesBeforeTheNewData) {
  // Called directly with the data split at every position.
  const std::string text = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nzz";
  for (size_t cut = 1; cut < text.size(); ++cut) {
    const char *start = text.data();
    const char *end = response_head_terminator(start, start, static_cast<int>(cut));
    // The second call gets the start of the whole text, the start of the new bytes and their
    // count. With cut at 24 the first piece ends in "\r\n\r" and the new data is "\nzz", so the
    // end can be recognised only by looking back across the cut.
    if (!end) end = response_head_terminator(start, start + cut, static_cast<int>(text.size() - cut));
    ASSERT_NE(end, nullptr) << cut;
    // The result points one past the terminator. The text is 27 bytes long and "zz" takes the last
    // two, so the offset is 25 for every cut.
    EXPECT_EQ(end - start, static_cast<long>(text.size() - 2)) << cut;
  }
}

// ---------------------------------------------------------------------------
// The response object

TEST(Response, LinesAndHeaderLookups) {
  auto resp = resp_new(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type:  text/html \r\n"
      "Set-Cookie: a=1\r\n"
      "X-Folded: first\r\n second\r\n"
      "set-cookie: b=2\r\n"
      "Content-Type-Extra: no\r\n"
      "\r\n");
  // The folded X-Folded header counts as one line although it contains a line break; counted
  // apart, its continuation would make eight.
  ASSERT_EQ(resp->lines.size(), 7u);  // status, 5 headers, end
  std::string_view v;
  EXPECT_TRUE(resp_header_get(resp.get(), "content-type", &v));
  EXPECT_EQ(v, "text/html");
  EXPECT_TRUE(resp_header_get(resp.get(), "X-Folded", &v));
  // Blanks around a value are trimmed, but the break inside a folded value is handed back as
  // received, so callers can meet "\r\n" within a value.
  EXPECT_EQ(v, "first\r\n second");
  // The whole name up to the colon must match. Content is merely the beginning of two names in
  // this head, so it finds neither.
  EXPECT_FALSE(resp_header_get(resp.get(), "Content", &v));
  EXPECT_FALSE(resp_header_get(resp.get(), "HTTP/1.1 200 OK", &v));  // the status line is no header

  std::vector<std::string> cookies;
  // The search begins at i and returns the place of the match, or -1. Stepping past that place is
  // what lets the next round reach the second cookie; without it a=1 would be found again without
  // end.
  for (int i = 0; (i = resp_header_locate(resp.get(), "Set-Cookie", i, &v)) != -1; ++i)
    cookies.emplace_back(v);
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

  EXPECT_EQ(resp_header_strdup(resp.get(), "Set-Cookie"), "a=1");
  EXPECT_EQ(resp_header_strdup(resp.get(), "Missing"), std::nullopt);
}

TEST(Response, CopyTruncatesToTheBuffer) {
  auto resp = resp_new("HTTP/1.1 200 OK\r\nLocation: " + std::string(600, 'x') + "\r\n\r\n");
  char buf[512];
  // Truncation still counts as success: of the 600 characters, 511 fit beside the terminating null
  // in the 512-byte buffer. A caller learns from the result that the header exists, not that its
  // value is complete.
  ASSERT_TRUE(resp_header_copy(resp.get(), "Location", buf, sizeof buf));
  EXPECT_EQ(std::string(buf), std::string(511, 'x'));
  // A null buffer of size 0 turns the call into a plain test for the header's presence.
  EXPECT_TRUE(resp_header_copy(resp.get(), "Location", nullptr, 0));
  EXPECT_FALSE(resp_header_copy(resp.get(), "Host", buf, sizeof buf));
}

TEST(Response, HeadsWithoutHeaders) {
  // No head, a status line only, a head cut before its end, an empty
  // status line: none has header lines, none may be read past its end.
  for (const char *head : {"", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK", "\r\n", "\n\n\n"}) {
    SCOPED_TRACE(head);
    auto resp = resp_new(head);
    std::string_view v;
    // An empty name is the awkward lookup, since a blank line has nothing before its end either;
    // it must not pass for a header.
    EXPECT_EQ(resp_header_locate(resp.get(), "", 0, &v), -1);
    EXPECT_EQ(resp_header_locate(resp.get(), "HTTP/1.1 200 OK", 0, &v), -1);
  }
}

TEST(Response, StatusLine) {
  // Exactly three digits make the status and the rest is message, hence "2000 x" gives 200 and "0
  // x", while "20" is too short. The version may be missing, but HTTP must be in capitals. Blanks
  // around the message are dropped and those inside it kept.
  struct {
    const char *head;
    int status;
    const char *message;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200, "OK"},
      {"HTTP 200 OK\r\n\r\n", 200, "OK"},
      {"HTTP/1.0 404\r\n\r\n", 404, ""},
      {"HTTP/1.1   301   Moved  Permanently \r\n\r\n", 301, "Moved  Permanently"},
      {"HTTP/2 503 Busy\n\n", 503, "Busy"},
      {"HTTP/1.1 2000 x\r\n\r\n", 200, "0 x"},
      {"HTTP/1.1 20\r\n\r\n", -1, nullptr},
      {"HTTP/1.1 2x0 OK\r\n\r\n", -1, nullptr},
      {"http/1.1 200 OK\r\n\r\n", -1, nullptr},
      {"HTTX/1.1 200 OK\r\n\r\n", -1, nullptr},
      {"HTT", -1, nullptr},
      {"HTTP/1.1\r\n\r\n", -1, nullptr},
      {"", 200, "No headers, assuming HTTP/0.9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head);
    auto resp = resp_new(c.head);
    std::string message = "unset";
    EXPECT_EQ(resp_status(resp.get(), &message), c.status);
    // A null in the table goes with status -1; what the message holds after a failure is left
    // open.
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(resp_status(resp.get(), nullptr), c.status);
  }
}

// ---------------------------------------------------------------------------
// Header value parsers

TEST(Parsers, ContentRange) {
  struct {
    const char *text;
    bool ok;
    // A total of -1 stands for "*", a length the server does not know. The row with 5000000000
    // needs wgint to be wider than 32 bits.
    wgint first, last, total;
  } cases[] = {
      {"bytes 100-199/1000", true, 100, 199, 1000},
      {"bytes: 100-199/1000", true, 100, 199, 1000},
      {"100-199/1000", true, 100, 199, 1000},
      {"BYTES  0-0/1 trailing", true, 0, 0, 1},
      {"bytes 100-199/*", true, 100, 199, -1},
      {"bytes 5000000000-5000000009/9000000000", true, 5000000000, 5000000009, 9000000000},
      {"bytes */1000", false, 0, 0, 0},
      {"bytes ", false, 0, 0, 0},
      {"bytes", false, 0, 0, 0},
      {"bytes 100-/1000", false, 0, 0, 0},
      {"bytes 100-199", false, 0, 0, 0},
      {"bytes 100-199/", false, 0, 0, 0},
      {"bytes -5-199/1000", false, 0, 0, 0},
      {"bytes 99999999999999999999-1/2", false, 0, 0, 0},  // beyond 64 bits
      {"", false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -7, so a parser that reported success without filling one of the three
    // outputs would be caught.
    wgint f = -7, l = -7, t = -7;
    EXPECT_EQ(parse_content_range(c.text, &f, &l, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(f, c.first);
      EXPECT_EQ(l, c.last);
      EXPECT_EQ(t, c.total);
    }
  }
}

TEST(Parsers, ExtractParamWalksAChallenge) {
  std::string_view cursor = R"(realm="a, b", nonce=xyz  , qop="auth",stale)";
  std::string_view name;
  std::optional<std::string_view> value;
  std::vector<std::pair<std::string, std::string>> got;
  // Each call takes one parameter off the front of the cursor. The comma inside the quotes of "a,
  // b" does not separate, and stale, having no "=", yields an absent value and not an empty one.
  while (extract_param(&cursor, &name, &value, ',', nullptr))
    got.emplace_back(name, value ? std::string(*value) : "<none>");
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"realm", "a, b"}, {"nonce", "xyz"}, {"qop", "auth"}, {"stale", "<none>"}}));
  // The loop would also stop at a malformed parameter; the empty cursor confirms that it stopped
  // because the text was used up.
  EXPECT_TRUE(cursor.empty());
}

TEST(Parsers, ExtractParamErrors) {
  for (const char *text : {"=x", "name=\"unterminated", "a b=c", "  "}) {
    SCOPED_TRACE(text);
    std::string_view cursor = text, name;
    std::optional<std::string_view> value;
    EXPECT_FALSE(extract_param(&cursor, &name, &value, ';', nullptr));
  }
}

TEST(Parsers, ParamNameKinds) {
  struct {
    const char *name;
    // 0 is a plain name, 1 a numbered piece, and 2 a name whose trailing star marks an encoded
    // value. The star outranks the number, so "filename*0*" is 2. The view is shortened in place
    // to the part before the first star.
    int kind;
    const char *cut;
  } cases[] = {
      {"filename", 0, "filename"}, {"filename*", 2, "filename"}, {"filename*0", 1, "filename"},
      {"filename*0*", 2, "filename"}, {"*", 2, ""},
  };
  for (const auto &c : cases) {
    std::string_view n = c.name;
    EXPECT_EQ(modify_param_name(&n), c.kind) << c.name;
    EXPECT_EQ(n, c.cut) << c.name;
  }
}

TEST(Parsers, ContentDisposition) {
  struct {
    const char *text;
    // Values of matching parameters are joined in the order they appear, so a plain and an encoded
    // filename together give "plain.txtenc.txt". Percent escapes are decoded just in starred
    // values: %41 becomes A while %42 in the plain piece stays. Everything up to the last slash or
    // backslash is dropped after decoding, which turns "..%2F..%2Fetc%2Fpasswd" into "passwd". An
    // escaped null byte keeps its written form.
    const char *filename;  // null: none found
  } cases[] = {
      {"attachment; filename=\"foo.html\"", "foo.html"},
      {"attachment; filename=foo.html  ", "foo.html"},
      {"attachment; filename=\"../a/b\\c.txt\"", "c.txt"},
      {"attachment; filename*=UTF-8''%41.txt", "A.txt"},
      {"attachment; filename*=UTF-8'en'%e2%82%ac%20rates.txt", "\xe2\x82\xac rates.txt"},
      {"attachment; filename*0=\"a\"; filename*1=\"b.txt\"", "ab.txt"},
      {"attachment; filename*0*=UTF-8''%41; filename*1=\"%42.txt\"", "A%42.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''enc.txt", "plain.txtenc.txt"},
      {"inline; FILENAME=up.txt", "up.txt"},
      {"attachment; name=x; filenames=y", nullptr},
      {"attachment; filename=\"dir/\"", nullptr},
      {"attachment; filename", nullptr},
      {"attachment", nullptr},
      {"", nullptr},
      {"attachment; filename=\"unterminated", nullptr},
      // Decoded separators and directory names never become part of a path.
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"attachment; filename*=UTF-8''%2E%2E", nullptr},
      {"attachment; filename=..", nullptr},
      {"attachment; filename*=UTF-8''a%00b", "a%00b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The preset text would show up in the result if the parser appended to the caller's string
    // and did not replace it.
    std::string name = "unset";
    bool found = parse_content_disposition(c.text, &name);
    EXPECT_EQ(found, c.filename != nullptr);
    if (c.filename) {
      EXPECT_EQ(name, c.filename);
    }
  }
}

TEST(Parsers, HttpDates) {
  struct {
    const char *text;
    // -1 marks a refused date. A missing zone and trailing blanks are accepted, but unknown text
    // such as EST, or a sign without digits, spoils the whole value. The two-digit year 94 is read
    // as 1994.
    time_t value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 6 08:49:37 1994", 784111777},
      {"Sun, 06-Nov-1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov 1994 08:49:37", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 +0200", 784111777},  // zone accepted, not applied
      {"Sun, 06 Nov 1994 08:49:37 -0500", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 GMT  ", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 EST", -1},
      {"Sun, 06 Nov 1994 08:49:37 +", -1},
      {"Sun, 06 Nov 1994", -1},
      {"yesterday", -1},
      {"", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(http_atotm(c.text), c.value) << c.text;
}

TEST(Parsers, HttpDatesIgnoreTheUserLocale) {
  // Month and day names stay English under a German LC_TIME, whose own
  // abbreviations ("So", "Okt") would not match; the process's locale is
  // left alone.  The locale is compiled into a scratch directory when the
  // system has none, so the case runs without touching the machine.
  const char *before = setlocale(LC_TIME, nullptr);
  // The text returned by setlocale may be overwritten by later calls, so it is copied before the
  // locale changes.
  std::string saved = before ? before : "C";
  temp_dir locales;
  if (!setlocale(LC_TIME, "de_DE.UTF-8")) {
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8") +
                      "' >'" + locales.file("localedef.log") + "' 2>&1";
    int status = std::system(cmd.c_str());
    // glibc looks for locales in LOCPATH, which is set just for the next call and then removed so
    // that later lookups use the usual places. Whether the locale loads decides the outcome; the
    // exit status of localedef serves the failure message alone.
    setenv("LOCPATH", locales.path.c_str(), 1);
    const char *got = setlocale(LC_TIME, "de_DE.UTF-8");
    unsetenv("LOCPATH");
    ASSERT_NE(got, nullptr) << "no German locale: localedef (package locales) exited " << status;
  }
  std::string during = setlocale(LC_TIME, nullptr);
  char month[32];
  struct tm nov = {};
  // tm_mon counts from zero, so 9 is October, a month whose German abbreviation differs from the
  // English one.
  nov.tm_mon = 9;
  strftime(month, sizeof month, "%b", &nov);
  EXPECT_STRNE(month, "Oct") << "the German locale is not in effect";
  EXPECT_EQ(http_atotm("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The date lies 31 days before the November one: 784111777 - 31 * 86400 = 781433377. Here the
  // English month name has to be understood although strftime is writing the German one.
  EXPECT_EQ(http_atotm("Thursday, 06-Oct-94 08:49:37 GMT"), 781433377);
  EXPECT_EQ(http_atotm("Thu Oct  6 08:49:37 1994"), 781433377);
  EXPECT_EQ(std::string(setlocale(LC_TIME, nullptr)), during);
  setlocale(LC_TIME, saved.c_str());
}

}  // namespace
