// Two retrievals at once: retrieve_url called from two threads against one
// loopback server, each saving its own document.  Under ThreadSanitizer
// this is the test that the retrieval path shares nothing unguarded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../log/log_capture.h"
#include "../support/options_snapshot.h"
#include "../support/run_together.h"
#include "core/options.h"
#include "http/cookies.h"
#include "log/gauge.h"
#include "log/progress.h"
#include "retr/retr.h"
#include "url/iri.h"
#include "url/url.h"
#include "warc/warc.h"

namespace fs = std::filesystem;

namespace {

// The body served for PATH: long enough to take several reads.
std::string body_for(const std::string &path) {
  std::string body;
  while (body.size() < 200000) body += "document " + path + " line " + std::to_string(body.size()) + "\n";
  return body;
}

// Serves every connection on a thread of its own, so that two clients
// really are served side by side, and keeps each open for further requests
// as an HTTP/1.1 server does.  Accepts at most `limit` connections, stops
// when destroyed, and never waits more than a few seconds for anything.
class ConcurrentServer {
 public:
  explicit ConcurrentServer(int limit) : limit_(limit) {
    lsock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(lsock_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(lsock_, 8) == 0;
    socklen_t len = sizeof a;
    getsockname(lsock_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConcurrentServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread &t : workers_) t.join();
    close(lsock_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  bool readable(int fd) {
    for (int i = 0; i < 50 && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  void accept_loop() {
    for (int n = 0; n < limit_ && !stop_;) {
      pollfd p{lsock_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int fd = accept(lsock_, nullptr, nullptr);
      if (fd < 0) continue;
      ++n;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // One request head; false when the client closed or went quiet.
  bool read_request(int fd, std::string *method, std::string *path) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      if (!readable(fd)) return false;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      req.append(buf, static_cast<size_t>(n));
    }
    size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
    if (sp == std::string::npos || sp2 == std::string::npos) return false;
    *method = req.substr(0, sp);
    *path = req.substr(sp + 1, sp2 - sp - 1);
    return true;
  }
  // Every answer is stamped a minute later than the one before, so that a
  // time-stamping client always finds the document newer than its copy.
  std::string next_last_modified() {
    time_t when = 1000000000 + 60 * stamps_++;
    tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
  }
  // A document for every path but those starting "/missing"; each sets a
  // cookie named after it.  A HEAD gets the head alone.
  std::string answer_for(const std::string &method, const std::string &path) {
    if (path.rfind("/missing", 0) == 0)
      return "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n";
    std::string body = body_for(path);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: c" +
                       path.substr(1) + "=1; Path=/\r\nLast-Modified: " + next_last_modified() +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return method == "HEAD" ? head : head + body;
  }
  void serve(int fd) {
    std::string method, path;
    while (read_request(fd, &method, &path)) {
      // Counted before answering: the client may be done, and the test
      // checking the count, before this thread is back from sending.
      ++served_;
      std::string answer = answer_for(method, path);
      for (size_t off = 0; off < answer.size();) {
        // Small pieces, so that both transfers are under way at once.
        ssize_t n = send(fd, answer.data() + off, std::min<size_t>(8192, answer.size() - off),
                         MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    close(fd);
  }

  int limit_;
  int lsock_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::atomic<int> stamps_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct side_by_side {
  bool keep_alive = false;
  // Verbose log with dot gauges, cookies, a WARC archive and a rate limit:
  // every shared object a retrieval may touch.
  bool everything = false;
  // -N and --backups=2: each transfer fetches one document again and again
  // (a HEAD, then the newer document), rotating its older copies aside.
  bool timestamping = false;
};

constexpr int backups = 2;

// The document a transfer fetches in ROUND: a new one each round, or under
// time-stamping the same one every round.
std::string document_name(const side_by_side &how, int who, int round) {
  std::string name = "doc" + std::to_string(who);
  return how.timestamping ? name : name + "-" + std::to_string(round);
}

// Two transfers, each fetching ROUNDS documents and one missing one, one
// after the other, side by side against one server; every document must
// arrive whole in a file of its own.
void retrieve_side_by_side(side_by_side how) {
  options_snapshot guard;
  fs::path dir = fs::temp_directory_path() / ("tarva-concurrent." + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char *v : {"http_proxy", "https_proxy", "no_proxy"}) unsetenv(v);
  opt.quiet = !how.everything;
  opt.verbose = how.everything;
  opt.showprogress = false;
  opt.dirprefix = dir.string();
  opt.dirstruct = false;
  opt.tries = 1;
  opt.httpkeepalive = how.keep_alive;
  // A transfer that loses its answer fails the test instead of waiting.
  opt.readtimeout = 10;
  if (how.timestamping) {
    opt.timestamping = true;
    opt.backups = backups;
  }
  std::optional<LogToFile> log;
  if (how.everything) {
    log.emplace();
    opt.showprogress = true;
    gauge_settings_reset();
    set_progress_implementation("dot");
    opt.cookies = true;
    opt.limitrate = 50 * 1000 * 1000;
    opt.warcfile = (dir / "arch").string();
    opt.warccompression = false;
    opt.warckeeplog = false;
    opt.warccdx = false;
    opt.warccdxdedup.reset();
    ASSERT_TRUE(warc_init());
  }

  constexpr int transfers = 2, rounds = 3;
  // Without time-stamping one request a document; with it, every round
  // after the first asks with a HEAD first.
  int requests = transfers * (how.timestamping ? 2 * rounds : rounds + 1);
  ConcurrentServer server(requests);
  ASSERT_TRUE(server.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::atomic<int> succeeded = 0;
  run_together(transfers, [&](int who) {
    for (int round = 0; round <= rounds; ++round) {
      bool missing = round == rounds;
      std::string name = missing ? "missing" + std::to_string(who) + "-" + std::to_string(round)
                                 : document_name(how, who, round);
      std::string text = base + name;
      iri_ptr i = iri_new();
      int err = 0;
      url_ptr u = url_parse(text, &err, i.get(), true);
      ASSERT_TRUE(u) << text;
      retrieval_result result;
      uerr_t status = retrieve_url(
          {.parsed = u.get(), .origurl = text, .iri = i.get(), .register_status = true}, &result);
      if (missing) {
        EXPECT_NE(status, RES_OK) << text;
      } else {
        EXPECT_EQ(status, RES_OK) << text;
        if (status == RES_OK && result.local_file) {
          EXPECT_EQ(slurp(*result.local_file), body_for("/" + name)) << *result.local_file;
          ++succeeded;
        }
      }
    }
  });
  EXPECT_EQ(succeeded.load(), transfers * rounds);
  EXPECT_EQ(server.served(), requests);
  if (how.timestamping) {
    // The last copy in place, the ones before it rotated to .1 and .2.
    for (int who = 0; who < transfers; ++who) {
      std::string name = document_name(how, who, 0);
      for (int n = 0; n <= backups; ++n) {
        fs::path copy = dir / (n ? name + "." + std::to_string(n) : name);
        EXPECT_EQ(slurp(copy), body_for("/" + name)) << copy;
      }
      EXPECT_FALSE(fs::exists(dir / (name + "." + std::to_string(backups + 1))));
    }
  }
  if (how.everything) {
    warc_close();
    std::string archive = slurp(dir / "arch.warc");
    EXPECT_EQ(count_of(archive, "WARC-Type: request\r\n"), transfers * (rounds + 1));
    EXPECT_EQ(count_of(archive, "WARC-Type: response\r\n"), transfers * (rounds + 1));
    std::optional<std::string> cookies = cookie_header(tarva_cookie_jar(), "127.0.0.1",
                                                       server.port(), "", false);
    ASSERT_TRUE(cookies.has_value());
    for (int who = 0; who < transfers; ++who)
      for (int round = 0; round < rounds; ++round)
        EXPECT_EQ(count_of(*cookies, "cdoc" + std::to_string(who) + "-" +
                                         std::to_string(round) + "=1"), 1) << *cookies;
    // The transfers' messages interleave, but each message arrives whole.
    std::string text = log->text();
    EXPECT_EQ(count_of(text, "' saved [200010/200010]\n"), transfers * rounds) << text;
    EXPECT_EQ(count_of(text, " ERROR 404: Not Found.\n"), transfers) << text;
    // Each body drew its own gauge, the error pages too (the archive wants
    // them): one first row apiece.  The dots of two gauges may interleave,
    // but a row's header is one message.
    EXPECT_EQ(count_of(text, "\n     0K"), transfers * (rounds + 1)) << text;
  }
  fs::remove_all(dir);
}

TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceEachSaveTheirDocument) {
  retrieve_side_by_side({});
}

// Both transfers keep their connections open between documents and hand
// them to the one kept-open slot, which each must take for itself alone.
TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceOverKeptOpenConnections) {
  retrieve_side_by_side({.keep_alive = true});
}

TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceLoggingArchivingAndKeepingCookies) {
  retrieve_side_by_side({.keep_alive = true, .everything = true});
}

TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceTimestampingAndKeepingBackups) {
  retrieve_side_by_side({.timestamping = true});
}

} // namespace
