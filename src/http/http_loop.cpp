// The HTTP retrieval loop: one URL, several tries.  Picks the local name
// once, sends a HEAD first when the decision needs the server's answer
// (time-stamping, spider mode, Content-Disposition with resume), maps each
// try's result to retrying, giving up or finishing, resumes with Range, and
// prints the per-file lines and the "saved" line.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "core/options.h"
#include "crawl/crawl_redis.h"
#include "crawl/crawl_state.h"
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

namespace {

// The state of one URL's retrieval across its tries.
struct http_loop_state {
  const url *u = nullptr;
  const url *original_url = nullptr;
  const url *name_url = nullptr;  // the URL the local name comes from
  const url *proxy = nullptr;
  iri *iri_ctx = nullptr;
  int *dt = nullptr;
  const retrieval_request *req = nullptr;
  std::optional<std::string> *newloc = nullptr;
  std::optional<std::string> *local_file = nullptr;

  int count = 0;
  std::optional<double> retry_wait;  // what the last answer asked to wait, when retried
  bool got_head = false;  // the HEAD (or first successful) answer was seen
  bool time_came_from_head = false;
  bool got_name = false;
  bool send_head_first = false;
  bool force_full_retrieve = false;
  time_t tmr = -1;        // the server's time for the document
  uerr_t ret = RES_TRIES_EXCEEDED;
  hstat hs;

