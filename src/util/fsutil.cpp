// File-system helpers of local naming.
#include "util/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


// Answers questions about local paths, picks unused names, and creates files and the directories
// leading to them. unique_create joins two steps: unique_name finds a name that looks free, then
// fopen_excl claims it, and the pair repeats when the name was taken in between. mkalldirs cuts a
// path at its last slash and leaves the creation to make_directory.
bool file_exists_p(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// lstat looks at the link itself, so a link to a directory counts as a non-directory; false also
// covers a missing path.
bool file_non_directory_p(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

wgint file_size(const char *path) {
  FILE *fp = fopen(path, "rb");
  if (!fp) return -1;
  wgint size = -1;
  if (fseeko(fp, 0, SEEK_END) == 0) size = ftello(fp);
  fclose(fp);
  return size;
}

namespace {
bool entry_exists(const std::string &name) {
  // A dangling symbolic link still occupies the name.
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// With log.1 and log.3 present the result is log.2: counting starts at 1 and stops at the first
// gap.
std::string unique_name_1(const std::string &prefix) {
  for (unsigned long n = 1;; ++n) {
    std::string candidate = prefix + "." + std::to_string(n);
    if (!entry_exists(candidate)) return candidate;
  }
}
} // namespace

std::string unique_name(std::string_view file, bool /*allow_passthrough*/) {
  std::string name(file);
  if (!entry_exists(name)) return name;
  return unique_name_1(name);
}

FILE *fopen_excl(const char *name, bool binary) {
  // O_EXCL makes the existence test and the creation one step, so two processes cannot both claim
  // the same name.
  int fd = open(name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, binary ? "wb" : "w");
  if (!fp) {
    // close may change errno, which unique_create reads after a null return.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return fp;
}

FILE *unique_create(const char *name, bool binary, std::optional<std::string> *opened_name) {
  std::string uname = unique_name(name, false);
  FILE *fp;
  // Only EEXIST calls for another name; an error such as a missing directory would come back for
  // each candidate.
  while (!(fp = fopen_excl(uname.c_str(), binary)) && errno == EEXIST)
    uname = unique_name(name, false);
  if (opened_name) {
    if (fp)
      *opened_name = uname;
    else
      opened_name->reset();
  }
  return fp;
}

// For a/b/c the prefixes a, a/b and a/b/c are tried in turn, parents first. ret is overwritten at
// each step, so the result is that of the last component.
int make_directory(const char *dir) {
  std::string d(dir);
  int ret = 0;
  size_t i = 0;
  // A leading "/" belongs to the first component.
  while (i < d.size() && d[i] == '/') ++i;
  while (i <= d.size()) {
    size_t e = d.find('/', i);
    if (e == std::string::npos) e = d.size();
    if (e > i) {
      std::string prefix = d.substr(0, e);
      struct stat st;
      if (stat(prefix.c_str(), &st) != 0)
        ret = mkdir(prefix.c_str(), 0777);
      else
        ret = 0;
    }
    i = e + 1;
  }
  return ret;
}

int mkalldirs(const char *path, std::string *failed_dir, std::string *removed) {
  const char *slash = strrchr(path, '/');
  if (!slash) return 0;
  std::string dir(path, slash - path);
  // A path such as /file leaves dir empty: its directory is the root, with nothing to create.
  if (dir.empty()) return 0;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    // Something that is not a directory stands where one must be created.
    if (removed) *removed = dir;
    if (unlink(dir.c_str()) != 0) {
      if (failed_dir) *failed_dir = dir;
      return -1;
    }
  }
  int res = make_directory(dir.c_str());
  if (res < 0 && failed_dir) *failed_dir = dir;
  return res;
}

// Looked up once for the process (the first caller does it, later ones
// wait) and only read after.
std::optional<std::string> home_dir() {
  static const std::optional<std::string> home_cache = []() -> std::optional<std::string> {
    const char *home = getenv("HOME");
    // An empty HOME is no home: it would make "/.tarvarc" the user file.
    if (home && *home) return home;
    struct passwd *pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return std::nullopt;
  }();
  return home_cache;
}


// a/b/c with d gives a/b/d; a base without a slash gives just d.
std::string file_merge(std::string_view base, std::string_view file) {
  size_t slash = base.rfind('/');
  if (slash == std::string_view::npos) return std::string(file);
  std::string out(base.substr(0, slash + 1));
  out += file;
  return out;
}
