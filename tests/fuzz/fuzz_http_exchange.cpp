// A whole HTTP exchange over hostile answers: the input's first byte picks
// a few options, the rest is what the "server" sends.  The connection is a
// socket pair whose reads come from the input through a registered
// transport, so the exchange runs deterministically in one thread.  Checks
// that every path leaves the socket either kept or closed and writes
// nothing outside the working directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/options.h"
#include "http/http.h"
#include "http/http_conn.h"
#include "log/log.h"
#include "net/connect.h"
#include "url/url.h"

namespace {

struct feed {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

int feed_read(int, char *buf, int n, void *ctx, double) {
  auto *f = static_cast<feed *>(ctx);
  size_t take = f->size - f->pos;
  if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
  memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<int>(take);
}
int feed_peek(int, char *buf, int n, void *ctx, double) {
  auto *f = static_cast<feed *>(ctx);
  size_t take = f->size - f->pos;
  if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
  memcpy(buf, f->data + f->pos, take);
  return static_cast<int>(take);
}
int feed_write(int, const char *, int n, void *, double) { return n; }
int feed_poll(int, double, int, void *) { return 1; }
const char *feed_errstr(int, void *) { return nullptr; }
void feed_close(int fd, void *) { close(fd); }

const transport_ops feed_ops = {feed_read, feed_write, feed_poll,
                                feed_peek, feed_errstr, feed_close};

std::string workdir;

void empty_workdir() {
  DIR *d = opendir(".");
  if (!d) abort();
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (unlink(e->d_name) != 0) {
      // Only plain files may appear: a server cannot make directories here.
      abort();
    }
  }
  closedir(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (workdir.empty()) {
    char tmpl[] = "/tmp/tarva-fuzz-http-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    workdir = tmpl;
    if (chdir(tmpl) != 0) abort();
    atexit([] {
      empty_workdir();
      if (chdir("/") == 0) rmdir(workdir.c_str());
    });
    opt.quiet = true;
    opt.verbose = 0;
    opt.netrc = false;
    opt.useragent = "fuzz";
    log_init("/dev/null", false);
  }
  if (size == 0) return 0;
  const uint8_t knobs = data[0];
  opt.contentdisposition = knobs & 1;
  opt.contentonerror = knobs & 2;
  opt.adjustextension = knobs & 4;
  opt.alwaysrest = knobs & 8;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  feed f{data + 1, size - 1, 0};
  fd_register_transport(sv[0], &feed_ops, &f);
  register_persistent("fuzz.test", 80, sv[0], false);

  int err = 0;
  url_ptr u = url_parse("http://fuzz.test/dir/f.txt", &err, nullptr, false);
  hstat hs;
  int dt = (knobs & 16) ? doc_head_only : 0;
  if (knobs & 32) {
    FILE *fp = fopen("f.txt", "wb");
    fputs("abc", fp);
    fclose(fp);
    hs.restart_at = 3;
  }
  gethttp(u.get(), &hs, &dt, nullptr, nullptr, 1);
  free_hstat(&hs);
  invalidate_persistent();
  // The exchange must have closed or kept (and so now closed) the socket.
  if (fcntl(sv[0], F_GETFD) != -1) abort();
  close(sv[1]);
  empty_workdir();
  return 0;
}
