// Whole files, file times and links, limits, the terminal, the background,
// allocation failures, stable sorting.
#include "util/utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "core/options.h"

// ---- whole files -------------------------------------------------------------

file_image::~file_image() {
  if (!content) return;
  // The flag picks the release call that matches how the bytes were obtained. The length also
  // sizes the unmapping, so it must still be the mapped length here.
  if (mapped)
    munmap(content, static_cast<size_t>(length));
  else
    free(content);
}

// The name "-" means standard input, which is read but left open. Null comes back with errno set
// when opening or reading fails. The content has no terminating zero added, so users must go by
// length.
std::unique_ptr<file_image> tarva_read_file(const char *name) {
  bool is_stdin = strcmp(name, "-") == 0;
  int fd = is_stdin ? 0 : open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto close_fd = [&] {
    if (!is_stdin) {
      int e = errno;
      close(fd);
      errno = e;
    }
  };
  auto image = std::make_unique<file_image>();

  // A regular file of known, nonzero size is mapped; everything else
  // (pipes, terminals, empty or growing files) is read.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A private writable mapping lets the holder change the bytes in memory without altering the
    // file. If mapping fails, control falls through to the read loop.
    void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      image->content = static_cast<char *>(m);
      image->length = st.st_size;
      image->mapped = true;
      // The mapping stays valid after its descriptor is closed.
      close_fd();
      return image;
    }
  }

  size_t size = 512, len = 0;
  char *buf = static_cast<char *>(xmalloc(size));
  for (;;) {
    // Growing once the buffer is more than half full keeps room for every read: 300 bytes in 512
    // make it 1024. A full buffer would ask for zero bytes, and the answer would look like end of
    // file.
    if (len > size / 2) {
      size *= 2;
      buf = static_cast<char *>(xrealloc(buf, size));
    }
    ssize_t n = read(fd, buf + len, size - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      free(buf);
      close_fd();
      errno = e;
      return nullptr;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  close_fd();
  // Empty input skips the trim and keeps its first block, so the content is non-null with length
  // 0.
  if (len > 0 && len < size) buf = static_cast<char *>(xrealloc(buf, len));
  image->content = buf;
  image->length = static_cast<wgint>(len);
  image->mapped = false;
  return image;
}

// ---- files -------------------------------------------------------------------

bool touch(const char *name, time_t when) {
  // The first entry is the access time, set to now; the second is the modification time, in whole
  // seconds.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, name, times, 0) == 0;
}

int remove_link(const char *name) {
  struct stat st;
  // lstat looks at the link itself, not its target. A missing name or any other kind of file
  // counts as nothing to do and gives 0.
  if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  return unlink(name) < 0 ? -1 : 0;
}

long get_max_length(const char *path, int length, int which) {
  // Only the first length characters of path count. A null path or a length of zero or less gives
  // the empty string, which is queried as the current directory.
  std::string p(path ? path : "", 0, length > 0 ? static_cast<size_t>(length) : 0);
  if (path && length > 0 && static_cast<size_t>(length) > strlen(path)) p = path;
  for (;;) {
    // pathconf also returns -1 when there is no limit, and then leaves errno alone. Clearing it
    // first tells that case from an error: both return 0, but only the error is printed.
    errno = 0;
    long ret = pathconf(p.empty() ? "." : p.c_str(), which);
    if (ret >= 0) return ret;
    // A missing component, or a file where a directory would be: the
    // path does not exist yet, so ask about the nearest existing ancestor.
    if (errno != ENOENT && errno != ENOTDIR) {
      if (errno) perror("pathconf");
      return 0;
    }
    // The path does not exist (yet): ask about its parent instead.
    if (p.empty() || p == "/") {
      perror("pathconf");
      return 0;
    }
    // Each round drops one component, so the loop ends: "a/b/c" goes to "a/b", "a" and then the
    // current directory, while "/x" goes to "/".
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
      p.clear();
    else if (slash == 0)
      p = "/";
    else
      p.resize(slash);
  }
}

// ---- processes and the terminal ---------------------------------------------

int determine_screen_width() {
  if (opt.logfile) return 0;
  struct winsize wsz;
  if (ioctl(fileno(stderr), TIOCGWINSZ, &wsz) < 0) return 0;
  return wsz.ws_col;
}

// ---- memory ------------------------------------------------------------------

void memfatal(const char *context, long size) {
  // Formatted on the stack: the heap is what ran out.
  char text[512];
  // A size of -3 marks a request whose size is unknown, as from new_failed.
  if (size == -3)
    snprintf(text, sizeof text, _("%s: %s: Failed to allocate enough memory; memory exhausted.\n"), exec_name,
             context);
  else
    snprintf(text, sizeof text, _("%s: %s: Failed to allocate %ld bytes; memory exhausted.\n"), exec_name, context,
             size);
  report_fatal(text);
  exit(1);
}

namespace {
// operator new calls its handler again and again until memory is found, so the handler must not
// simply return; memfatal exits.
void new_failed() { memfatal("new", -3); }
} // namespace

void memfatal_install_new_handler() { std::set_new_handler(new_failed); }

void *xmalloc(size_t size) {
  // malloc(0) may return null, which would be taken for exhausted memory, so at least one byte is
  // requested.
  void *p = malloc(size ? size : 1);
  if (!p) memfatal("malloc", static_cast<long>(size));
  return p;
}

void *xcalloc(size_t n, size_t size) {
  void *p = calloc(n ? n : 1, size ? size : 1);
  if (!p) memfatal("calloc", static_cast<long>(n * size));
  return p;
}

void *xrealloc(void *ptr, size_t size) {
  // Size 0 is raised to 1 because realloc could otherwise free the block and return null. The old
  // pointer must not be used after the call.
  void *p = realloc(ptr, size ? size : 1);
  if (!p) memfatal("realloc", static_cast<long>(size));
  return p;
}

char *xstrdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(xmalloc(n));
  memcpy(p, s, n);
  return p;
}

