// Opening files below a trusted directory without following symbolic links.
#include "util/nofollow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fsutil.h"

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

// The directory the walk starts from: the trusted prefix of PATH (made
// first when MAKE_DIRS asks and it is missing), "/" or ".".  *POS is set
// to where the rest of PATH begins.
unique_fd open_start(const std::string &path, const char *trusted, bool make_dirs, size_t *pos) {
  *pos = trusted_length(path, trusted);
  if (*pos != std::string::npos) {
    // The user's own directory, links and all.
    std::string t = path.substr(0, *pos);
    unique_fd fd(open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT && make_dirs) {
      make_directory(t.c_str());
      fd.reset(open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return fd;
  }
  *pos = 0;
  return unique_fd(open(!path.empty() && path[0] == '/' ? "/" : ".",
                        O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The next directory COMP below DIRFD, made when MAKE_DIRS asks (a plain
// file in its way is removed first); none with errno set, ELOOP when a
// symbolic link stands there.
unique_fd open_component(int dirfd, const std::string &comp, bool make_dirs) {
  if (comp == "..") {
    // Local names never hold "..": one that does came from elsewhere.
    errno = EACCES;
    return unique_fd();
  }
  unique_fd next(open_dir_at(dirfd, comp.c_str()));
  if (!next && make_dirs) {
    struct stat st;
    int err = errno;
    if (err == ENOTDIR && fstatat(dirfd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && unlinkat(dirfd, comp.c_str(), 0) == 0)
      err = ENOENT;  // a plain file stood where a directory belongs
    if (err == ENOENT && (mkdirat(dirfd, comp.c_str(), 0777) == 0 || errno == EEXIST))
      next.reset(open_dir_at(dirfd, comp.c_str()));
    else
      errno = err;
  }
  if (!next) {
    int err = errno;
    // O_NOFOLLOW|O_DIRECTORY on a link fails with ENOTDIR on some
    // kernels; say what is really there.
    struct stat st;
    if (fstatat(dirfd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;
    errno = err;
  }
  return next;
}

}  // namespace

unique_fd open_parent_nofollow(const std::string &path, const char *trusted, bool make_dirs,
                               std::string *leaf, std::string *failed) {
  size_t pos;
  unique_fd dirfd = open_start(path, trusted, make_dirs, &pos);
  if (!dirfd) {
    if (failed) *failed = path.substr(0, pos == std::string::npos ? 0 : pos);
    return dirfd;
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
    unique_fd next = open_component(dirfd.get(), comp, make_dirs);
    if (!next) {
      if (failed) *failed = path.substr(0, e);
      return next;
    }
    dirfd = std::move(next);
  }
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  if (name.empty() || name == "." || name == "..") {
    if (failed) *failed = path;
    errno = EISDIR;
    return unique_fd();
  }
  if (leaf) *leaf = std::move(name);
  return dirfd;
}

unique_fd open_nofollow(const std::string &path, const char *trusted, int flags, mode_t mode,
                        bool make_dirs, std::string *failed) {
  std::string leaf;
  unique_fd dirfd = open_parent_nofollow(path, trusted, make_dirs, &leaf, failed);
  if (!dirfd) return dirfd;
  unique_fd fd(openat(dirfd.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd && failed) *failed = path;
  return fd;
}

FILE *fopen_at_nofollow(int dirfd, const std::string &leaf, const char *mode) {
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
  unique_fd fd(openat(dirfd, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return nullptr;
  FILE *fp = fdopen(fd.get(), fmode);
  if (fp) fd.release();  // the stream owns it now
  return fp;
}

FILE *fopen_nofollow(const std::string &path, const char *trusted, const char *mode,
                     bool make_dirs, std::string *failed) {
  std::string leaf;
  unique_fd dirfd = open_parent_nofollow(path, trusted, make_dirs, &leaf, failed);
  if (!dirfd) return nullptr;
  FILE *fp = fopen_at_nofollow(dirfd.get(), leaf, mode);
  if (!fp && failed) *failed = path;
  return fp;
}

int remove_link_nofollow(const std::string &path, const char *trusted) {
  std::string leaf;
  unique_fd dirfd = open_parent_nofollow(path, trusted, false, &leaf);
  if (!dirfd) return 0;
  struct stat st;
  if (fstatat(dirfd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return unlinkat(dirfd.get(), leaf.c_str(), 0);
  return 0;
}
