// The retrieval driver: one URL of any scheme.
#include "retr/retr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "core/request.h"
#include "ftp/ftp.h"
#include "http/http.h"
#include "log/log.h"
#include "log/quote.h"
#include "rules/rules.h"
#include "net/host.h"
#include "registry/registry.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/numbers.h"
#include "util/timeutil.h"
#include "util/fsutil.h"
#include "util/utils.h"

namespace {

// While redirections are followed, a request body that must not be repeated
// is put aside; it always comes back before retrieve_url returns, so the
// options record is the same after the call as before it.
struct suspended_body {
  bool active = false;
  std::optional<std::string> bodydata, bodyfile, method;

  void suspend() {
    if (active) return;
    active = true;
    bodydata = std::move(opt.bodydata);
    bodyfile = std::move(opt.bodyfile);
    method = std::move(opt.method);
    opt.bodydata.reset();
    opt.bodyfile.reset();
    opt.method.reset();
  }
  void restore() {
    if (!active) return;
    active = false;
    opt.bodydata = std::move(bodydata);
    opt.bodyfile = std::move(bodyfile);
    opt.method = std::move(method);
  }
  ~suspended_body() { restore(); }
};

bool first_input_file_url = true;

static_assert(ftp_doc_retrieved == doc_retrieved, "FTP and HTTP share the document flags");

// The protocol loops by scheme: the only place that knows which loop
// serves which scheme.
struct loop_call {
  url *u;
  url *orig_parsed;
  std::optional<std::string> *newloc, *file;
  const char *referer;
  int *dt;
  url *proxy;
  struct iri *iri_ctx;
  bool recursive, glob;
  const retrieval_request *req;
};

uerr_t run_http_loop(const loop_call &c) {
  return http_loop(c.u, c.orig_parsed, c.newloc, c.file, c.referer, c.dt, c.proxy, c.iri_ctx,
                   *c.req);
}

uerr_t run_ftp_loop(const loop_call &c) {
  return ftp_loop(c.u, c.file, c.dt, c.proxy, c.recursive, c.glob, *c.req);
}

struct protocol_loop {
  url_scheme_t scheme;
  uerr_t (*run)(const loop_call &);
};

const protocol_loop protocol_loops[] = {
    {scheme_http, run_http_loop},
    {scheme_https, run_http_loop},
    {scheme_ftp, run_ftp_loop},
};

uerr_t (*loop_for(url_scheme_t scheme))(const loop_call &) {
  for (const protocol_loop &p : protocol_loops)
    if (p.scheme == scheme) return p.run;
  return nullptr;
}

}  // namespace

