// One HTTP exchange (gethttp) against a loopback peer: the request bytes
// as sent, the status decisions, what lands in the local file, and the
// reuse of the kept-open connection.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/build_info.h"
#include "core/options.h"
#include "http/http.h"
#include "http/http_conn.h"
#include "http/http_internal.h"
#include "http_test_server.h"
#include "log/log.h"
#include "net/host.h"
#include "url/url.h"
#include "../support/options_snapshot.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class HttpExchange : public ::testing::Test {
protected:
  void SetUp() override {
    opt.verbose = 1;
    opt.netrc = false;
    opt.useragent = "UA";
    char tmpl[] = "/tmp/tarva-http-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    olddir_ = cwd;
    ASSERT_EQ(mkdir((dir_ + "/w").c_str(), 0700), 0);
    ASSERT_EQ(chdir((dir_ + "/w").c_str()), 0);
    log_init((dir_ + "/log").c_str(), false);
  }
  void TearDown() override {
    invalidate_persistent();
    log_close();
    saved_.restore();
    ASSERT_EQ(chdir(olddir_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string log_text() {
    logflush();
    return slurp(dir_ + "/log");
  }
  url_ptr parse(const std::string &text) {
    int err = 0;
    url_ptr u = url_parse(text, &err, nullptr, true);
    EXPECT_TRUE(u) << text;
    return u;
  }
  std::string base(const TestServer &s) {
    return "http://127.0.0.1:" + std::to_string(s.port());
  }

  options_snapshot saved_;
  std::string dir_, olddir_;
};

const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

TEST_F(HttpExchange, RequestHeadersInOrder) {
  struct Case {
    const char *name;
    std::function<void(hstat &, int &)> setup;
    std::string expected; // "PORT" stands for the server's port
  };
  const std::string ua = std::string("User-Agent: Tarva/") + version_string + " (" +
                         os_type + ")\r\n";
  const Case cases[] = {
      {"defaults",
       [](hstat &, int &) { opt.useragent.reset(); },
       "GET /d/f.txt HTTP/1.1\r\n" + ua +
           "Accept: */*\r\nHost: 127.0.0.1:PORT\r\nConnection: Keep-Alive\r\n\r\n"},
      {"referer, no-cache, range, empty agent, user headers",
       [](hstat &hs, int &dt) {
         hs.referer = "http://r.test/";
         hs.restart_at = 100;
         dt |= doc_no_cache;
         opt.useragent = "";
         opt.header = {"Host: other.test", "X-Extra: 1", "Accept:"};
       },
       "GET /d/f.txt HTTP/1.1\r\nReferer: http://r.test/\r\n"
       "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\n"
       "Range: bytes=100-\r\nAccept: \r\nHost: other.test\r\n"
       "Connection: Keep-Alive\r\nX-Extra: 1\r\n\r\n"},
      {"body data, no keep-alive",
       [](hstat &, int &) {
         opt.httpkeepalive = false;
         opt.method = "POST";
         opt.bodydata = "a=1&b=2";
       },
       "POST /d/f.txt HTTP/1.1\r\nUser-Agent: UA\r\nAccept: */*\r\n"
       "Host: 127.0.0.1:PORT\r\nConnection: Close\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
       "a=1&b=2"},
      {"HEAD with an empty user agent line",
       [](hstat &, int &dt) {
         dt |= doc_head_only;
         opt.method = "PUT";
         opt.header = {"User-Agent:"};
       },
       "HEAD /d/f.txt HTTP/1.1\r\nUser-Agent: \r\nAccept: */*\r\n"
       "Host: 127.0.0.1:PORT\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    options_snapshot before;
    TestServer server({{kNotFound}});
    ASSERT_TRUE(server.ok());
    auto u = parse(base(server) + "/d/f.txt");
    hstat hs;
    int dt = 0;
    c.setup(hs, dt);
    EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt)), RES_FINISHED);
    invalidate_persistent();
    before.restore();
    std::string expected = c.expected;
    size_t at = expected.find("PORT");
    if (at != std::string::npos) expected.replace(at, 4, std::to_string(server.port()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expected);
    free_hstat(&hs);
  }
}

TEST_F(HttpExchange, BodyFileIsSentAfterTheHead) {
  {
    std::ofstream f("body.txt", std::ios::binary);
    f << "x=1\r\ny=2";
  }
  opt.method = "PUT";
  opt.bodyfile = "body.txt";
  TestServer server({{kNotFound}});
  auto u = parse(base(server) + "/p");
  hstat hs;
  int dt = 0;
  EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt)), RES_FINISHED);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string r = server.requests()[0];
  EXPECT_NE(r.find("Content-Length: 8\r\n\r\nx=1\r\ny=2"), std::string::npos) << r;

  opt.bodyfile = "missing.txt";
  hstat hs2;
  EXPECT_EQ(gethttp(u.get(), &hs2, &dt, nullptr, nullptr, 1, request_defaults(opt)), RES_BAD_BODY_FILE);
  EXPECT_NE(log_text().find("BODY data file"), std::string::npos);
}

