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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_together.h"
#include "core/options.h"
#include "retr/retr.h"
#include "url/iri.h"
#include "url/url.h"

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
  bool read_request(int fd, std::string *path) {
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
    *path = req.substr(sp + 1, sp2 - sp - 1);
    return true;
  }
  void serve(int fd) {
    std::string path;
    while (read_request(fd, &path)) {
      std::string body = body_for(path);
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
      for (size_t off = 0; off < answer.size();) {
        // Small pieces, so that both transfers are under way at once.
        ssize_t n = send(fd, answer.data() + off, std::min<size_t>(8192, answer.size() - off),
                         MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ++served_;
    }
    close(fd);
  }

  int limit_;
  int lsock_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two transfers, each fetching ROUNDS documents one after the other, side
// by side against one server; every document must arrive whole in a file
// of its own.
void retrieve_side_by_side(bool keep_alive) {
  options saved = opt;
  fs::path dir = fs::temp_directory_path() / ("tarva-concurrent." + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char *v : {"http_proxy", "https_proxy", "no_proxy"}) unsetenv(v);
  opt.quiet = true;
  opt.verbose = 0;
  opt.showprogress = false;
  opt.dirprefix = dir.string();
  opt.dirstruct = false;
  opt.tries = 1;
  opt.httpkeepalive = keep_alive;
  // A transfer that loses its answer fails the test instead of waiting.
  opt.readtimeout = 10;

  constexpr int transfers = 2, rounds = 3;
  ConcurrentServer server(transfers * rounds);
  ASSERT_TRUE(server.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::atomic<int> succeeded = 0;
  run_together(transfers, [&](int who) {
    for (int round = 0; round < rounds; ++round) {
      std::string name = "doc" + std::to_string(who) + "-" + std::to_string(round);
      std::string text = base + name;
      iri_ptr i = iri_new();
      int err = 0;
      url_ptr u = url_parse(text, &err, i.get(), true);
      ASSERT_TRUE(u) << text;
      retrieval_result result;
      uerr_t status = retrieve_url(
          {.parsed = u.get(), .origurl = text, .iri = i.get(), .register_status = true}, &result);
      EXPECT_EQ(status, RES_OK) << text;
      if (status == RES_OK && result.local_file) {
        EXPECT_EQ(slurp(*result.local_file), body_for("/" + name)) << *result.local_file;
        ++succeeded;
      }
    }
  });
  EXPECT_EQ(succeeded.load(), transfers * rounds);
  EXPECT_EQ(server.served(), transfers * rounds);
  opt = saved;
  fs::remove_all(dir);
}

TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceEachSaveTheirDocument) {
  retrieve_side_by_side(false);
}

// Both transfers keep their connections open between documents and hand
// them to the one kept-open slot, which each must take for itself alone.
TEST(ConcurrentRetrieval, TwoRetrievalsAtOnceOverKeptOpenConnections) {
  retrieve_side_by_side(true);
}

} // namespace