  // Of the current try.
  uerr_t err = RES_OK;
  int saved_errno = 0;
  std::string tms;   // the time shown in its messages
  std::string hurl;  // the URL shown, without the password
};

// Each step does one part of the loop and names the next; `next_try`
// starts another try while tries are left, `done` ends the loop with
// s.ret.
enum class loop_step {
  name_file, plan_head, start_try, exchange, classify, error_answer, first_answer,
  set_time, report, next_try, done,
};

loop_step finish(http_loop_state &s, uerr_t ret) {
  s.ret = ret;
  return loop_step::done;
}

// The local name, when it can be chosen before any answer.
loop_step step_name_file(http_loop_state &s) {
  *s.dt = 0;
  if (s.local_file && opt.outputdocument) {
    if (*opt.outputdocument == "-")
      s.local_file->reset();
    else
      *s.local_file = *opt.outputdocument;
  }
  if (s.newloc) s.newloc->reset();
  if (opt.glob && has_wildcards(s.u->path))
    logputs(log_verbose, _("Warning: wildcards not supported in HTTP.\n"));

  s.name_url = opt.trustservernames || !s.original_url ? s.u : s.original_url;
  if (opt.outputdocument) {
    s.hs.local_name = *opt.outputdocument;
    s.got_name = true;
  } else if (!opt.contentdisposition) {
    s.hs.local_name = url_file_name(s.name_url, nullptr).path;
    s.got_name = true;
  }
  if (s.got_name && file_exists_p(s.hs.local_name->c_str()) && opt.noclobber &&
      !opt.outputdocument) {
    get_file_flags(s.hs.local_name->c_str(), s.dt);
    return finish(s, RES_OK);
  }
  return loop_step::plan_head;
}

// Whether a HEAD goes first: spider mode, Content-Disposition with resume,
// or time-stamping against a file that may exist.
loop_step step_plan_head(http_loop_state &s) {
  *s.dt = 0;
  if (s.req->spider) s.send_head_first = true;
  if (opt.contentdisposition && opt.alwaysrest) s.send_head_first = true;
  if (s.req->timestamping) {
    bool exists;
    if (opt.outputdocument)
      exists = file_exists_p(opt.outputdocument->c_str());
    else
      exists = file_exists_p(url_file_name(s.name_url, nullptr).path.c_str());
    if (exists || opt.contentdisposition) s.send_head_first = true;
  }
  s.force_full_retrieve = opt.warcfile.has_value();
  return loop_step::start_try;
}

// Where this try resumes.
wgint restart_offset(const http_loop_state &s) {
  struct stat st;
  if (s.force_full_retrieve) return s.hs.received;
  if (opt.startpos >= 0) return opt.startpos;
  if (opt.alwaysrest && s.got_name && stat(s.hs.local_name->c_str(), &st) == 0 &&
      S_ISREG(st.st_mode))
    return static_cast<wgint>(st.st_size);
  // A decoded body cannot be continued by a range of the coded bytes.
  if (s.count > 1 && !s.hs.decoded) return s.hs.received;
  return 0;
}

// --wait between two starts on one host, counted across every worker of a
// shared crawl; other runs wait as they always did.
void wait_before_try(const http_loop_state &s) {
  crawl_state *state = crawl_current();
  if (s.count > 1 || !opt.wait || !crawl_shared_p(state)) {
    sleep_between_retrievals(s.count);
    return;
  }
  double spacing = opt.randomwait ? (0.5 + random_float()) * opt.wait : opt.wait;
  double delay = state->host_start_delay(s.u->host + ":" + std::to_string(s.u->port), spacing);
  if (delay > 0) xsleep(delay);
}

// The wait a Retry-After asked for, within --waitretry when that is set.
void wait_as_asked(double asked) {
  double secs = opt.waitretry > 0 ? std::min(asked, opt.waitretry) : asked;
  logprintf(log_notquiet, _("Waiting %s seconds before the next try, as the server asked.\n"),
            number_to_static_string(static_cast<wgint>(secs)).c_str());
  xsleep(secs);
}

loop_step step_start_try(http_loop_state &s) {
  ++s.count;
  // Nothing has come of this try yet; running out of tries says so.
  s.ret = RES_TRIES_EXCEEDED;
  if (s.retry_wait) {
    wait_as_asked(*s.retry_wait);
    s.retry_wait.reset();
  } else {
    wait_before_try(s);
  }
  s.tms = datetime_str(time(nullptr));
  if (s.req->spider && !s.got_head)
    logputs(log_verbose, _("Spider mode enabled. Check if remote file exists.\n"));
  s.hurl = url_string(s.u, auth_hide_password);
  if (opt.verbose) {
    if (s.count > 1) {
      char tmp[256];
      snprintf(tmp, sizeof tmp, _("(try:%2d)"), s.count);
      logprintf(log_notquiet, "--%s--  %s  %s\n", s.tms.c_str(), tmp, s.hurl.c_str());
    } else {
      logprintf(log_notquiet, "--%s--  %s\n", s.tms.c_str(), s.hurl.c_str());
    }
  }
  if (s.send_head_first && !s.got_head)
    *s.dt |= doc_head_only;
  else
    *s.dt &= ~doc_head_only;
  s.hs.restart_at = restart_offset(s);
  // The HEAD of a time-stamp check asks for the whole document: a Range
  // there would let a shorter, newer file pass as already complete.
  if ((*s.dt & doc_head_only) && s.req->timestamping) s.hs.restart_at = 0;
  if ((s.proxy && s.count > 1) || !opt.cache)
    *s.dt |= doc_no_cache;
  else
    *s.dt &= ~doc_no_cache;
  return loop_step::exchange;
}

loop_step step_exchange(http_loop_state &s) {
  s.err = gethttp(s.u, &s.hs, s.dt, s.proxy, s.iri_ctx, s.count, *s.req);
  s.saved_errno = errno;
  s.tms = datetime_str(time(nullptr));
  if (s.hs.location && s.newloc) *s.newloc = *s.hs.location;
  return loop_step::classify;
}

// A failure that ends the loop, after a blank verbose line and MESSAGE.
loop_step fatal(http_loop_state &s, const char *message) {
  logputs(log_verbose, "\n");
  logputs(log_notquiet, message);
  return finish(s, s.err);
}

// What the exchange's result means for the loop.
loop_step step_classify(http_loop_state &s) {
  const uerr_t err = s.err;
  const char *lname = s.hs.local_name ? s.hs.local_name->c_str() : "";
  switch (err) {
  case RES_HOST_FAILED:
  case RES_CONNECT_IMPOSSIBLE:
  case RES_BAD_BODY_FILE:
  case RES_TLS_INIT_FAILED:
  case RES_CERT_VERIFY_FAILED:
  case RES_AUTH_ATTR_UNKNOWN:
    return finish(s, err);
  case RES_HTTP_READ_ERROR:
    // A body that does not decode would not decode the next time either.
    if (s.hs.decode_failed) return finish(s, err);
    printwhat(s.count, opt.tries);
    return loop_step::next_try;
  case RES_CONNECT_FAILED:
  case RES_FILE_EXISTS:
  case RES_HTTP_NO_DATA:
  case RES_RANGE_ERROR:
  case RES_WRITE_FAILED:
    printwhat(s.count, opt.tries);
    return loop_step::next_try;
  case RES_FILE_OPEN_FAILED:
  case RES_FILE_WRITE_FAILED:
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("Cannot write to %s (%s).\n"), quote(lname).c_str(),
              strerror(s.saved_errno));
    return finish(s, err);
  case RES_TLS_CONNECT_FAILED:
    logputs(log_notquiet, _("Unable to establish SSL connection.\n"));
    return finish(s, err);
  case RES_AUTH_ATTR_MISSING:
    return fatal(s, _("Required attribute missing from Header received.\n"));
  case RES_AUTH_FAILED:
    return fatal(s, _("Username/Password Authentication Failed.\n"));
  case RES_WARC_ERROR:
    return fatal(s, _("Cannot write to WARC file.\n"));
  case RES_WARC_TMP_OPEN_FAILED:
  case RES_WARC_TMP_WRITE_FAILED:
    return fatal(s, _("Cannot write to temporary WARC file.\n"));
  case RES_UNLINK_FAILED:
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("Cannot unlink %s (%s).\n"), quote(lname).c_str(),
              strerror(s.saved_errno));
    return finish(s, err);
  case RES_REDIRECT:
  case RES_REDIRECT_KEEP_POST:
    if (!s.hs.location) {
      logprintf(log_notquiet, _("ERROR: Redirection (%d) without location.\n"), s.hs.status);
      return finish(s, RES_BAD_STATUS);
    }
    return finish(s, err);
  case RES_NOT_NEEDED:
    return finish(s, RES_OK);
  case RES_FINISHED:
    return loop_step::error_answer;
  default:
    // gethttp produces nothing else; treat a stray code as fatal rather
    // than looping on it.
    return finish(s, err);
  }
}

