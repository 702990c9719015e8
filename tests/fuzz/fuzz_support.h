// Shared pieces of the fuzz targets that play a server: a transport that
// answers every read from the input (registered on one end of a socket
// pair, so the exchange runs in one thread and deterministically), a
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

inline int feed_take(feed *f, char *buf, int n, bool consume) {
  size_t take = f->size - f->pos;
  if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
  memcpy(buf, f->data + f->pos, take);
  if (consume) f->pos += take;
  return static_cast<int>(take);
}
inline int feed_read(int, char *buf, int n, void *ctx, double) {
  return feed_take(static_cast<feed *>(ctx), buf, n, true);
}
inline int feed_peek(int, char *buf, int n, void *ctx, double) {
  return feed_take(static_cast<feed *>(ctx), buf, n, false);
}
inline int feed_write(int, const char *, int n, void *, double) { return n; }
inline int feed_poll(int, double, int, void *) { return 1; }
inline const char *feed_errstr(int, void *) { return nullptr; }
inline void feed_close(int fd, void *) { close(fd); }

inline const transport_ops feed_ops = {feed_read, feed_write, feed_poll,
                                       feed_peek, feed_errstr, feed_close};

// A socket pair whose first end reads from F.  The caller closes sv[1].
inline void feed_socket(feed *f, int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  fd_register_transport(sv[0], &feed_ops, f);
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
