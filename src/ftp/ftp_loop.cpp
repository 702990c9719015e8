// The FTP retry loop around one transaction, the listing fetch, and
// `ftp_loop`, the entry point for ftp URLs.
#include "ftp/ftp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "log/rate.h"
#include "net/connect.h"
#include "registry/registry.h"
#include "rules/rules.h"
#include "transfer/loop_services.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/nofollow.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"
#include "warc/warc.h"

namespace {

// Drives each ftp URL from the first try to the final result. `ftp_loop` sets up a connection
// record and sends a directory to the index page, a pattern or recursion to the listing traversal,
// and a plain file to `ftp_loop_internal`, which also fetches the listings. That loop repeats
// `ftp_try` until `classify` calls the result a success or fatal, or the tries run out. The steps
// talk through the record's `cmd` and `status` bits: `cmd` says what the next transaction does,
// `status` what is still true of the connection, so a change to either reaches later tries and
// files.
struct stream_closer {
  void operator()(FILE *f) const { fclose(f); }
};

// What the tries of one ftp_loop_internal call share.
struct ftp_tries {
  url *u;
  const fileinfo *f;
  ftp_connection *con;
  std::string locf;            // the name shown and tested: -O or the target
  int count = 0;
  // `len` is the local length after a try, including what was there before, and `restval` the
  // offset the try began at. If a first try ends at 4000 bytes and the second goes on to 10000,
  // the rate is worked out from 6000.
  wgint len = 0, restval = 0, last_expected_bytes = 0;
  // The transfer's copy for its resource record; every way out without a
  // record drops it.
  std::unique_ptr<FILE, stream_closer> warc_tmp{};
  ip_address warc_ip{};
  bool warc_ip_known = false;
};

// Without -O the target must already be set; `ftp_loop_internal` sees to that before it calls
// this.
std::string shown_name(const ftp_connection &con) {
  return opt.outputdocument ? *opt.outputdocument : con.target->path;
}

// The commands of the next try: log in again when the connection is gone,
// change directory unless the last transaction left it right.
void ftp_plan_try(ftp_connection *con) {
  if (con->status & st_standalone) {
    // The whole command is overwritten, dropping DO_LIST too. This is why `ftp_get_listing` has to
    // clear `st_standalone` first.
    con->cmd = DO_RETR | keep_connection;
    if (!con->csock.is_open()) con->cmd |= DO_LOGIN | DO_CWD;
    return;
  }
  // Here only the login and directory bits change; DO_LIST or DO_RETR stays as the caller chose
  // it.
  if (!con->csock.is_open()) con->cmd |= DO_LOGIN;
  else con->cmd &= ~DO_LOGIN;
  if (con->status & st_cwd_done) con->cmd &= ~DO_CWD;
  else con->cmd |= DO_CWD;
}

// The first rule that fits wins: a listing starts at 0, then an explicit start position (0
// included), then the size of the existing file when continuing, then what earlier tries of this
// call fetched.
wgint ftp_restart_offset(const ftp_tries &t) {
  struct stat st;
  if (t.con->cmd & DO_LIST) return 0;
  if (opt.startpos >= 0) return opt.startpos;
  if (opt.alwaysrest && stat(t.locf.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  if (t.count > 1) return t.len;
  return 0;
}

void print_try(const ftp_tries &t) {
  if (!opt.verbose) return;
  std::string hurl = url_string(t.u, auth_hide_password);
  std::string tms = datetime_str(time(nullptr));
  char tmp[256];
  if (t.count > 1)
    snprintf(tmp, sizeof tmp, _("(try:%2d)"), t.count);
  else
    snprintf(tmp, sizeof tmp, "        ");
  logprintf(log_verbose, "--%s--  %s\n  %s => %s\n", tms.c_str(), hurl.c_str(), tmp,
            quote(t.locf).c_str());
}

// One try: the transaction and what it leaves of the session.
uerr_t ftp_try(ftp_tries &t) {
  ftp_connection *con = t.con;
  // Counted before anything else, so the pause, the restart offset and the messages all see the
  // first try as 1.
  ++t.count;
  sleep_between_retrievals(t.count);
  ftp_plan_try(con);
  // The copy is made once and shared by later tries, and only for file transfers, not for
  // listings.
  if (opt.warcfile && (con->cmd & DO_RETR) && !t.warc_tmp) {
    t.warc_tmp.reset(warc_tempfile());
    if (!t.warc_tmp) return RES_WARC_TMP_OPEN_FAILED;
    // Behind a proxy the peer is the proxy and not the origin server, so no address is recorded.
    if (!con->proxy && con->csock.is_open())
      t.warc_ip_known = socket_ip_address(con->csock.fd(), &t.warc_ip, endpoint_peer);
  }
  t.restval = ftp_restart_offset(t);
  print_try(t);
  // The size listed for a symbolic link is that of the link itself, not of the file behind it, so
  // 0 for unknown is passed instead.
  wgint known = t.f && t.f->type != ft_symlink ? t.f->size : 0;
  uerr_t err = getftp(t.u, known, &t.len, t.restval, con, t.count, &t.last_expected_bytes,
                      t.warc_tmp.get());
  // The working directory belongs to the login session: once the connection is gone, the next try
  // has to send CWD again.
  if (!con->csock.is_open())
    con->status &= ~st_cwd_done;
  else
    con->status |= st_cwd_done;
  return err;
}

enum class try_outcome { fatal, retry, success };

// Sorts a transaction's result for the loop. Success is RES_FINISHED, or an aborted transfer whose
// length matches the listing: 5000 bytes listed and 5000 held locally is a success, 4999 means
// another try.
try_outcome classify(const ftp_tries &t, uerr_t err) {
  switch (err) {
  case RES_SOCKET_FAILED:
  case RES_CONNECT_FAILED:
  case RES_FTP_LOGIN_REFUSED:
  case RES_FTP_PORT_FAILED:
  case RES_FTP_LOCAL_SOCKET_FAILED:
  case RES_FTP_TYPE_FAILED:
  case RES_FTP_READ_FAILED:
  case RES_FTP_SERVER_ERROR:
  case RES_FILE_EXISTS:
  case RES_FTP_BAD_PASV:
  case RES_WRITE_FAILED:
    return try_outcome::retry;
  case RES_FTP_TRANSFER_ABORTED:
    // All the bytes the listing announced came: the file is complete.
    return t.f && t.len == t.f->size ? try_outcome::success : try_outcome::retry;
  case RES_FINISHED:
    return try_outcome::success;
  default:
    // The fatal results, and anything getftp does not produce, which is
    // fatal rather than looped on.
    return try_outcome::fatal;
  }
}

void report_saved(const ftp_tries &t, const std::string &tms, const std::string &rate) {
  if (opt.outputdocument && *opt.outputdocument == "-")
    logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s]\n\n"), tms.c_str(),
              rate.c_str(), "", number_to_static_string(t.len).c_str());
  else
    logprintf(log_verbose, _("%s (%s) - %s saved [%s]\n\n"), tms.c_str(), rate.c_str(),
              quote(t.locf).c_str(), number_to_static_string(t.len).c_str());
  if (!opt.verbose && !opt.quiet) {
    std::string hurl = url_string(t.u, auth_hide_password);
    logprintf(log_nonverbose, "%s URL: %s [%s] -> \"%s\" [%d]\n", tms.c_str(), hurl.c_str(),
              number_to_static_string(t.len).c_str(), t.locf.c_str(), t.count);
  }
}

void count_download(const ftp_tries &t) {
  const ftp_connection *con = t.con;
  // A listing counts as a download only if its file is kept; one that is about to be removed adds
  // neither bytes nor a file.
  if ((con->cmd & DO_LIST) && !(con->cmd & DO_RETR)) {
    if (!opt.removelisting) {
      total_downloaded_bytes += t.len;
      ++numurls;
    }
    return;
  }
  if (con->spider) return;
  total_downloaded_bytes += t.len;
  ++numurls;
  // Files named by a URL-valued input file are left to its reader.
  if (opt.deleteafter && !(opt.input && url_has_scheme(*opt.input))) {
    DEBUGP(("Removing file due to --delete-after in ftp_loop_internal():\n"));
    logprintf(log_verbose, _("Removing %s.\n"), t.locf.c_str());
    if (unlink(t.locf.c_str()) != 0) logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
  }
}

// The steps depend on their order: the peer address needs the open socket, so it is read before a
// standalone connection is closed, and `count_download` comes last because it may delete the file.
uerr_t ftp_loop_success(ftp_tries &t) {
  ftp_connection *con = t.con;
  // The peer is known once a connection was made; the first try of a
  // run may have had none open when the copy was created.
  if (t.warc_tmp && !t.warc_ip_known && !con->proxy && con->csock.is_open())
    t.warc_ip_known = socket_ip_address(con->csock.fd(), &t.warc_ip, endpoint_peer);
  std::string tms = datetime_str(time(nullptr));
  std::string rate = con->spider ? "" : retr_rate(t.len - t.restval, con->dltime);
  if (con->status & st_standalone) con->csock.close();
  if (!con->spider) report_saved(t, tms, rate);
  downloaded_file(download_normal, t.locf);
  if (opt.warcfile && (con->cmd & DO_RETR) && t.warc_tmp) {
    // The record function takes the copy over.
    if (!warc_write_resource_record(std::nullopt, url_string(t.u, auth_hide_credentials),
                                    std::nullopt, std::nullopt,
                                    t.warc_ip_known ? &t.warc_ip : nullptr, std::nullopt,
                                    t.warc_tmp.release(), -1))
      return RES_WARC_ERROR;
  }
  count_download(t);
  return RES_OK;
}

}  // namespace