// --retry-on-http-error lists STATUS.
bool retried_status(int status) {
  return std::find(opt.retryonhttperror.begin(), opt.retryonhttperror.end(), status) !=
         opt.retryonhttperror.end();
}

// An error answer.
loop_step step_error_answer(http_loop_state &s) {
  if (*s.dt & doc_retrieved) return loop_step::first_answer;
  if (!opt.verbose) logprintf(log_nonverbose, "%s:\n", s.hurl.c_str());
  if ((*s.dt & doc_head_only) && (s.hs.status == 500 || s.hs.status == 501)) {
    // The server does not do HEAD: ask for the document itself.
    s.got_head = true;
    return loop_step::next_try;
  }
  if (retried_status(s.hs.status)) {
    logprintf(log_notquiet, _("%s ERROR %d: %s.\n"), s.tms.c_str(), s.hs.status,
              escnonprint(s.hs.status_text ? s.hs.status_text->c_str() : "").c_str());
    if (s.hs.retry_after) s.retry_wait = static_cast<double>(*s.hs.retry_after);
    printwhat(s.count, opt.tries);
    s.ret = RES_BAD_STATUS;
    return loop_step::next_try;
  }
  if (s.req->spider && !(s.iri_ctx && s.iri_ctx->to_utf8)) {
    nonexisting_url(s.hurl.c_str());
    logputs(log_notquiet, _("Remote file does not exist -- broken link!!!\n"));
  } else {
    logprintf(log_notquiet, _("%s ERROR %d: %s.\n"), s.tms.c_str(), s.hs.status,
              escnonprint(s.hs.status_text ? s.hs.status_text->c_str() : "").c_str());
  }
  logputs(log_verbose, "\n");
  return finish(s, RES_BAD_STATUS);
}

// The time-stamp comparison after the HEAD: true when the local file is
// current and nothing is to be fetched.
bool local_copy_current(http_loop_state &s) {
  hstat &hs = s.hs;
  if (hs.orig_name && hs.last_modified && s.tmr != -1) {
    if (hs.orig_mtime >= s.tmr) {
      // The length of a coded body says nothing of the decoded file's.
      if (hs.expected == -1 || hs.expected == hs.orig_size || hs.decoded) {
        logprintf(log_verbose,
                  _("Server file no newer than local file %s -- not retrieving.\n\n"),
                  quote(*hs.orig_name).c_str());
        return true;
      }
      logprintf(log_verbose, _("The sizes do not match (local %s) -- retrieving.\n"),
                number_to_static_string(hs.orig_size).c_str());
    } else {
      s.force_full_retrieve = true;
      logputs(log_verbose, _("Remote file is newer, retrieving.\n"));
    }
    logputs(log_verbose, "\n");
  }
  hs.timestamp_taken = true;
  return false;
}

