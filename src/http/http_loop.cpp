// The HTTP retrieval loop: one URL, several tries.  Picks the local name
// once, sends a HEAD first when the decision needs the server's answer
// (time-stamping, spider mode, Content-Disposition with resume), maps each
// try's result to retrying, giving up or finishing, resumes with Range, and
// prints the per-file lines and the "saved" line.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "core/options.h"
#include "http/http.h"
#include "http/http_message.h"
#include "log/log.h"
#include "log/rate.h"
#include "registry/registry.h"
#include "log/quote.h"
#include "transfer/body.h"
#include "spider/spider.h"
#include "transfer/loop_services.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/numbers.h"
#include "util/timeutil.h"
#include "util/utils.h"

namespace {

bool has_wildcards(std::string_view s) {
  return s.find_first_of("*?[]") != std::string_view::npos;
}

} // namespace

void free_hstat(hstat *hs) {
  hs->location.reset();
  hs->last_modified.reset();
  hs->status_text.reset();
  hs->read_error.reset();
  hs->local_name.reset();
  hs->orig_name.reset();
  hs->status_message.reset();
}

uerr_t http_loop(const url *u, const url *original_url,
                 std::optional<std::string> *newloc,
                 std::optional<std::string> *local_file, const char *referer,
                 int *dt, const url *proxy, iri *iri, const retrieval_request & /*req*/) {
  int count;
  bool got_head = false;      // the HEAD (or first successful) answer was seen
  bool time_came_from_head = false;
  bool got_name = false;
  time_t tmr = -1;            // the server's time for the document
  uerr_t ret = RES_TRIES_EXCEEDED;
  hstat hs;

  *dt = 0;
  if (local_file && opt.outputdocument) {
    if (*opt.outputdocument == "-")
      local_file->reset();
    else
      *local_file = *opt.outputdocument;
  }
  if (newloc) newloc->reset();

  if (opt.glob && has_wildcards(u->path))
    logputs(log_verbose, _("Warning: wildcards not supported in HTTP.\n"));

  hs.referer = referer;
  // User-supplied credentials belong to the host the user named.
  hs.credentials_host = original_url ? original_url->host : u->host;

  const url *name_url = opt.trustservernames || !original_url ? u : original_url;
  if (opt.outputdocument) {
    hs.local_name = *opt.outputdocument;
    got_name = true;
  } else if (!opt.contentdisposition) {
    hs.local_name = url_file_name(name_url, nullptr);
    got_name = true;
  }

  if (got_name && file_exists_p(hs.local_name->c_str()) && opt.noclobber &&
      !opt.outputdocument) {
    get_file_flags(hs.local_name->c_str(), dt);
    ret = RES_OK;
    goto exit;
  }

  count = 0;
  *dt = 0;

  bool send_head_first;
  send_head_first = false;
  if (opt.spider) send_head_first = true;
  if (opt.contentdisposition && opt.alwaysrest) send_head_first = true;
  if (opt.timestamping) {
    bool exists;
    if (opt.outputdocument)
      exists = file_exists_p(opt.outputdocument->c_str());
    else
      exists = file_exists_p(url_file_name(name_url, nullptr).c_str());
    if (exists || opt.contentdisposition) send_head_first = true;
  }

  bool force_full_retrieve;
  force_full_retrieve = opt.warcfile.has_value();

  do {
    ++count;
    sleep_between_retrievals(count);
    std::string tms = datetime_str(time(nullptr));
    if (opt.spider && !got_head)
      logputs(log_verbose, _("Spider mode enabled. Check if remote file exists.\n"));

    std::string hurl = url_string(u, auth_hide_password);
    if (opt.verbose) {
      if (count > 1) {
        char tmp[256];
        snprintf(tmp, sizeof tmp, _("(try:%2d)"), count);
        logprintf(log_notquiet, "--%s--  %s  %s\n", tms.c_str(), tmp, hurl.c_str());
      } else {
        logprintf(log_notquiet, "--%s--  %s\n", tms.c_str(), hurl.c_str());
      }
    }

    if (send_head_first && !got_head)
      *dt |= doc_head_only;
    else
      *dt &= ~doc_head_only;

    struct stat st;
    if (force_full_retrieve)
      hs.restart_at = hs.received;
    else if (opt.startpos >= 0)
      hs.restart_at = opt.startpos;
    else if (opt.alwaysrest && got_name && stat(hs.local_name->c_str(), &st) == 0 &&
             S_ISREG(st.st_mode))
      hs.restart_at = static_cast<wgint>(st.st_size);
    else if (count > 1)
      hs.restart_at = hs.received;
    else
      hs.restart_at = 0;
    // The HEAD of a time-stamp check asks for the whole document: a Range
    // there would let a shorter, newer file pass as already complete.
    if ((*dt & doc_head_only) && opt.timestamping) hs.restart_at = 0;

    if ((proxy && count > 1) || !opt.cache)
      *dt |= doc_no_cache;
    else
      *dt &= ~doc_no_cache;

    uerr_t err = gethttp(u, &hs, dt, proxy, iri, count);
    int saved_errno = errno;
    tms = datetime_str(time(nullptr));
    if (hs.location && newloc) *newloc = *hs.location;

    const char *lname = hs.local_name ? hs.local_name->c_str() : "";
    switch (err) {
    case RES_HOST_FAILED:
    case RES_CONNECT_IMPOSSIBLE:
    case RES_BAD_BODY_FILE:
    case RES_TLS_INIT_FAILED:
    case RES_CERT_VERIFY_FAILED:
    case RES_AUTH_ATTR_UNKNOWN:
      ret = err;
      goto exit;
    case RES_CONNECT_FAILED:
    case RES_FILE_EXISTS:
    case RES_HTTP_NO_DATA:
    case RES_HTTP_READ_ERROR:
    case RES_RANGE_ERROR:
    case RES_WRITE_FAILED:
      printwhat(count, opt.tries);
      continue;
    case RES_FILE_OPEN_FAILED:
    case RES_FILE_WRITE_FAILED:
      logputs(log_verbose, "\n");
      logprintf(log_notquiet, _("Cannot write to %s (%s).\n"), quote(lname).c_str(),
                strerror(saved_errno));
      ret = err;
      goto exit;
    case RES_TLS_CONNECT_FAILED:
      logputs(log_notquiet, _("Unable to establish SSL connection.\n"));
      ret = err;
      goto exit;
    case RES_AUTH_ATTR_MISSING:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Required attribute missing from Header received.\n"));
      ret = err;
      goto exit;
    case RES_AUTH_FAILED:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Username/Password Authentication Failed.\n"));
      ret = err;
      goto exit;
    case RES_WARC_ERROR:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Cannot write to WARC file.\n"));
      ret = err;
      goto exit;
    case RES_WARC_TMP_OPEN_FAILED:
    case RES_WARC_TMP_WRITE_FAILED:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Cannot write to temporary WARC file.\n"));
      ret = err;
      goto exit;
    case RES_UNLINK_FAILED:
      logputs(log_verbose, "\n");
      logprintf(log_notquiet, _("Cannot unlink %s (%s).\n"), quote(lname).c_str(),
                strerror(saved_errno));
      ret = err;
      goto exit;
    case RES_REDIRECT:
    case RES_REDIRECT_KEEP_POST:
      if (!hs.location) {
        logprintf(log_notquiet, _("ERROR: Redirection (%d) without location.\n"),
                  hs.status);
        ret = RES_BAD_STATUS;
      } else {
        ret = err;
      }
      goto exit;
    case RES_NOT_NEEDED:
      ret = RES_OK;
      goto exit;
    case RES_FINISHED:
      break;
    default:
      // gethttp produces nothing else; treat a stray code as fatal rather
      // than looping on it.
      ret = err;
      goto exit;
    }

    // An error answer.
    if (!(*dt & doc_retrieved)) {
      if (!opt.verbose) logprintf(log_nonverbose, "%s:\n", hurl.c_str());
      if ((*dt & doc_head_only) && (hs.status == 500 || hs.status == 501)) {
        // The server does not do HEAD: ask for the document itself.
        got_head = true;
        continue;
      } else if (opt.spider && !(iri && iri->to_utf8)) {
        nonexisting_url(hurl.c_str());
        logputs(log_notquiet, _("Remote file does not exist -- broken link!!!\n"));
      } else {
        logprintf(log_notquiet, _("%s ERROR %d: %s.\n"), tms.c_str(), hs.status,
                  escnonprint(hs.status_text ? hs.status_text->c_str() : "").c_str());
      }
      logputs(log_verbose, "\n");
      ret = RES_BAD_STATUS;
      goto exit;
    }

    // The first successful answer.
    if (!got_head) {
      got_head = true;
      if (opt.timestamping && !hs.last_modified) {
        logputs(log_notquiet,
                _("Last-modified header missing -- time-stamps turned off.\n"));
      } else if (hs.last_modified) {
        tmr = http_atotm(*hs.last_modified);
        if (tmr == -1)
          logputs(log_verbose, _("Last-modified header invalid -- time-stamp ignored.\n"));
        if (*dt & doc_head_only) time_came_from_head = true;
      }

      if (send_head_first) {
        if (opt.timestamping) {
          if (hs.orig_name && hs.last_modified && tmr != -1) {
            if (hs.orig_mtime >= tmr) {
              if (hs.expected == -1 || hs.expected == hs.orig_size) {
                logprintf(log_verbose,
                          _("Server file no newer than local file %s -- not retrieving.\n\n"),
                          quote(*hs.orig_name).c_str());
                ret = RES_OK;
                goto exit;
              }
              logprintf(log_verbose, _("The sizes do not match (local %s) -- retrieving.\n"),
                        number_to_static_string(hs.orig_size).c_str());
            } else {
              force_full_retrieve = true;
              logputs(log_verbose, _("Remote file is newer, retrieving.\n"));
            }
            logputs(log_verbose, "\n");
          }
          hs.timestamp_taken = true;
        }
        if (opt.spider) {
          bool finished = true;
          if (opt.recursive) {
            if (*dt & doc_html) {
              logputs(log_verbose, _("Remote file exists and could contain links to other "
                                     "resources -- retrieving.\n\n"));
              finished = false;
            } else {
              logputs(log_verbose, _("Remote file exists but does not contain any link -- "
                                     "not retrieving.\n\n"));
            }
          } else {
            if (*dt & doc_html)
              logputs(log_verbose, _("Remote file exists and could contain further links,\n"
                                     "but recursion is disabled -- not retrieving.\n\n"));
            else
              logputs(log_verbose, _("Remote file exists.\n\n"));
          }
          if (finished) {
            logprintf(log_nonverbose, _("%s URL: %s %2d %s\n"), tms.c_str(),
                      hurl.c_str(), hs.status,
                      (hs.status_message ? escnonprint(hs.status_message->c_str()) : "").c_str());
            ret = RES_OK;
            goto exit;
          }
        }
        got_name = true;
        *dt &= ~doc_head_only;
        count = 0;
        hs.status_message.reset();
        hs.status_text.reset();
        continue;
      }
    }

    // The server's time on the local file.
    if (opt.useservertimestamps && tmr != -1 &&
        (hs.received == hs.expected || (hs.read_result == 0 && hs.expected == -1))) {
      std::optional<std::string> fl;
      set_local_file(&fl, hs.local_name ? *hs.local_name : std::string());
      if (fl) {
        if (time_came_from_head && hs.last_modified && !hs.last_modified->empty()) {
          time_t newtmr = http_atotm(*hs.last_modified);
          if (newtmr != -1) tmr = newtmr;
        }
        if (!touch(fl->c_str(), tmr))
          logprintf(log_notquiet, "utime(%s): %s\n", fl->c_str(), strerror(errno));
      }
    }

    {
      std::string rate = retr_rate(hs.bytes_read, hs.transfer_time);
      total_download_time += hs.transfer_time;
      const bool to_stdout = opt.outputdocument && *opt.outputdocument == "-";

      if (hs.received == hs.expected || (hs.read_result == 0 && hs.expected == -1)) {
        const bool known = hs.received == hs.expected;
        std::string got = number_to_static_string(hs.received);
        std::string want = known ? number_to_static_string(hs.expected) : "";
        std::string shown = to_stdout ? std::string() : std::string(quote(lname));
        if (known) {
          if (to_stdout)
            logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s/%s]\n\n"),
                      tms.c_str(), rate.c_str(), shown.c_str(), got.c_str(), want.c_str());
          else
            logprintf(log_verbose, _("%s (%s) - %s saved [%s/%s]\n\n"), tms.c_str(),
                      rate.c_str(), shown.c_str(), got.c_str(), want.c_str());
          logprintf(log_nonverbose, "%s URL:%s [%s/%s] -> \"%s\" [%d]\n", tms.c_str(),
                    hurl.c_str(), got.c_str(), want.c_str(), lname, count);
        } else {
          if (to_stdout)
            logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s]\n\n"),
                      tms.c_str(), rate.c_str(), shown.c_str(), got.c_str());
          else
            logprintf(log_verbose, _("%s (%s) - %s saved [%s]\n\n"), tms.c_str(),
                      rate.c_str(), shown.c_str(), got.c_str());
          logprintf(log_nonverbose, "%s URL:%s [%s] -> \"%s\" [%d]\n", tms.c_str(),
                    hurl.c_str(), got.c_str(), lname, count);
        }
        ++numurls;
        total_downloaded_bytes += hs.bytes_read;
        // How the file was saved decides its backup name under -K.
        if (!to_stdout)
          downloaded_file((*dt & doc_added_extension) ? download_extension_added : download_normal, lname);
        ret = RES_OK;
        goto exit;
      }

      if (hs.read_result == 0) {
        if (hs.received < hs.expected) {
          logprintf(log_verbose, _("%s (%s) - Connection closed at byte %s. "),
                    tms.c_str(), rate.c_str(), number_to_static_string(hs.received).c_str());
          printwhat(count, opt.tries);
          continue;
        }
        // More than announced: only a local copy longer than the remote
        // document gets here, and it stays as it is.
        ret = RES_OK;
        goto exit;
      }

      const char *why = hs.read_error ? hs.read_error->c_str() : "";
      if (hs.expected == -1)
        logprintf(log_verbose, _("%s (%s) - Read error at byte %s (%s)."), tms.c_str(),
                  rate.c_str(), number_to_static_string(hs.received).c_str(), why);
      else
        logprintf(log_verbose, _("%s (%s) - Read error at byte %s/%s (%s). "),
                  tms.c_str(), rate.c_str(), number_to_static_string(hs.received).c_str(),
                  number_to_static_string(hs.expected).c_str(), why);
      printwhat(count, opt.tries);
      continue;
    }
  } while (!opt.tries || count < opt.tries);

exit:
  if (ret == RES_OK && local_file && hs.local_name &&
      !(opt.outputdocument && *opt.outputdocument == "-"))
    *local_file = *hs.local_name;
  free_hstat(&hs);
  return ret;
}