uerr_t ftp_loop_internal(url *u, const fileinfo *f, ftp_connection *con,
                         std::optional<std::string> *local_file) {
  // A listing entry always gets a name of its own, since one record serves many files and still
  // holds the previous target. Without an entry a preset target is kept, which is how
  // `ftp_get_listing` has its data written to ".listing".
  if (f || !con->target) con->target = url_file_name(u, nullptr);
  ftp_tries t{u, f, con, shown_name(*con)};
  // A listing is fetched even if an old one exists. For a file that is already there the call
  // returns RES_OK without a try, and `*local_file` stays unset.
  if (opt.noclobber && !opt.outputdocument && file_exists_p(con->target->path.c_str()) &&
      !((con->cmd & DO_LIST) && !(con->cmd & DO_RETR))) {
    logprintf(log_verbose, _("File %s already there; not retrieving.\n"),
              quote(con->target->path).c_str());
    return RES_OK;
  }
  remove_link_nofollow(con->target->path, con->target->root.c_str());
  // Drops what earlier calls left in the status, including the working directory and the LIST
  // choice.
  if (con->status & st_standalone) con->status = st_standalone;
  // Saved because `ftp_plan_try` may set the bit for its own use; after a success the caller's
  // choice is put back.
  const bool orig_keep = con->cmd & keep_connection;
  do {
    uerr_t err = ftp_try(t);
    try_outcome outcome = classify(t, err);
    if (outcome == try_outcome::fatal) return err;
    if (outcome == try_outcome::retry) {
      // The name was taken in the meantime, so a new one is chosen, and the name shown must follow
      // it.
      if (err == RES_FILE_EXISTS) {
        con->target = url_file_name(u, nullptr);
        t.locf = shown_name(*con);
      }
      printwhat(t.count, opt.tries);
      // In a do-while loop this jumps to the condition, so the limit on tries still applies; a
      // limit of 0 means no limit.
      continue;
    }
    uerr_t res = ftp_loop_success(t);
    if (res != RES_OK) return res;
    if (orig_keep)
      con->cmd |= keep_connection;
    else
      con->cmd &= ~keep_connection;
    if (local_file) *local_file = t.locf;
    return RES_OK;
  } while (!opt.tries || t.count < opt.tries);
  if (con->status & st_standalone) con->csock.close();
  return RES_TRIES_EXCEEDED;
}

