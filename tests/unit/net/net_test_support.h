// Helpers shared by the network unit tests: option and log capture guards
// and small loopback socket utilities.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/options.h"
#include "log/log.h"
#include "net/host.h"
#include "../support/options_snapshot.h"

namespace nettest {

// Restores the options record when the test ends.
using opt_guard = options_snapshot;

// Sends the log to a temporary file; text() returns what was written.
class log_capture {
 public:
  log_capture() {
    char tmpl[] = "/tmp/tarva-net-log-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
    saved_verbose_ = opt.verbose;
    saved_quiet_ = opt.quiet;
    opt.verbose = 1;
    opt.quiet = false;
    log_init(path_.c_str(), false);
  }
  ~log_capture() {
    stop();
    unlink(path_.c_str());
    opt.verbose = saved_verbose_;
    opt.quiet = saved_quiet_;
  }
  std::string text() {
    logflush();
    if (FILE *fp = get_log_fp()) fflush(fp);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void stop() {
    if (!stopped_) {
      log_close();
      log_init(nullptr, false);
    }
    stopped_ = true;
  }
  std::string path_;
  int saved_verbose_;
  bool saved_quiet_;
  bool stopped_ = false;
};

inline ip_address ipv4(const char *text) {
  ip_address ip;
  ip.family = AF_INET;
  inet_pton(AF_INET, text, ip.data);
  return ip;
}

inline ip_address ipv6(const char *text) {
  ip_address ip;
  ip.family = AF_INET6;
  inet_pton(AF_INET6, text, ip.data);
  return ip;
}

// A TCP listener on ADDR (IPv4 text) with the given backlog; port 0 picks one.
struct listener {
  int fd = -1;
  int port = 0;
  explicit listener(const char *addr = "127.0.0.1", int backlog = 8, int want_port = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(want_port));
    inet_pton(AF_INET, addr, &sin.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0 || listen(fd, backlog) < 0) {
      close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  ~listener() {
    if (fd >= 0) close(fd);
  }
  int accept_one() { return accept(fd, nullptr, nullptr); }
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline int refused_port() {
  listener l;
  return l.port;
}

} // namespace nettest
