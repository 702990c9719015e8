// Input files: reading the list of URLs and fetching or recursing into each.
#include "recur/input_file.h"

#include <cerrno>
#include <memory>
#include <vector>
#include <cstring>
#include <unistd.h>

#include "core/options.h"
#include "html/html_url.h"
#include "http/http.h"
#include "log/log.h"
#include "log/quote.h"
#include "recur/recur.h"
#include "retr/retr.h"
#include "sched/sched_run.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/strutil.h"

namespace {

// One listed URL fetched, and removed again under --delete-after.
uerr_t retrieve_listed(url *target, const std::string &text, iri *i) {
  retrieval_result got;
  uerr_t status = retrieve_url({.parsed = target,
                                .origurl = text,
                                .recursive = opt.recursive,
                                .iri = i,
                                .register_status = true},
                               &got);
  const std::optional<std::string> &saved = got.local_file;
  if (opt.deleteafter && saved && file_exists_p(saved->c_str())) {
    DEBUGP(("Removing file due to --delete-after in retrieve_from_file():\n"));
    logprintf(log_verbose, _("Removing %s.\n"), saved->c_str());
    if (unlink(saved->c_str()))
      logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
  }
  return status;
}

// The outcomes of the listed URLs fetched at once, by list position (the
// slots are made before the first transfer starts): the list's status is
// that of the last one fetched, as when fetched in turn.
struct listed_outcomes {
  explicit listed_outcomes(size_t n) : status(n, RES_OK), ran(n, 0) {}
  std::vector<uerr_t> status;
  std::vector<char> ran;
};

// Hands the URL at position POS to the run's pool, with its own copy of the
// parsed URL and its encoding context: a stop may leave it running after
// the list is gone.
void submit_listed(std::shared_ptr<listed_outcomes> out, size_t pos, url_ptr reparsed,
                   const url *parsed, const std::string &text, iri_ptr i) {
  std::shared_ptr<url> owned(reparsed ? reparsed.release() : new url(*parsed));
  std::shared_ptr<iri> context(std::move(i));
  sched_run_transfer(owned.get(), [out, pos, owned, text, context] {
    out->status[pos] = retrieve_listed(owned.get(), text, context.get());
    out->ran[pos] = 1;
  });
}

uerr_t last_outcome(const listed_outcomes &out, uerr_t status) {
  for (size_t k = out.ran.size(); k-- > 0;)
    if (out.ran[k]) return out.status[k];
  return status;
}

}  // namespace

uerr_t retrieve_from_file(const char *file, bool html, int *count) {
  iri_ptr base_iri = iri_new();
  const char *local_enc = opt.localencoding ? opt.localencoding->c_str() : nullptr;
  set_uri_encoding(base_iri.get(), local_enc, true);
  set_content_encoding(base_iri.get(), local_enc);
  *count = 0;
  uerr_t status = RES_OK;
  std::string input = file;
  std::optional<std::string> base;  // null: --base, if any

  if (url_valid_scheme(file)) {
    int uerr = 0;
    url_ptr parsed = url_parse(file, &uerr, base_iri.get(), true);
    if (!parsed) {
      logprintf(log_notquiet, "%s: %s.\n", hide_url_password(file).c_str(),
                url_error(file, uerr).c_str());
      return RES_URL_ERROR;
    }
    // The links of a list fetched from a URL are relative to that URL,
    // unless --base says otherwise.
    base = opt.base ? *opt.base : std::string(file);
    retrieval_result got;
    status = retrieve_url(
        {.parsed = parsed.get(), .origurl = file, .iri = base_iri.get(), .register_status = true},
        &got);
    if (status != RES_OK || !got.local_file) return status;
    if (got.doc_flags & doc_html) html = true;
    if (base_iri->content_encoding &&
        (!local_enc || !c_strcaseeq(*base_iri->content_encoding, local_enc)))
      set_uri_encoding(base_iri.get(), base_iri->content_encoding->c_str(), false);
    base_iri->to_utf8 = opt.iri;
    base_iri->unconverted_url.reset();
    input = *got.local_file;
  }

  const char *base_text = base ? base->c_str() : nullptr;
  std::optional<urlpos_list> links = html
      ? get_urls_html(input.c_str(), base_text, nullptr, base_iri.get())
      : get_urls_file(input.c_str(), base_text);
  if (!links) return status;
  // With transfers at once, plain fetches go to the run's pool; a listed
  // URL that starts a recursion waits for them and walks on its own.
  auto outcomes = std::make_shared<listed_outcomes>(links->size());
  size_t pos = 0;
  for (std::unique_ptr<urlpos> &cur : *links) {
    size_t here = pos++;
    iri_ptr tmpiri = iri_dup(base_iri.get());
    if (cur->not_for_download) {
      ++*count;
      continue;
    }
    if (opt.quota && total_downloaded_bytes > opt.quota) {
      status = RES_QUOTA_EXCEEDED;
      break;
    }
    ++*count;
    int uerr = 0;
    url_ptr reparsed = url_parse(cur->url->url, &uerr, tmpiri.get(), true);
    url *target = reparsed ? reparsed.get() : cur->url.get();
    if ((opt.recursive || opt.pagerequisites) &&
        (target->scheme != scheme_ftp || url_uses_http_proxy(target))) {
      // An FTP link through an HTTP proxy is fetched over HTTP, and only then can
      // it lead anywhere.
      sched_run_wait();
      status = retrieve_tree(target, tmpiri.get());
    } else if (sched_run_active()) {
      submit_listed(outcomes, here, std::move(reparsed), cur->url.get(), cur->url->url,
                    std::move(tmpiri));
    } else {
      status = retrieve_listed(target, cur->url->url, tmpiri.get());
    }
  }
  if (sched_run_active()) {
    // The listed URLs are read from LINKS: all must have ended first.
    sched_run_wait();
    status = last_outcome(*outcomes, status);
    if (opt.quota && total_downloaded_bytes > opt.quota) status = RES_QUOTA_EXCEEDED;
  }
  return status;
}

