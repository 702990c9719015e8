// A loopback HTTP peer for the transaction tests: a thread that accepts a
// bounded number of connections and, on each, answers requests with
// scripted bytes, recording exactly what it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
  // Each inner vector is one connection: the answers to its requests in
  // turn; the connection is closed after the last one.  An answer beginning
  // with "\x01" is sent without reading a request first (unsolicited).
  explicit TestServer(std::vector<std::vector<std::string>> script,
                      bool ipv6 = false)
      : script_(std::move(script)) {
    lsock_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lsock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = bind(lsock_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      getsockname(lsock_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = bind(lsock_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      getsockname(lsock_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    ok_ = ok_ && listen(lsock_, 8) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    close(lsock_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int connections() {
    std::lock_guard<std::mutex> g(m_);
    return connections_;
  }
  // Every request received, head and body, byte for byte.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

private:
  // Waits up to 10 s in total for the descriptor to become readable.
  bool wait_readable(int fd) {
    for (int i = 0; i < 100 && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  bool read_request(int fd, std::string *out) {
    std::string buf;
    char c[4096];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd)) return false;
      ssize_t n = recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      buf.append(c, static_cast<size_t>(n));
    }
    size_t want = end + 4;
    size_t cl = buf.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) want += std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
    while (buf.size() < want) {
      if (!wait_readable(fd)) break;
      ssize_t n = recv(fd, c, sizeof c, 0);
      if (n <= 0) break;
      buf.append(c, static_cast<size_t>(n));
    }
    *out = buf;
    return true;
  }
  void run() {
    for (auto &conn : script_) {
      if (!wait_readable(lsock_)) return;
      int fd = accept(lsock_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> g(m_);
        ++connections_;
      }
      for (const std::string &answer : conn) {
        std::string data = answer;
        if (!data.empty() && data[0] == '\x01') {
          data.erase(0, 1);
        } else {
          std::string req;
          if (!read_request(fd, &req)) break;
          std::lock_guard<std::mutex> g(m_);
          requests_.push_back(req);
        }
        send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      }
      shutdown(fd, SHUT_WR);
      close(fd);
    }
  }

  std::vector<std::vector<std::string>> script_;
  int lsock_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  int connections_ = 0;
  std::vector<std::string> requests_;
};
