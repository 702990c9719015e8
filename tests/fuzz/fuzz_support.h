// Shared pieces of the fuzz targets that play a server: a transport that
// answers every read from the input (set on a connection over one end of a
// socket pair, so the exchange runs in one thread and deterministically), a
// resolver under which no host resolves, a scratch working directory that
// must hold only plain files, and the descriptor count check.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/connect.h"
#include "net/host.h"

namespace fuzz {

// The bytes the "server" sends, consumed by reads.
struct feed {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

class feed_transport : public transport {
public:
  explicit feed_transport(feed *f) : f_(f) {}
  int read(int, char *buf, int n, double) override { return take(buf, n, true); }
  int peek(int, char *buf, int n, double) override { return take(buf, n, false); }
  int write(int, const char *, int n, double) override { return n; }
  int poll(int, double, int) override { return 1; }

private:
  int take(char *buf, int n, bool consume) {
    size_t left = f_->size - f_->pos;
    if (left > static_cast<size_t>(n)) left = static_cast<size_t>(n);
    memcpy(buf, f_->data + f_->pos, left);
    if (consume) f_->pos += left;
    return static_cast<int>(left);
  }
  feed *f_;
};

// A connection to HOST:PORT over the first end of a new socket pair, whose
// reads come from F.  The caller closes sv[1].
inline connection feed_connection(feed *f, int sv[2], const char *host, int port) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  connection c(sv[0], host, port);
  c.set_transport(std::make_unique<feed_transport>(f));
  return c;
}

// No host resolves: a server's redirection or link can never lead the
// target to the network.
inline int no_resolver(const char *, int, int, std::vector<ip_address> *) {
  return EAI_NONAME;
}

// Removes every entry of the current directory; a directory among them
// means a server made one, which no target allows.
inline void empty_workdir() {
  DIR *d = opendir(".");
  if (!d) abort();
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (unlink(e->d_name) != 0) abort();
  }
  closedir(d);
}

// A new empty file for a target to write its input into, in memory
// (/dev/shm) when possible since it is rewritten for every input.  The
// caller removes it at exit.
inline std::string scratch_file(const char *stem) {
  std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + stem + "_XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) abort();
  close(fd);
  return tmpl;
}

// Creates a scratch directory and moves into it, once; it is emptied and
// removed at exit.  Call from the first input, not from the initialisation:
// libFuzzer reads relative corpus paths after that.
inline void enter_workdir(const char *prefix) {
  static std::string dir;
  if (!dir.empty()) return;
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  dir = tmpl;
  if (chdir(dir.c_str()) != 0) abort();
  atexit([] {
    empty_workdir();
    if (chdir("/") == 0) rmdir(dir.c_str());
  });
}

// The lowest free descriptor: equal before and after an input when the
// input leaked none.
inline int lowest_free_fd() {
  int fd = dup(0);
  close(fd);
  return fd;
}

} // namespace fuzz
