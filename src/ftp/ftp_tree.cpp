// The listing-driven FTP traversal: wildcards, recursion into
// subdirectories, time-stamping against the listing, recreated symbolic
// links and permissions.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "core/options.h"
#include "ftp/ftp.h"
#include "log/log.h"
#include "log/quote.h"
#include "rules/rules.h"
#include "transfer/loop_services.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/nofollow.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/utils.h"

namespace {

bool quota_exceeded() { return opt.quota && total_downloaded_bytes > opt.quota; }

// What stands at TARGET itself, never following a link anywhere on the way.
// False when the path cannot be reached that way.
bool lstat_nofollow(const local_name &target, struct stat *st) {
  std::string leaf;
  unique_fd dir = open_parent_nofollow(target.path, target.root.c_str(), false, &leaf);
  return dir && fstatat(dir.get(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The local link TARGET already points at LINKTO.
bool have_symlink(const local_name &target, const std::string &linkto) {
  std::string leaf;
  unique_fd dir = open_parent_nofollow(target.path, target.root.c_str(), false, &leaf);
  if (!dir) return false;
  struct stat st;
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
    return false;
  std::string buf(linkto.size() + 1, '\0');
  ssize_t n = readlinkat(dir.get(), leaf.c_str(), buf.data(), buf.size());
  return n >= 0 && static_cast<size_t>(n) == linkto.size() &&
         buf.compare(0, linkto.size(), linkto) == 0;
}

// Replace whatever is at TARGET by a link to LINKTO; false with errno set.
bool make_symlink(const local_name &target, const std::string &linkto) {
  std::string leaf;
  unique_fd dir = open_parent_nofollow(target.path, target.root.c_str(), true, &leaf);
  if (!dir) return false;
  unlinkat(dir.get(), leaf.c_str(), 0);
  return symlinkat(linkto.c_str(), dir.get(), leaf.c_str()) == 0;
}

// chmod or touch of a file the traversal wrote.  TARGET is reached without
// following links; a -O file is the user's and is taken as named.
bool chmod_local(const std::string &actual, const local_name &target, mode_t mode) {
  if (actual != target.path) return chmod(actual.c_str(), mode) == 0;
  std::string leaf;
  unique_fd dir = open_parent_nofollow(target.path, target.root.c_str(), false, &leaf);
  if (!dir) return false;
  struct stat st;
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  return fchmodat(dir.get(), leaf.c_str(), mode, 0) == 0;
}

bool touch_local(const std::string &actual, const local_name &target, time_t when) {
  if (actual != target.path) return touch(actual.c_str(), when);
  std::string leaf;
  unique_fd dir = open_parent_nofollow(target.path, target.root.c_str(), false, &leaf);
  if (!dir) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return utimensat(dir.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void reject(const fileinfo &f) { logprintf(log_verbose, _("Rejecting %s.\n"), quote(f.name).c_str()); }

}  // namespace

bool has_insecure_name_p(std::string_view name) {
  return (!name.empty() && name[0] == '/') || name.find("../") != std::string_view::npos;
}

bool has_unusable_name_p(std::string_view name) {
  return name.empty() || name == "." || name == ".." ||
         name.find_first_of(std::string_view("/\r\n\0", 4)) != std::string_view::npos;
}

unsigned listing_file_mode(int perms) { return static_cast<unsigned>(perms) & 0777u; }

void remove_invalid_entries(fileinfo_list &entries) {
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) last[entries[i].name] = i;
  std::vector<bool> drop(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const fileinfo &f = entries[i];
    drop[i] = has_insecure_name_p(f.name) || has_unusable_name_p(f.name) || last[f.name] != i;
    if (drop[i]) reject(f);
  }
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!drop[i]) {
      if (out != i) entries[out] = std::move(entries[i]);
      ++out;
    }
  entries.resize(out);
}

namespace {

// -N against the listing: false when the local copy is at least as new and
// of the same size.
bool remote_newer(const ftp_connection &con, const fileinfo &f, const local_name &target) {
  struct stat st;
  if (stat(target.path.c_str(), &st) != 0) return true;
  // Listings of other systems give sizes in blocks or records.
  bool comparable = con.server_type == server_unix || con.server_type == server_winnt;
  bool eq_size = !comparable || static_cast<wgint>(st.st_size) == f.size;
  if (f.tstamp <= st.st_mtime && eq_size) {
    logprintf(log_verbose, _("Remote file no newer than local file %s -- not retrieving.\n"),
              quote(target.path).c_str());
    return false;
  }
  if (eq_size)
    logprintf(log_verbose, _("Remote file is newer than local file %s -- retrieving.\n\n"),
              quote(target.path).c_str());
  else
    logprintf(log_verbose, _("The sizes do not match (local %s) -- retrieving.\n\n"),
              number_to_static_string(static_cast<wgint>(st.st_size)).c_str());
  return true;
}

// A listed link recreated locally; false when the right one is there.
bool recreate_symlink(const fileinfo &f, const local_name &target) {
  if (!f.linkto) {
    logputs(log_notquiet, _("Invalid name of the symlink, skipping.\n"));
    return true;
  }
  if (have_symlink(target, *f.linkto)) {
    logprintf(log_verbose, _("Already have correct symlink %s -> %s\n\n"),
              quote_n(0, target.path).c_str(), quote_n(1, *f.linkto).c_str());
    return false;
  }
  logprintf(log_verbose, _("Creating symlink %s -> %s\n"), quote_n(0, target.path).c_str(),
            quote_n(1, *f.linkto).c_str());
  if (!make_symlink(target, *f.linkto)) logprintf(log_notquiet, "symlink: %s\n", strerror(errno));
  logputs(log_verbose, "\n");
  return true;
}

// The listing's permissions and time on the file just written.
void apply_listing_attributes(const fileinfo &f, const local_name &target, bool dlthis,
                              bool local_link) {
  std::optional<std::string> actual;
  set_local_file(&actual, target.path);
  if (!actual) return;
  if (dlthis && f.type == ft_plainfile && opt.preservepermissions) {
    if (!f.perms)
      DEBUGP(("Unrecognized permissions for %s.\n", actual->c_str()));
    else if (!chmod_local(*actual, target, listing_file_mode(f.perms)))
      DEBUGP(("chmod %s: %s\n", actual->c_str(), strerror(errno)));
  }
  struct stat st;
  if (opt.useservertimestamps && !local_link && f.tstamp != -1 && dlthis &&
      lstat_nofollow(target, &st)) {
    if (!touch_local(*actual, target, f.tstamp))
      DEBUGP(("touch %s: %s\n", actual->c_str(), strerror(errno)));
  } else if (f.tstamp == -1) {
    logprintf(log_notquiet, _("%s: corrupt time-stamp.\n"), actual->c_str());
  }
}

// One entry of a listing: fetched, skipped or recreated as a link.
uerr_t ftp_retrieve_entry(url *u, const fileinfo &f, ftp_connection *con) {
  // A link recreated here replaces whatever holds its name, a link to a
  // directory included, rather than going beside it as "name.1".
  const bool local_link = f.type == ft_symlink && !opt.retrsymlinks;
  const local_name target = url_file_name(u, nullptr, local_link);
  con->target = target;
  uerr_t err = RES_OK;
  bool dlthis = !(con->timestamping && f.type == ft_plainfile) || remote_newer(*con, f, target);
  switch (f.type) {
  case ft_plainfile:
    if (dlthis) err = ftp_loop_internal(u, &f, con, nullptr);
    break;
  case ft_directory:
    if (!opt.recursive) logprintf(log_notquiet, _("Skipping directory %s.\n"), quote(f.name).c_str());
    break;
  case ft_symlink:
    if (opt.retrsymlinks) {
      if (dlthis) err = ftp_loop_internal(u, &f, con, nullptr);
    } else {
      dlthis = recreate_symlink(f, target);
    }
    break;
  case ft_unknown:
    logprintf(log_notquiet, _("%s: unknown/unsupported file type.\n"), quote(f.name).c_str());
    break;
  }
  // Each failed file is part of the run's outcome, not only the last.
  if (err != RES_OK) inform_exit_status(err);
  apply_listing_attributes(f, target, dlthis, local_link);
  return err;
}

// The results after which no further file of the listing is tried.
bool stops_the_listing(uerr_t err) {
  return err == RES_QUOTA_EXCEEDED || err == RES_HOST_FAILED || err == RES_FILE_WRITE_FAILED ||
         err == RES_WARC_ERROR || err == RES_WARC_TMP_OPEN_FAILED ||
         err == RES_WARC_TMP_WRITE_FAILED;
}

}  // namespace

uerr_t ftp_retrieve_list(url *u, fileinfo_list &entries, ftp_connection *con) {
  ++con->tree_depth;
  if (opt.reclevel != -1 && con->tree_depth > opt.reclevel) {
    DEBUGP(("Recursion depth %d exceeded max. depth %d.\n", con->tree_depth, opt.reclevel));
    --con->tree_depth;
    return RES_DEPTH_EXCEEDED;
  }
  con->status &= ~st_standalone;
  if (con->status & st_cwd_done)
    con->cmd &= ~DO_CWD;
  else
    con->cmd |= DO_CWD;
  con->cmd |= DO_RETR | keep_connection;
  if (!con->csock.is_open())
    con->cmd |= DO_LOGIN;
  else
    con->cmd &= ~DO_LOGIN;

  uerr_t err = RES_OK;
  for (const fileinfo &f : entries) {
    if (quota_exceeded()) {
      --con->tree_depth;
      return RES_QUOTA_EXCEEDED;
    }
    std::optional<local_name> old_target = con->target;
    std::string old_file = u->file;
    url_set_file(u, f.name);
    err = ftp_retrieve_entry(u, f, con);
    con->target = old_target;
    url_set_file(u, old_file);
    if (stops_the_listing(err)) break;
    con->cmd &= ~(DO_CWD | DO_LOGIN);
  }

  if (opt.recursive) {
    if (opt.reclevel == -1 || con->tree_depth < opt.reclevel)
      err = ftp_retrieve_dirs(u, entries, con);
    else
      DEBUGP(("Will not retrieve dirs since depth is %d (max %d).\n", con->tree_depth,
              opt.reclevel));
  }
  --con->tree_depth;
  return err;
}

uerr_t ftp_retrieve_dirs(url *u, const fileinfo_list &entries, ftp_connection *con) {
  for (const fileinfo &f : entries) {
    if (quota_exceeded()) break;
    if (f.type != ft_directory) continue;
    std::string newdir = u->dir.empty() || u->dir == "/" ? concat_strings(u->dir, f.name)
                                                          : concat_strings(u->dir, "/", f.name);
    DEBUGP(("Composing new CWD relative to the initial directory.\n"));
    DEBUGP(("  odir = '%s'\n  f->name = '%s'\n  newdir = '%s'\n\n", u->dir.c_str(),
            f.name.c_str(), newdir.c_str()));
    if (!accdir(newdir)) {
      logprintf(log_verbose, _("Not descending to %s as it is excluded/not-included.\n"),
                quote(newdir).c_str());
      continue;
    }
    con->status &= ~st_cwd_done;
    std::string odir = u->dir;
    url_set_dir(u, newdir);
    // The walk goes on with the next directory, but a directory that could
    // not be listed leaves the mirror incomplete and the run must say so.
    uerr_t sub = ftp_retrieve_glob(u, con, glob_all);
    if (sub != RES_OK && sub != RES_DEPTH_EXCEEDED && sub != RES_QUOTA_EXCEEDED)
      inform_exit_status(sub);
    url_set_dir(u, odir);
  }
  return quota_exceeded() ? RES_QUOTA_EXCEEDED : RES_OK;
}

uerr_t ftp_retrieve_glob(url *u, ftp_connection *con, int action) {
  con->cmd |= keep_connection;
  fileinfo_list entries;
  uerr_t res = ftp_get_listing(u, con, &entries);
  if (res != RES_OK) return res;

  if (!opt.accept.empty() || !opt.reject.empty()) {
    // Directories are judged by -I/-X when descending.
    std::erase_if(entries, [](const fileinfo &f) {
      if (f.type == ft_directory || acceptable(f.name)) return false;
      reject(f);
      return true;
    });
  }
  remove_invalid_entries(entries);

  if (!u->file.empty()) {
    if (action == glob_pattern) {
      int (*matcher)(const char *, const char *, int) = opt.ignorecase ? fnmatch_nocase : fnmatch;
      fileinfo_list kept;
      for (fileinfo &f : entries) {
        int m = matcher(u->file.c_str(), f.name.c_str(), 0);
        if (m == -1) {
          logprintf(log_notquiet, _("Error matching %s against %s: %s\n"), u->file.c_str(),
                    quotearg_style(escape_quoting_style, f.name).c_str(), strerror(errno));
          return RES_BAD_PATTERN;
        }
        if (m == 0) kept.push_back(std::move(f));
      }
      entries = std::move(kept);
    } else if (action == glob_one) {
      std::erase_if(entries, [&](const fileinfo &f) {
        return opt.ignorecase ? !c_strcaseeq(f.name, u->file) : f.name != u->file;
      });
    }
  }

  if (!entries.empty()) {
    res = ftp_retrieve_list(u, entries, con);
  } else if (action == glob_pattern) {
    logprintf(log_verbose, _("No matches on pattern %s.\n"), quote(u->file).c_str());
  } else if (action == glob_one) {
    // Not in the listing (hidden, or the listing is unreadable): ask anyway.
    con->status |= st_standalone;
    return ftp_loop_internal(u, nullptr, con, nullptr);
  }
  if (quota_exceeded()) return RES_QUOTA_EXCEEDED;
  return res;
}
