// A redis-server of the test's own on a free loopback port, with nothing
// saved to disk.  It dies with the test program (PR_SET_PDEATHSIG) and is
// stopped by the destructor; restart() brings it back on the same port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_files.h"

// Runs a private redis-server as a child process and sends it single commands. The constructor
// picks a port, then start() forks, execs the server and polls until a connection succeeds.
// command() opens and closes a connection per call, and text() and integer() reduce its reply to a
// plain value. pid_ ties the parts together: positive while a child is held, -1 otherwise.
class redis_server {
 public:
  explicit redis_server(std::vector<std::string> extra = {}) : extra_(std::move(extra)) {
    port_ = free_port();
    start();
  }
  ~redis_server() { stop(); }
  redis_server(const redis_server &) = delete;
  redis_server &operator=(const redis_server &) = delete;

  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

  // Reaping the child means the process is gone before a restart binds the port again. The guard
  // matters because kill() with pid -1 would signal every process the user may signal.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void restart() {
    stop();
    start();
  }

  struct reply_free {
    void operator()(redisReply *r) const { freeReplyObject(r); }
  };
  using reply = std::unique_ptr<redisReply, reply_free>;

  // One command on an administrative connection (AUTH first with PASSWORD).
  reply command(const std::vector<std::string> &argv, const std::string &password = "") {
    redisContext *c = redisConnect("127.0.0.1", port_);
    if (!c || c->err) {
      if (c) redisFree(c);
      return nullptr;
    }
    if (!password.empty()) freeReplyObject(redisCommand(c, "AUTH %s", password.c_str()));
    // Pointers and lengths go separately, so arguments with spaces or NUL bytes arrive unchanged.
    std::vector<const char *> p;
    std::vector<size_t> l;
    for (const std::string &a : argv) {
      p.push_back(a.data());
      l.push_back(a.size());
    }
    reply r(static_cast<redisReply *>(redisCommandArgv(c, static_cast<int>(p.size()), p.data(), l.data())));
    redisFree(c);
    return r;
  }
  std::string text(const std::vector<std::string> &argv, const std::string &password = "") {
    reply r = command(argv, password);
    // An error reply also carries str, so its message is returned as text.
    return r && r->str ? std::string(r->str, r->len) : std::string();
  }
  long long integer(const std::vector<std::string> &argv) {
    reply r = command(argv);
    // -1 keeps a failed query apart from a real count of 0.
    return r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
  }

  // A port on which nothing listens.
  static int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the kernel picks the port and getsockname() reads it back.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }

 private:
  void start() {
    std::vector<std::string> args{"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                  "--save", "", "--appendonly", "no", "--dir", dir_.path,
                                  "--daemonize", "no"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Had the parent died between fork() and prctl(), no death signal would come, so the child
      // checks for that itself.
      if (getppid() != parent) _exit(1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("redis-server", argv.data());
      _exit(127);
    }
    // Ready once it answers (bounded: a server that never comes up fails
    // the tests that use it).
    for (int i = 0; i < 500; ++i) {
      redisContext *c = redisConnect("127.0.0.1", port_);
      // Connecting is enough, so a server that demands a password counts as ready too.
      bool up = c && !c->err;
      if (c) redisFree(c);
      if (up) return;
      int status;
      // A child that has already exited, say with 127 because exec failed, ends the wait early.
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "redis-server did not start on port " << port_
                  << " (tools/setup.sh installs the redis-server package)";
    stop();
  }

  std::vector<std::string> extra_;
  temp_dir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};