TEST_F(HttpExchange, Ipv6HostHeaderKeepsBrackets) {
  TestServer server({{kNotFound}}, /*ipv6=*/true);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  auto u = parse("http://[::1]:" + std::to_string(server.port()) + "/x");
  hstat hs;
  int dt = 0;
  EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt)), RES_FINISHED);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string r = server.requests()[0];
  EXPECT_NE(r.find("\r\nHost: [::1]:" + std::to_string(server.port()) +
                                      "\r\n"),
            std::string::npos);
}

TEST_F(HttpExchange, PlainProxyGetsFullUrlAndOnlyProxyCredentials) {
  TestServer proxy({{kNotFound}});
  opt.httpuser = "origin-user";
  opt.httppassword = "origin-secret";
  auto u = parse("http://ou:op@origin.test/a?b=1");
  auto p = parse("http://puser:ppass@127.0.0.1:" + std::to_string(proxy.port()) + "/");
  hstat hs;
  int dt = 0;
  EXPECT_EQ(gethttp(u.get(), &hs, &dt, p.get(), nullptr, 1, request_defaults(opt)), RES_FINISHED);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "GET http://origin.test/a?b=1 HTTP/1.1\r\nUser-Agent: UA\r\nAccept: */*\r\n"
            "Host: origin.test\r\nConnection: Keep-Alive\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=\r\n\r\n");
  EXPECT_NE(log_text().find("Proxy request sent, awaiting response... "), std::string::npos);
}

TEST_F(HttpExchange, ConnectTunnelBracketsIpv6Literal) {
  TestServer proxy({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}});
  opt.proxyuser = "pu";
  opt.proxypassword = "pp";
  auto u = parse("https://[::1]:8443/secret");
  auto p = parse("http://127.0.0.1:" + std::to_string(proxy.port()) + "/");
  hstat hs;
  int dt = 0;
  uerr_t r = gethttp(u.get(), &hs, &dt, p.get(), nullptr, 1, request_defaults(opt));
  if (r == RES_TLS_INIT_FAILED) GTEST_SKIP() << "TLS not available";
  EXPECT_EQ(r, RES_TLS_CONNECT_FAILED);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT [::1]:8443 HTTP/1.1\r\nUser-Agent: UA\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\nHost: ::1:8443\r\n\r\n");
  EXPECT_NE(log_text().find("Proxy tunneling failed: Forbidden"), std::string::npos);
}

struct StatusCase {
  const char *name;
  std::string response;
  std::function<void(hstat &, int &)> setup;
  uerr_t result;
  int dt_set, dt_clear;
  const char *file;            // expected content of the local file, or null: no file
  const char *location = nullptr;
};