// ---- sorting -----------------------------------------------------------------

namespace {
// Sorts each half in place, then merges the two through tmp and copies the result back to base.
// Both recursive calls can share tmp because neither leaves anything needed in it; it must hold
// count elements.
void merge_sort(char *base, char *tmp, size_t count, size_t size, int (*cmp)(const void *, const void *)) {
  if (count < 2) return;
  size_t left = count / 2, right = count - left;
  char *mid = base + left * size;
  merge_sort(base, tmp, left, size, cmp);
  merge_sort(mid, tmp, right, size, cmp);
  // Merge into tmp; ties take the left element first, keeping the order.
  char *a = base, *a_end = mid, *b = mid, *b_end = base + count * size, *out = tmp;
  while (a < a_end && b < b_end) {
    if (cmp(b, a) < 0) {
      memcpy(out, b, size);
      b += size;
    } else {
      memcpy(out, a, size);
      a += size;
    }
    out += size;
  }
  // One side has run out by now, so at most one of these two copies moves anything.
  memcpy(out, a, static_cast<size_t>(a_end - a));
  out += a_end - a;
  memcpy(out, b, static_cast<size_t>(b_end - b));
  memcpy(base, tmp, count * size);
}
} // namespace

// Elements are moved as raw bytes, so they must be of a type that memcpy may copy. The caller sees
// no allocation failure, since xmalloc ends the program instead.
void stable_sort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *)) {
  if (count < 2 || size == 0) return;
  char *tmp = static_cast<char *>(xmalloc(count * size));
  merge_sort(static_cast<char *>(base), tmp, count, size, compare);
  free(tmp);
}

void internal_error(const char *what) {
  fprintf(stderr, "%s: internal error: %s\n", exec_name, what);
  // Unlike the exit in memfatal, abort skips the atexit handlers and raises SIGABRT.
  abort();
}