uerr_t ftp_get_listing(url *u, ftp_connection *con, fileinfo_list *entries) {
  entries->clear();
  // The caller's target is set aside and put back whatever the result, so that a later file is not
  // written to the listing's name.
  std::optional<local_name> old_target = con->target;
  // With this bit left on, `ftp_plan_try` would replace the command with DO_RETR. It stays off
  // after the return, so the connection can serve the files of the listing.
  con->status &= ~st_standalone;
  con->cmd |= DO_LIST | keep_connection;
  con->cmd &= ~DO_RETR;
  local_name lf = url_file_name(u, nullptr);
  lf.path = file_merge(lf.path, ".listing");
  DEBUGP(("Using %s as listing tmp file.\n", quote(lf.path).c_str()));
  con->target = lf;
  uerr_t err = ftp_loop_internal(u, nullptr, con, nullptr);
  // Read back before the old target returns, because a retry may have moved to another name and
  // the parser must open the file really written.
  lf = *con->target;
  con->target = old_target;
  if (err == RES_OK) {
    *entries = ftp_parse_ls(lf.path.c_str(), con->server_type);
    if (opt.removelisting) {
      if (unlink(lf.path.c_str()) != 0)
        logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
      else
        logprintf(log_verbose, _("Removed %s.\n"), quote(lf.path).c_str());
    }
  }
  // Otherwise the next file transfer on this record would still ask for a listing. DO_RETR is not
  // put back; a caller that goes on to fetch files sets it itself.
  con->cmd &= ~DO_LIST;
  return err;
}