// Spider mode after the HEAD: true when the check is all there is to do.
bool spider_finished(http_loop_state &s) {
  bool finished = true;
  const bool html = *s.dt & doc_html;
  if (opt.recursive) {
    if (html) {
      logputs(log_verbose, _("Remote file exists and could contain links to other "
                             "resources -- retrieving.\n\n"));
      finished = false;
    } else {
      logputs(log_verbose, _("Remote file exists but does not contain any link -- "
                             "not retrieving.\n\n"));
    }
  } else if (html) {
    logputs(log_verbose, _("Remote file exists and could contain further links,\n"
                           "but recursion is disabled -- not retrieving.\n\n"));
  } else {
    logputs(log_verbose, _("Remote file exists.\n\n"));
  }
  if (finished)
    logprintf(log_nonverbose, _("%s URL: %s %2d %s\n"), s.tms.c_str(), s.hurl.c_str(),
              s.hs.status,
              (s.hs.status_message ? escnonprint(s.hs.status_message->c_str()) : "").c_str());
  return finished;
}

// The first successful answer: its time, and what a HEAD sent first
// decides.
loop_step step_first_answer(http_loop_state &s) {
  if (s.got_head) return loop_step::set_time;
  s.got_head = true;
  hstat &hs = s.hs;
  if (s.req->timestamping && !hs.last_modified) {
    logputs(log_notquiet, _("Last-modified header missing -- time-stamps turned off.\n"));
  } else if (hs.last_modified) {
    s.tmr = http_atotm(*hs.last_modified);
    if (s.tmr == -1)
      logputs(log_verbose, _("Last-modified header invalid -- time-stamp ignored.\n"));
    if (*s.dt & doc_head_only) s.time_came_from_head = true;
  }
  if (!s.send_head_first) return loop_step::set_time;
  if (s.req->timestamping && local_copy_current(s)) return finish(s, RES_OK);
  if (s.req->spider && spider_finished(s)) return finish(s, RES_OK);
  s.got_name = true;
  *s.dt &= ~doc_head_only;
  s.count = 0;
  hs.status_message.reset();
  hs.status_text.reset();
  return loop_step::next_try;
}

bool body_complete(const hstat &hs) {
  return hs.received == hs.expected || (hs.read_result == 0 && hs.expected == -1);
}

// The server's time on the local file.
loop_step step_set_time(http_loop_state &s) {
  hstat &hs = s.hs;
  if (!opt.useservertimestamps || s.tmr == -1 || !body_complete(hs)) return loop_step::report;
  std::optional<std::string> fl;
  set_local_file(&fl, hs.local_name ? *hs.local_name : std::string());
  if (fl) {
    if (s.time_came_from_head && hs.last_modified && !hs.last_modified->empty()) {
      time_t newtmr = http_atotm(*hs.last_modified);
      if (newtmr != -1) s.tmr = newtmr;
    }
    if (!touch(fl->c_str(), s.tmr))
      logprintf(log_notquiet, "utime(%s): %s\n", fl->c_str(), strerror(errno));
  }
  return loop_step::report;
}