TEST_F(HttpExchange, StatusDecisionsAndLocalFile) {
  auto none = [](hstat &, int &) {};
  auto resume3 = [](hstat &hs, int &) {
    std::ofstream("f.txt", std::ios::binary) << "abc";
    hs.restart_at = 3;
    opt.alwaysrest = true;
  };
  const StatusCase cases[] = {
      {"200 with length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
       none, RES_FINISHED, doc_retrieved, doc_html | doc_css, "hello"},
      {"chunked, no type is HTML",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
       none, RES_FINISHED, doc_retrieved | doc_html, doc_css, "Wikipedia"},
      {"no length, CSS", "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\n\r\nbody{}",
       none, RES_FINISHED, doc_retrieved | doc_css, doc_html, "body{}"},
      {"no head at all", "plain old bytes", none, RES_FINISHED, doc_retrieved, 0,
       "plain old bytes"},
      {"two interim heads",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       none, RES_FINISHED, doc_retrieved, 0, "ok"},
      {"204 with a body", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", none,
       RES_FINISHED, doc_retrieved, 0, nullptr},
      {"304 with a body, content on error",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\nabc",
       [](hstat &, int &) { opt.contentonerror = true; }, RES_FINISHED, 0, doc_retrieved,
       nullptr},
      {"HEAD answered with a body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       [](hstat &, int &dt) { dt |= doc_head_only; }, RES_FINISHED, doc_retrieved, 0, nullptr},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", none, RES_FINISHED, 0,
       doc_retrieved, nullptr},
      {"404 with content on error", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
       [](hstat &, int &) { opt.contentonerror = true; }, RES_FINISHED, 0, doc_retrieved,
       "nope"},
      {"308 is not a redirection",
       "HTTP/1.1 308 Permanent Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", none,
       RES_FINISHED, 0, doc_retrieved, nullptr, "/b"},
      {"300 without location is a success", "HTTP/1.1 300 Choices\r\nContent-Length: 2\r\n\r\nch",
       none, RES_FINISHED, doc_retrieved, 0, "ch"},
      {"301", "HTTP/1.1 301 Moved\r\nLocation: /new\r\nContent-Length: 3\r\n\r\nabc", none,
       RES_REDIRECT, 0, doc_retrieved, nullptr, "/new"},
      {"302 to PUT keeps the method", "HTTP/1.1 302 Found\r\nLocation: /n\r\n\r\n",
       [](hstat &, int &) { opt.method = "PUT"; }, RES_REDIRECT_KEEP_POST, 0, 0, nullptr, "/n"},
      {"302 to POST", "HTTP/1.1 302 Found\r\nLocation: /n\r\n\r\n",
       [](hstat &, int &) { opt.method = "POST"; }, RES_REDIRECT, 0, 0, nullptr, "/n"},
      {"303", "HTTP/1.1 303 See Other\r\nLocation: /n\r\n\r\n", none, RES_REDIRECT, 0, 0,
       nullptr, "/n"},
      {"307", "HTTP/1.1 307 Temporary\r\nLocation: /n\r\n\r\n", none, RES_REDIRECT_KEEP_POST,
       0, 0, nullptr, "/n"},
      {"300 with location", "HTTP/1.1 300 Choices\r\nLocation: /n\r\n\r\n", none, RES_REDIRECT,
       0, 0, nullptr, "/n"},
      {"401 without credentials", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
       none, RES_AUTH_FAILED, 0, 0, nullptr},
      {"416 already complete", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n",
       resume3, RES_NOT_NEEDED, doc_retrieved, 0, "abc"},
      {"200 not longer than local copy", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       resume3, RES_NOT_NEEDED, doc_retrieved, 0, "abc"},
      {"206 without Content-Range", "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\ndef",
       resume3, RES_RANGE_ERROR, 0, 0, "abc"},
      {"206 starting elsewhere",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-7/8\r\nContent-Length: 3\r\n\r\nfgh",
       resume3, RES_RANGE_ERROR, 0, 0, "abc"},
      {"206 resumed",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\ndef",
       resume3, RES_FINISHED, doc_retrieved, 0, "abcdef"},
      {"200 ignoring the range",
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", resume3, RES_FINISHED,
       doc_retrieved, 0, "abcdef"},
      {"malformed status", "HTTP/1.1 2x OK\r\n\r\n", none, RES_HTTP_READ_ERROR, 0, 0, nullptr},
      {"nothing at all", "", none, RES_HTTP_NO_DATA, 0, 0, nullptr},
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    options_snapshot before;
    unlink("f.txt");
    TestServer server({{c.response}});
    auto u = parse(base(server) + "/f.txt");
    hstat hs;
    int dt = 0;
    c.setup(hs, dt);
    EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt)), c.result);
    EXPECT_EQ(dt & c.dt_set, c.dt_set);
    EXPECT_EQ(dt & c.dt_clear, 0);
    if (c.file) {
      EXPECT_EQ(slurp("f.txt"), c.file);
      if (c.result == RES_FINISHED) {
        EXPECT_EQ(hs.received, static_cast<wgint>(strlen(c.file)));
      }
    } else {
      EXPECT_FALSE(exists("f.txt"));
    }
    if (c.location) {
      EXPECT_EQ(hs.location.value_or(""), c.location);
    }
    invalidate_persistent();
    free_hstat(&hs);
    before.restore();
  }
}

