// The retrieval driver: one URL of any scheme.
#include "retr/retr.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "core/request.h"
#include "ftp/ftp.h"
#include "hsts/hsts_run.h"
#include "http/http.h"
#include "log/log.h"
#include "log/quote.h"
#include "rules/rules.h"
#include "net/host.h"
#include "registry/registry.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/fsutil.h"
#include "util/utils.h"

namespace {

// The first input file named by a URL is noticed once per run.
std::atomic<bool> first_input_file_url{true};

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

// Scheme, host and port together: a redirection to another port or from
// https down to http is another server as far as credentials go.
bool same_origin(const url *a, const url *b) {
  return a->scheme == b->scheme && a->port == b->port && c_strcaseeq(a->host, b->host);
}

}  // namespace

namespace {

// One call of retrieve_url: where it stands after each request.
struct retrieval_walk {
  const retrieval_input &in;
  retrieval_request req;      // this call's own copy: a redirection may drop the body
  const char *referer;
  std::string current_text;   // the URL now asked for
  url *u;
  url_ptr owned{};            // the current URL when it is not the caller's
  int redirection_count = 0;
  bool iri_fallbacked = false;
  bool hsts_upgraded = false;  // a URL of the walk was turned into https
  const url *origin;           // whose credentials the user gave
  url_ptr origin_owned{};      // the origin when HSTS upgraded the first URL
  int dt = 0;
  std::optional<std::string> newloc{}, file{};
};

// The proxy URL for the walk's current URL, if one is to be used; false
// (after a message) when the configured proxy is unusable.
bool walk_proxy(const retrieval_walk &w, url_ptr *proxy_url) {
  std::optional<std::string> proxy = getproxy(w.u);
  if (!proxy) return true;
  int perr = 0;
  *proxy_url = url_parse(*proxy, &perr, nullptr, false);
  if (!*proxy_url) {
    logprintf(log_notquiet, _("Error parsing proxy URL %s: %s.\n"),
              hide_url_password(*proxy).c_str(), url_error(*proxy, perr).c_str());
    return false;
  }
  if ((*proxy_url)->scheme != scheme_http && (*proxy_url)->scheme != w.u->scheme) {
    logprintf(log_notquiet, _("Error in proxy URL %s: Must be HTTP.\n"),
              hide_url_password(*proxy).c_str());
    return false;
  }
  return true;
}

// A known HSTS host is asked over https, whatever named the URL: the
// user, an input file, a link or a redirection.  The caller's record stays
// as it was.
void walk_hsts(retrieval_walk &w) {
  if (w.u->scheme != scheme_http) return;
  auto upgraded = std::make_unique<url>(*w.u);
  if (!hsts_upgrade_url(upgraded.get())) return;
  // The user's own URL, upgraded, is still the user's origin.
  if (w.origin == w.u) {
    w.origin_owned = std::make_unique<url>(*upgraded);
    w.origin = w.origin_owned.get();
  }
  w.owned = std::move(upgraded);
  w.u = w.owned.get();
  w.current_text = w.u->url;
  w.hsts_upgraded = true;
}

// One request of the walk, through the loop of its scheme; false when the
// proxy is unusable, which ends the walk.
bool walk_request(retrieval_walk &w, uerr_t *result) {
  w.newloc.reset();
  w.file.reset();
  walk_hsts(w);
  url_ptr proxy_url;
  if (!walk_proxy(w, &proxy_url)) {
    *result = RES_PROXY_ERROR;
    return false;
  }
  // A proxy speaking HTTP carries any scheme; otherwise the URL's own
  // scheme chooses the loop.
  url_scheme_t via = proxy_url && proxy_url->scheme == scheme_http ? scheme_http : w.u->scheme;
  auto run = loop_for(via);
  *result = RES_NONE;
  if (!run) return true;
  w.req.own_origin = same_origin(w.u, w.origin);
  loop_call call{w.u, w.in.parsed, &w.newloc, &w.file, w.referer, &w.dt, proxy_url.get(),
                 w.in.iri, w.in.recursive, opt.glob && w.redirection_count == 0, &w.req};
  *result = run(call);
  if (via == scheme_ftp && w.redirection_count && w.file && has_html_suffix_p(*w.file))
    w.dt |= doc_html;
  return true;
}

// Move the walk to the location a redirection named; false, with *RESULT
// set, when the walk ends here.
bool walk_redirect(retrieval_walk &w, uerr_t *result) {
  if (!w.newloc) {
    logprintf(log_notquiet, "%s", _("Redirection without a location.\n"));
    *result = RES_BAD_STATUS;
    return false;
  }
  w.file.reset();
  // Servers also send relative locations.
  std::string merged = uri_merge(w.current_text, *w.newloc);
  if (iri *i = w.in.iri) {
    i->to_utf8 = opt.iri;
    i->content_encoding.reset();
    i->unconverted_url.reset();
  }
  int uerr = 0;
  url_ptr newloc_parsed = url_parse(merged, &uerr, w.in.iri, true);
  if (!newloc_parsed) {
    logprintf(log_notquiet, "%s: %s.\n", escnonprint_uri(hide_url_password(merged).c_str()).c_str(),
              url_error(merged, uerr).c_str());
    return false;
  }
  w.current_text = newloc_parsed->url;
  if (++w.redirection_count > opt.maxredirect) {
    logprintf(log_notquiet, _("%d redirections exceeded.\n"), opt.maxredirect);
    *result = RES_BAD_STATUS;
    return false;
  }
  w.owned = std::move(newloc_parsed);
  w.u = w.owned.get();
  // 301, 302 and 303 turn the request into a plain GET for the rest of
  // the walk; 307 and 308 repeat it as it was.
  if (*result == RES_REDIRECT) {
    w.req.method.reset();
    w.req.bodydata.reset();
    w.req.bodyfile.reset();
  }
  return true;
}

// A document not retrieved with its URL read as UTF-8 is asked for once
// more with the URL as it was given; true when the walk is to go on.
bool walk_iri_fallback(retrieval_walk &w) {
  iri *i = w.in.iri;
  if ((w.dt & doc_retrieved) || !i || !i->to_utf8) return false;
  i->to_utf8 = false;
  int uerr = 0;
  url_ptr again = url_parse(w.in.origurl, &uerr, i, true);
  if (!again) {
    DEBUGP(("[Couldn't fallback to non-utf8 for %s\n",
            quote(hide_url_password(w.current_text)).c_str()));
    return false;
  }
  // Asking again for the very same URL would only repeat the answer.
  if (again->url == w.u->url) return false;
  DEBUGP(("[IRI fallbacking to non-utf8 for %s\n", quote(hide_url_password(w.current_text)).c_str()));
  w.current_text = again->url;
  w.owned = std::move(again);
  w.u = w.owned.get();
  w.iri_fallbacked = true;
  return true;
}

// Recursion and link conversion learn here which URL became which file.
void walk_register(const retrieval_walk &w) {
  if (!w.file || !(w.dt & doc_retrieved)) return;
  register_download(w.u->url, *w.file);
  if ((w.redirection_count || w.hsts_upgraded) && !w.req.spider && w.u->url != w.in.origurl)
    register_redirection(w.in.origurl, w.u->url);
  if (w.dt & doc_html) register_html(*w.file);
  if (w.dt & doc_css) register_css(*w.file);
}

}  // namespace

uerr_t retrieve_url(const retrieval_input &in, retrieval_result *out) {
  const char *referer = in.referer ? in.referer : opt.referer ? opt.referer->c_str() : nullptr;
  retrieval_walk w{
      .in = in, .req = in.request, .referer = referer, .current_text = in.origurl, .u = in.parsed,
      .origin = in.parsed};
  uerr_t result;
  for (;;) {
    if (!walk_request(w, &result)) break;
    if (result == RES_REDIRECT || result == RES_REDIRECT_KEEP_POST) {
      if (walk_redirect(w, &result)) continue;
      break;
    }
    if (!walk_iri_fallback(w)) break;
  }
  walk_register(w);
  if (out) {
    out->doc_flags = w.dt;
    out->local_file = std::move(w.file);
    out->redirected_url.reset();
    if (w.redirection_count || w.iri_fallbacked || w.hsts_upgraded)
      out->redirected_url = w.current_text;
  }
  if (in.register_status) inform_exit_status(result);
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
  if (!name || !url_has_scheme(name)) return false;
  return first_input_file_url.exchange(false);
}