namespace {

// A directory URL without recursion: its listing, turned into an HTML
// index page unless that is turned off.
uerr_t ftp_index_directory(url *u, ftp_connection *con) {
  fileinfo_list entries;
  uerr_t res = ftp_get_listing(u, con, &entries);
  // When the page is turned off, or in spider mode, the listing fetch alone decides the result.
  if (res != RES_OK || !opt.htmlify || con->spider) return res;
  local_name page = con->target ? *con->target : url_file_name(u, nullptr);
  if (opt.outputdocument) page = {std::string(), *opt.outputdocument};
  // A reference into `page`, so it must be taken after -O has had its chance to replace the page.
  const std::string &name = page.path;
  res = ftp_index(name.c_str(), u, entries, page.root);
  if (res == RES_FTP_OK && opt.verbose) {
    if (opt.outputdocument) {
      logprintf(log_notquiet, _("Wrote HTML-ized index to %s.\n"), quote(name).c_str());
    } else {
      struct stat st;
      // A page that cannot be examined is reported with size -1; the result does not change.
      wgint sz = stat(name.c_str(), &st) == 0 ? static_cast<wgint>(st.st_size) : -1;
      logprintf(log_notquiet, _("Wrote HTML-ized index to %s [%s].\n"), quote(name).c_str(),
                number_to_static_string(sz).c_str());
    }
  }
  return res;
}

}  // namespace

uerr_t ftp_loop(url *u, std::optional<std::string> *local_file, int *dt, const url *proxy,
                bool recursive, bool glob, const retrieval_request &req) {
  *dt = 0;
  ftp_connection con;
  // Every URL starts as a single file; fetching a listing clears the bit.
  con.status = st_standalone;
  con.server_type = server_unix;
  con.proxy = proxy;
  con.timestamping = req.timestamping;
  con.spider = req.spider;
  con.own_origin = req.own_origin;
  uerr_t res;
  if (u->file.empty() && !recursive) {
    res = ftp_index_directory(u, &con);
  } else {
    std::string_view path = u->path;
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    bool pattern = glob && has_wildcards_p(last);
    // Time stamps and permissions come from the listing, so even a single file takes this way when
    // they are wanted, with `glob_one` to keep just its entry. `local_file` is filled only on the
    // direct way below.
    if (pattern || recursive || con.timestamping || opt.preservepermissions)
      res = ftp_retrieve_glob(u, &con, pattern ? glob_pattern : glob_one);
    else
      res = ftp_loop_internal(u, nullptr, &con, local_file);
  }
  // `ftp_index` reports success as RES_FTP_OK; callers of this function get one success code, and
  // the retrieved flag depends on it.
  if (res == RES_FTP_OK) res = RES_OK;
  if (res == RES_OK) *dt |= ftp_doc_retrieved;
  return res;
}