TEST_F(HttpExchange, ServerFileNamesStayInsideTheDirectory) {
  struct Case {
    const char *disposition;
    const char *name;
  };
  const Case cases[] = {
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"/abs/x.txt\"", "x.txt"},
      {"attachment; filename=\"..\\\\..\\\\win.ini\"", "win.ini"},
      {"attachment; filename*=UTF-8''..%2F..%2Fenc.txt", "enc.txt"},
      {"attachment; filename*=UTF-8''%2E%2E", "f.txt"},
      {"attachment; filename=\"..\"", "f.txt"},
      {"attachment; filename=\"a\x01" "b\x1b[1m.txt\"", "ab[1m.txt"},
      {"attachment; filename*=UTF-8''c%0Ad%09.txt", "cd.txt"},
      {"inline; filename=\"ok name.txt\"", "ok name.txt"},
  };
  opt.contentdisposition = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.disposition);
    TestServer server({{std::string("HTTP/1.1 200 OK\r\nContent-Disposition: ") +
                        c.disposition + "\r\nContent-Length: 2\r\n\r\nok"}});
    auto u = parse(base(server) + "/d/f.txt");
    hstat hs;
    int dt = 0;
    EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt)), RES_FINISHED);
    EXPECT_EQ(hs.local_name.value_or(""), c.name);
    EXPECT_EQ(slurp(c.name), "ok");
    unlink(c.name);
    invalidate_persistent();
    free_hstat(&hs);
  }
  EXPECT_FALSE(exists(dir_ + "/passwd"));
  EXPECT_FALSE(exists(dir_ + "/enc.txt"));
}

TEST_F(HttpExchange, KeptConnectionCarriesTheNextRequest) {
  // A redirect body and a chunked 401 body are read away so the same
  // connection serves the following request.
  TestServer server({{"HTTP/1.1 301 Moved\r\nLocation: /b\r\nContent-Length: 5\r\n\r\nmoved",
                      "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "c8\r\n" + std::string(200, 'x') + "\r\n0\r\n\r\n",
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  for (const char *path : {"/a", "/b", "/c"}) {
    auto u = parse(base(server) + path);
    hstat hs;
    int dt = 0;
    gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt));
    free_hstat(&hs);
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(slurp("c"), "ok");
  EXPECT_NE(log_text().find("Reusing existing connection to 127.0.0.1:"), std::string::npos);
}

TEST_F(HttpExchange, ConnectionNotKeptWhenItCannotBe) {
  // The server would answer a second request on the first connection
  // (except where it must close to end the body); the client must not ask.
  struct Case {
    const char *name;
    std::string first;
    bool server_closes = false;
  };
  const Case cases[] = {
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"no length (kept, found closed)", "HTTP/1.1 200 OK\r\n\r\nok", true},
      {"large error body", "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n" +
                               std::string(5000, 'e')},
      {"large chunked redirect body",
       [] {
         std::string r = "HTTP/1.1 302 Found\r\nLocation: /b\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n";
         for (int i = 0; i < 10; ++i) r += "1f4\r\n" + std::string(500, 'r') + "\r\n";
         return r + "0\r\n\r\n";
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::vector<std::string> first = {c.first};
    if (!c.server_closes) first.push_back(ok);
    TestServer server({first, {ok}});
    for (const char *path : {"/a", "/b"}) {
      auto u = parse(base(server) + path);
      hstat hs;
      int dt = 0;
      gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt));
      free_hstat(&hs);
    }
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(slurp("b"), "ok");
    unlink("a");
    unlink("b");
    invalidate_persistent();
  }
}

// A kept connection is offered to another name only after that name
// resolves to the connection's peer; a name that does not resolve ends the
// exchange at once.
TEST_F(HttpExchange, ReuseForAnotherNameNeedsItsAddress) {
  host_set_resolver([](const char *host, int, int, std::vector<ip_address> *out) {
    if (strcmp(host, "alias.test") != 0 && strcmp(host, "127.0.0.1") != 0) return EAI_NONAME;
    ip_address ip;
    ip.family = AF_INET;
    ip.data[0] = 127;
    ip.data[3] = 1;
    out->push_back(ip);
    return 0;
  });
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  TestServer server({{ok, ok}});
  for (const char *host : {"127.0.0.1", "alias.test", "nowhere.test"}) {
    auto u = parse("http://" + std::string(host) + ":" + std::to_string(server.port()) +
                   "/" + host);
    hstat hs;
    int dt = 0;
    uerr_t r = gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, request_defaults(opt));
    EXPECT_EQ(r, strcmp(host, "nowhere.test") == 0 ? RES_HOST_FAILED : RES_FINISHED) << host;
    free_hstat(&hs);
  }
  host_set_resolver(nullptr);
  host_cleanup();
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(slurp("alias.test"), "ok");
  EXPECT_NE(log_text().find("unable to resolve host address"), std::string::npos);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].find("\r\nHost: alias.test:"), std::string::npos);
}

