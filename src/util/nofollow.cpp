// Opening files below a trusted directory without following symbolic links.
#include "util/nofollow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// PATH begins with the directory TRUSTED at a component boundary; the
// length of that prefix (with its trailing slashes) or npos.
size_t trusted_length(const std::string &path, const char *trusted) {
  if (!trusted || !*trusted) return std::string::npos;
  std::string t(trusted);
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  if (path.compare(0, t.size(), t) != 0) return std::string::npos;
  size_t n = t.size();
  if (t == "/") return n;
  if (n < path.size() && path[n] != '/') return std::string::npos;
  while (n < path.size() && path[n] == '/') ++n;
  return n;
}

int open_dir_at(int dirfd, const char *name) {
  return openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int open_parent_nofollow(const std::string &path, const char *trusted, bool make_dirs,
                         std::string *leaf, std::string *failed) {
  size_t pos = trusted_length(path, trusted);
  int dirfd;
  if (pos != std::string::npos) {
    // The user's own directory, links and all.
    std::string t = path.substr(0, pos);
    dirfd = open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else if (!path.empty() && path[0] == '/') {
    pos = 0;
    dirfd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    pos = 0;
    dirfd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirfd < 0) {
    if (failed) *failed = path.substr(0, pos);
    return -1;
  }
  size_t last = path.rfind('/');
  size_t end = last == std::string::npos || last < pos ? pos : last;
  while (pos < end) {
    while (pos < end && path[pos] == '/') ++pos;
    if (pos >= end) break;
    size_t e = path.find('/', pos);
    if (e == std::string::npos || e > end) e = end;
    std::string comp = path.substr(pos, e - pos);
    pos = e;
    if (comp == ".") continue;
    int next = -1;
    if (comp != "..") {
      next = open_dir_at(dirfd, comp.c_str());
      if (next < 0 && make_dirs) {
        struct stat st;
        int err = errno;
        if (err == ENOTDIR && fstatat(dirfd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && unlinkat(dirfd, comp.c_str(), 0) == 0)
          err = ENOENT;  // a plain file stood where a directory belongs
        if (err == ENOENT && (mkdirat(dirfd, comp.c_str(), 0777) == 0 || errno == EEXIST))
          next = open_dir_at(dirfd, comp.c_str());
        else
          errno = err;
      }
    } else {
      // Local names never hold "..": one that does came from elsewhere.
      errno = EACCES;
    }
    if (next < 0) {
      int err = errno;
      // O_NOFOLLOW|O_DIRECTORY on a link fails with ENOTDIR on some
      // kernels; say what is really there.
      struct stat st;
      if (comp != ".." && fstatat(dirfd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        err = ELOOP;
      close(dirfd);
      if (failed) *failed = path.substr(0, e);
      errno = err;
      return -1;
    }
    close(dirfd);
    dirfd = next;
  }
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  if (name.empty() || name == "." || name == "..") {
    close(dirfd);
    if (failed) *failed = path;
    errno = EISDIR;
    return -1;
  }
  if (leaf) *leaf = std::move(name);
  return dirfd;
}

int open_nofollow(const std::string &path, const char *trusted, int flags, mode_t mode,
                  bool make_dirs, std::string *failed) {
  std::string leaf;
  int dirfd = open_parent_nofollow(path, trusted, make_dirs, &leaf, failed);
  if (dirfd < 0) return -1;
  int fd = openat(dirfd, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  close(dirfd);
  if (fd < 0 && failed) *failed = path;
  errno = err;
  return fd;
}

FILE *fopen_nofollow(const std::string &path, const char *trusted, const char *mode,
                     bool make_dirs, std::string *failed) {
  int flags;
  const char *fmode;
  if (strcmp(mode, "ab") == 0) {
    flags = O_WRONLY | O_CREAT | O_APPEND;
    fmode = "ab";
  } else if (strcmp(mode, "xb") == 0) {
    flags = O_WRONLY | O_CREAT | O_EXCL;
    fmode = "wb";
  } else {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
    fmode = "wb";
  }
  int fd = open_nofollow(path, trusted, flags, 0666, make_dirs, failed);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, fmode);
  if (!fp) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return fp;
}

int remove_link_nofollow(const std::string &path, const char *trusted) {
  std::string leaf;
  int dirfd = open_parent_nofollow(path, trusted, false, &leaf);
  if (dirfd < 0) return 0;
  struct stat st;
  int res = 0;
  if (fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    res = unlinkat(dirfd, leaf.c_str(), 0);
  int err = errno;
  close(dirfd);
  errno = err;
  return res;
}