uerr_t retrieve_url(url *orig_parsed, const char *origurl,
                    std::optional<std::string> *local_file,
                    std::optional<std::string> *redirected_url,
                    const char *referer, int *doc_flags, bool recursive,
                    iri *iri, bool register_status) {
  int dummy = 0;
  int *dt = doc_flags ? doc_flags : &dummy;
  std::string current_text = origurl;
  if (local_file) local_file->reset();
  if (redirected_url) redirected_url->reset();
  if (!referer && opt.referer) referer = opt.referer->c_str();
  int redirection_count = 0;
  bool iri_fallbacked = false;
  suspended_body body;

  url *u = orig_parsed;
  url_ptr owned;  // the current URL when it is not the caller's
  uerr_t result;
  std::optional<std::string> mynewloc, file;

  for (;;) {
    result = RES_NONE;
    mynewloc.reset();
    file.reset();
    url_ptr proxy_url;

    if (std::optional<std::string> proxy = getproxy(u)) {
      int perr = 0;
      proxy_url = url_parse(*proxy, &perr, nullptr, false);
      if (!proxy_url) {
        logprintf(log_notquiet, _("Error parsing proxy URL %s: %s.\n"),
                  hide_url_password(*proxy).c_str(),
                  url_error(*proxy, perr).c_str());
        result = RES_PROXY_ERROR;
        break;
      }
      if (proxy_url->scheme != scheme_http && proxy_url->scheme != u->scheme) {
        logprintf(log_notquiet, _("Error in proxy URL %s: Must be HTTP.\n"),
                  hide_url_password(*proxy).c_str());
        result = RES_PROXY_ERROR;
        break;
      }
    }

    // A proxy speaking HTTP carries any scheme; otherwise the URL's own
    // scheme chooses the loop.
    url_scheme_t via = proxy_url && proxy_url->scheme == scheme_http ? scheme_http : u->scheme;
    if (auto run = loop_for(via)) {
      const retrieval_request req = request_defaults(opt);
      loop_call call{u, orig_parsed, &mynewloc, &file, referer, dt, proxy_url.get(), iri,
                     recursive, opt.glob && redirection_count == 0, &req};
      result = run(call);
      if (via == scheme_ftp && redirection_count && file && has_html_suffix_p(*file))
        *dt |= doc_html;
    }
    proxy_url.reset();

    if (result == RES_REDIRECT || result == RES_REDIRECT_KEEP_POST) {
      if (!mynewloc) {
        logprintf(log_notquiet, "%s", _("Redirection without a location.\n"));
        result = RES_BAD_STATUS;
        break;
      }
      file.reset();
      // Servers also send relative locations.
      std::string merged = uri_merge(current_text, *mynewloc);
      if (iri) {
        iri->to_utf8 = opt.iri;
        iri->content_encoding.reset();
        iri->unconverted_url.reset();
      }
      int uerr = 0;
      url_ptr newloc_parsed = url_parse(merged, &uerr, iri, true);
      if (!newloc_parsed) {
        logprintf(log_notquiet, "%s: %s.\n", escnonprint_uri(hide_url_password(merged).c_str()).c_str(),
                  url_error(merged, uerr).c_str());
        break;
      }
      current_text = newloc_parsed->url;
      if (++redirection_count > opt.maxredirect) {
        logprintf(log_notquiet, _("%d redirections exceeded.\n"), opt.maxredirect);
        result = RES_BAD_STATUS;
        break;
      }
      owned = std::move(newloc_parsed);
      u = owned.get();
      if (result == RES_REDIRECT) body.suspend();
      continue;
    }

    if (!(*dt & doc_retrieved) && iri && iri->to_utf8) {
      iri->to_utf8 = false;
      int uerr = 0;
      url_ptr again = url_parse(origurl, &uerr, iri, true);
      if (again) {
        // Asking again for the very same URL would only repeat the answer.
        if (again->url != u->url) {
          DEBUGP(("[IRI fallbacking to non-utf8 for %s\n",
                  quote(hide_url_password(current_text)).c_str()));
          current_text = again->url;
          owned = std::move(again);
          u = owned.get();
          iri_fallbacked = true;
          continue;
        }
        break;
      }
      DEBUGP(("[Couldn't fallback to non-utf8 for %s\n",
              quote(hide_url_password(current_text)).c_str()));
    }
    break;
  }

  if (file && (*dt & doc_retrieved)) {
    // Recursion and link conversion learn here which URL became which file.
    register_download(u->url, *file);
    if (redirection_count && !opt.spider && u->url != origurl)
      register_redirection(origurl, u->url);
    if (*dt & doc_html) register_html(*file);
    if (*dt & doc_css) register_css(*file);
  }
  if (local_file) *local_file = std::move(file);
  if (redirected_url && (redirection_count || iri_fallbacked)) *redirected_url = current_text;
  body.restore();
  if (register_status) inform_exit_status(result);
  return result;
}

bool no_proxy_match(const char *host, const std::vector<std::string> &list) {
  if (list.empty()) return false;
  return sufmatch(list, host);
}

std::optional<std::string> getproxy(const url *u) {
  if (!opt.useproxy) return std::nullopt;
  if (no_proxy_match(u->host.c_str(), opt.noproxy)) return std::nullopt;
  std::optional<std::string> proxy;
  const char *env = nullptr;
  switch (u->scheme) {
  case scheme_http:
    proxy = opt.httpproxy;
    env = "http_proxy";
    break;
  case scheme_https:
    proxy = opt.httpsproxy;
    env = "https_proxy";
    break;
  case scheme_ftp:
    proxy = opt.ftpproxy;
    env = "ftp_proxy";
    break;
  default:
    return std::nullopt;
  }
  if (!proxy) {
    if (const char *v = getenv(env)) proxy = std::string(v);
  }
  if (!proxy || proxy->empty()) return std::nullopt;
  if (std::optional<std::string> rewritten = rewrite_shorthand_url(*proxy)) return rewritten;
  return proxy;
}

bool url_uses_proxy(const url *u) { return u && getproxy(u).has_value(); }

bool url_uses_http_proxy(const url *u) {
  std::optional<std::string> proxy = u ? getproxy(u) : std::nullopt;
  return proxy && url_scheme(*proxy) != scheme_ftp;
}

bool input_file_url(const char *name) {
  if (!first_input_file_url || !name || !url_has_scheme(name)) return false;
  first_input_file_url = false;
  return true;
}