TEST(HttpNames, SanitizeServerFileName) {
  struct Case {
    const char *in;
    const char *out; // null: rejected
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"}, {"../x", "x"},    {"a/b\\c", "c"}, {"..", nullptr},
      {".", nullptr},             {"", nullptr},    {"   ", nullptr}, {"\x01\x02", nullptr},
      {"a\x7f" "b", "ab"},        {" sp.txt ", "sp.txt"}, {".hidden", ".hidden"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    auto r = sanitize_server_file_name(c.in);
    if (c.out)
      EXPECT_EQ(r.value_or("<none>"), c.out);
    else
      EXPECT_FALSE(r.has_value());
  }
}

} // namespace

// A file already there is marked HTML by its name alone.
TEST(GetFileFlags, HtmlByName) {
  struct Case {
    const char *name;
    bool html;
  };
  const Case cases[] = {
      {"a.html", true}, {"a.phtml", true}, {"a.SHTML", true},
      {"a.xhtml", true}, {"a.htm", true},  {"a.txt", false},
  };
  for (const Case &c : cases) {
    int dt = 0;
    get_file_flags(c.name, &dt);
    EXPECT_TRUE(dt & doc_retrieved) << c.name;
    EXPECT_EQ((dt & doc_html) != 0, c.html) << c.name;
  }
}

// The method, the body and time-stamping come from the retrieval's own
// record, not from the options: a redirection or the robots fetch changes
// the record alone.
TEST_F(HttpExchange, RetrievalRecordRulesOverTheOptions) {
  opt.method = "DELETE";
  opt.bodydata = "from-options";
  struct Case {
    const char *name;
    retrieval_request req;
    const char *answer;
    uerr_t result;
    std::string request_start;
  };
  const std::string moved = "HTTP/1.1 301 Moved\r\nLocation: /n\r\nContent-Length: 0\r\n\r\n";
  retrieval_request post;
  post.method = "POST";
  post.bodydata = "a=1";
  retrieval_request put = post;
  put.method = "PUT";
  const Case cases[] = {
      {"no method in the record: GET without a body", retrieval_request{}, kNotFound,
       RES_FINISHED, "GET /p HTTP/1.1\r\n"},
      {"POST and its body", post, kNotFound, RES_FINISHED, "POST /p HTTP/1.1\r\n"},
      {"301 after POST drops the method", post, moved.c_str(), RES_REDIRECT,
       "POST /p HTTP/1.1\r\n"},
      {"301 after PUT keeps it", put, moved.c_str(), RES_REDIRECT_KEEP_POST,
       "PUT /p HTTP/1.1\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server({{c.answer}});
    auto u = parse(base(server) + "/p");
    hstat hs;
    int dt = 0;
    EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, c.req), c.result);
    invalidate_persistent();
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string r = server.requests()[0];
    EXPECT_EQ(r.compare(0, c.request_start.size(), c.request_start), 0) << r;
    EXPECT_EQ(r.find("from-options"), std::string::npos) << r;
    if (c.req.bodydata) {
      EXPECT_NE(r.find("Content-Length: 3\r\n\r\na=1"), std::string::npos) << r;
    } else {
      EXPECT_EQ(r.find("Content-Length"), std::string::npos) << r;
    }
    free_hstat(&hs);
  }
}

// Time-stamping from the record: the local copy's data is taken only when
// the record asks for it.
TEST_F(HttpExchange, TimestampDataOnlyWhenTheRecordAsks) {
  {
    std::ofstream f("t.txt");
    f << "old";
  }
  opt.timestamping = true;
  for (bool stamping : {false, true}) {
    SCOPED_TRACE(stamping);
    TestServer server({{kNotFound}});
    auto u = parse(base(server) + "/t.txt");
    hstat hs;
    int dt = 0;
    retrieval_request req;
    req.timestamping = stamping;
    EXPECT_EQ(gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1, req), RES_FINISHED);
    invalidate_persistent();
    EXPECT_EQ(hs.orig_name.has_value(), stamping);
    if (stamping) {
      EXPECT_EQ(hs.orig_size, 3);
    }
    free_hstat(&hs);
  }
}