// The "saved" lines of a complete body, its registration and the totals.
void report_saved(http_loop_state &s, const std::string &rate, bool to_stdout) {
  hstat &hs = s.hs;
  const char *lname = hs.local_name ? hs.local_name->c_str() : "";
  const char *tms = s.tms.c_str(), *hurl = s.hurl.c_str();
  const bool known = hs.received == hs.expected;
  std::string got = number_to_static_string(hs.received);
  std::string want = known ? number_to_static_string(hs.expected) : "";
  std::string shown = to_stdout ? std::string() : std::string(quote(lname).c_str());
  if (known) {
    if (to_stdout)
      logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s/%s]\n\n"), tms,
                rate.c_str(), shown.c_str(), got.c_str(), want.c_str());
    else
      logprintf(log_verbose, _("%s (%s) - %s saved [%s/%s]\n\n"), tms, rate.c_str(),
                shown.c_str(), got.c_str(), want.c_str());
    logprintf(log_nonverbose, "%s URL:%s [%s/%s] -> \"%s\" [%d]\n", tms, hurl, got.c_str(),
              want.c_str(), lname, s.count);
  } else {
    if (to_stdout)
      logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s]\n\n"), tms, rate.c_str(),
                shown.c_str(), got.c_str());
    else
      logprintf(log_verbose, _("%s (%s) - %s saved [%s]\n\n"), tms, rate.c_str(),
                shown.c_str(), got.c_str());
    logprintf(log_nonverbose, "%s URL:%s [%s] -> \"%s\" [%d]\n", tms, hurl, got.c_str(),
              lname, s.count);
  }
  ++numurls;
  total_downloaded_bytes += hs.bytes_read;
  // How the file was saved decides its backup name under -K.
  if (!to_stdout)
    downloaded_file((*s.dt & doc_added_extension) ? download_extension_added : download_normal,
                    lname);
}

// How the body's read ended: saved, short, or broken off.
loop_step step_report(http_loop_state &s) {
  hstat &hs = s.hs;
  const char *tms = s.tms.c_str();
  std::string rate = retr_rate(hs.bytes_read, hs.transfer_time);
  total_download_time += hs.transfer_time;
  const bool to_stdout = opt.outputdocument && *opt.outputdocument == "-";
  if (body_complete(hs)) {
    report_saved(s, rate, to_stdout);
    return finish(s, RES_OK);
  }
  if (hs.read_result == 0) {
    if (hs.received < hs.expected) {
      logprintf(log_verbose, _("%s (%s) - Connection closed at byte %s. "), tms, rate.c_str(),
                number_to_static_string(hs.received).c_str());
      printwhat(s.count, opt.tries);
      return loop_step::next_try;
    }
    // More than announced: only a local copy longer than the remote
    // document gets here, and it stays as it is.
    return finish(s, RES_OK);
  }
  const char *why = hs.read_error ? hs.read_error->c_str() : "";
  if (hs.expected == -1)
    logprintf(log_verbose, _("%s (%s) - Read error at byte %s (%s)."), tms, rate.c_str(),
              number_to_static_string(hs.received).c_str(), why);
  else
    logprintf(log_verbose, _("%s (%s) - Read error at byte %s/%s (%s). "), tms, rate.c_str(),
              number_to_static_string(hs.received).c_str(), number_to_static_string(hs.expected).c_str(), why);
  printwhat(s.count, opt.tries);
  return loop_step::next_try;
}

loop_step run_loop_step(http_loop_state &s, loop_step step) {
  switch (step) {
  case loop_step::name_file: return step_name_file(s);
  case loop_step::plan_head: return step_plan_head(s);
  case loop_step::start_try: return step_start_try(s);
  case loop_step::exchange: return step_exchange(s);
  case loop_step::classify: return step_classify(s);
  case loop_step::error_answer: return step_error_answer(s);
  case loop_step::first_answer: return step_first_answer(s);
  case loop_step::set_time: return step_set_time(s);
  case loop_step::report: return step_report(s);
  case loop_step::next_try:
    // --tries=0 means no limit.
    return !opt.tries || s.count < opt.tries ? loop_step::start_try : loop_step::done;
  case loop_step::done: break;
  }
  return loop_step::done;
}

} // namespace

uerr_t http_loop(const url *u, const url *original_url, std::optional<std::string> *newloc,
                 std::optional<std::string> *local_file, const char *referer, int *dt,
                 const url *proxy, iri *iri, const retrieval_request &req) {
  http_loop_state s;
  s.u = u;
  s.original_url = original_url;
  s.proxy = proxy;
  s.iri_ctx = iri;
  s.dt = dt;
  s.req = &req;
  s.newloc = newloc;
  s.local_file = local_file;
  s.hs.referer = referer;
  // User-supplied credentials belong to the origin the user named.
  s.hs.own_origin = req.own_origin;
  for (loop_step step = loop_step::name_file; step != loop_step::done;)
    step = run_loop_step(s, step);
  if (s.ret == RES_OK && local_file && s.hs.local_name &&
      !(opt.outputdocument && *opt.outputdocument == "-"))
    *local_file = *s.hs.local_name;
  free_hstat(&s.hs);
  return s.ret;
}
