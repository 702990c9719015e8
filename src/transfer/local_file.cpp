// Opening a download's local file without following planted links.
#include "transfer/local_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/nofollow.h"

namespace {

// Looks at the entry itself, so a symbolic link is found even when its target is gone. False
// covers every lookup failure, not just a missing name.
bool entry_at(int dirfd, const std::string &name, struct stat *st) {
  return fstatat(dirfd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The message of a failed open: a link in the way is named as such.
void report_open_failure(const std::string &path, const std::string &failed, int err) {
  if (err == ELOOP)
    logprintf(log_notquiet, _("%s: refusing to write through the symbolic link %s.\n"),
              path.c_str(), quote(failed).c_str());
  else
    logprintf(log_notquiet, "%s: %s\n", failed.empty() ? path.c_str() : failed.c_str(),
              strerror(err));
}

// --unlink: the old entry goes before a new file is made, so that a file
// shared by hard links elsewhere keeps its old content there.
bool unlink_old(int dirfd, const std::string &leaf, const std::string &path) {
  struct stat st;
  // Having nothing to remove counts as success. Without flags unlinkat refuses a directory, which
  // then ends in the failure below.
  if (!opt.unlink || !entry_at(dirfd, leaf, &st) || unlinkat(dirfd, leaf.c_str(), 0) == 0)
    return true;
  int err = errno;
  logprintf(log_notquiet, "%s: %s\n", path.c_str(), strerror(err));
  errno = err;
  return false;
}

} // namespace

void rotate_backups_at(int dirfd, const std::string &name) {
  struct stat st;
  // A link, directory or device under this name stops the rotation; a missing name does not.
  if (entry_at(dirfd, name, &st) && !S_ISREG(st.st_mode)) return;
  // Highest number first, so no backup is overwritten before it has moved: with 3, .2 becomes .3,
  // .1 becomes .2, then the file becomes .1. The old .3 is replaced, and a rename that fails over
  // a gap is ignored.
  for (int i = opt.backups; i > 1; i--) {
    std::string from = name + "." + std::to_string(i - 1);
    std::string to = name + "." + std::to_string(i);
    renameat(dirfd, from.c_str(), dirfd, to.c_str());
  }
  std::string to = name + ".1";
  renameat(dirfd, name.c_str(), dirfd, to.c_str());
}

uerr_t local_file_open(const std::string &path, const std::string &root, local_open how,
                       FILE **fp) {
  *fp = nullptr;
  std::string leaf, failed;
  unique_fd dir = open_parent_nofollow(path, root.empty() ? nullptr : root.c_str(), true, &leaf,
                                       &failed);
  if (dir) {
    // Rotation has to come before the open, since "wb" would truncate the content meant for the
    // backup.
    if (opt.backups) rotate_backups_at(dir.get(), leaf);
    if (how == local_open::overwrite && !unlink_old(dir.get(), leaf, path))
      return RES_UNLINK_FAILED;
    const char *mode = how == local_open::append      ? "ab"
                       : how == local_open::overwrite ? "wb"
                                                      : "xb";
    *fp = fopen_at_nofollow(dir.get(), leaf, mode);
    if (*fp) return RES_OK;
    failed = path;
    if (how == local_open::exclusive && errno == EEXIST) {
      logprintf(log_notquiet, _("%s has sprung into existence.\n"), path.c_str());
      // Logging may have changed errno, so it is set again for the caller.
      errno = EEXIST;
      return RES_FILE_EXISTS;
    }
  }
  // Reached when the parent directory could not be opened or when the leaf itself could not; errno
  // is kept across the message.
  int err = errno;
  report_open_failure(path, failed, err);
  errno = err;
  return RES_FILE_OPEN_FAILED;
}
