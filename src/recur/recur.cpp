// Recursive retrieval: the breadth-first queue, retrieve_tree, and the link and redirection tests.
#include "recur/recur.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "core/options.h"
#include "crawl/crawl_redis.h"
#include "crawl/crawl_state.h"
#include "css/css_url.h"
#include "hsts/hsts_run.h"
#include "html/html_url.h"
#include "http/http.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/host.h"
#include "recur/res.h"
#include "registry/registry.h"
#include "retr/retr.h"
#include "rules/rules.h"
#include "sched/sched.h"
#include "sched/sched_order.h"
#include "sched/sched_run.h"
#include "url/iri.h"
#include "url/link_collect.h"
#include "url/url.h"
#include "url/urlpos.h"
#include "util/fsutil.h"
#include "util/hex.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"
#include "warc/warc.h"

namespace {

// The blacklist a decision reads and writes: a caller's own set, or the
// crawl state's seen set.
struct seen_ref {
  string_set *set = nullptr;
  crawl_state *state = nullptr;
};

// A URL for a debug line: never with its password.
std::string shown(const std::string &url) { return hide_url_password(url); }

// The blacklist key of a URL text: the crawl state's seen-set key.
std::string blacklist_key(std::string_view url) { return crawl_seen_key(url); }

void blacklist_add(seen_ref seen, std::string_view url) {
  if (seen.state)
    seen.state->seen_add(blacklist_key(url));
  else
    string_set_add(seen.set, blacklist_key(url));
}

bool blacklisted(seen_ref seen, std::string_view url) {
  return seen.state ? seen.state->seen_contains(blacklist_key(url))
                    : string_set_contains(seen.set, blacklist_key(url));
}

bool http_like(const url *u) { return u->scheme == scheme_http || u->scheme == scheme_https; }

// The robots rules of U's host, fetched the first time the host and port
// come up and kept for the rest of the run, failures included.
const robots_specs *robots_for(const url *u, const iri *i) {
  // In a shared crawl one worker fetches a host's robots.txt; the others
  // wait for its result (a claim of a worker that died runs out).
  crawl_state *state = crawl_current();
  if (crawl_shared_p(state))
    while (!res_specs_registered(u->host, u->port) && !state->robots_claim(u->host, u->port) &&
           state->failed().empty())
      xsleep(0.05);
  if (!res_specs_registered(u->host, u->port)) {
    std::optional<std::string> rfile;
    robots_specs_ptr specs;
    if (res_retrieve_file(u->url.c_str(), &rfile, i)) {
      specs = res_parse_from_file(rfile->c_str());
      if (opt.deleteafter || opt.spider) {
        logprintf(log_verbose, _("Removing %s.\n"), rfile->c_str());
        if (unlink(rfile->c_str()) != 0) logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
        register_delete_file(*rfile);
      }
    } else {
      specs = res_parse("");
    }
    res_register_specs(u->host, u->port, std::move(specs));
  }
  return res_get_specs(u->host, u->port);
}

// The tests of download_child_p, first refusal wins.
bool child_passes(const urlpos *link, const url *parent, int depth, const url *start,
                  seen_ref blacklist, const iri *i) {
  const url *u = link->url.get();
  const std::string &text = u->url;

  if (blacklisted(blacklist, text)) {
    if (opt.spider) DEBUGP(("download_child_p: parent->url is: %s\n", quote(hide_url_password(parent->url)).c_str()));
    DEBUGP(("Already on the black list.\n"));
    return false;
  }
  if (opt.httpsonly && u->scheme != scheme_https) {
    DEBUGP(("Not following non-HTTPS links.\n"));
    return false;
  }
  // A walk that starts at an FTP URL (fetched through an HTTP proxy) follows
  // its FTP links whatever --follow-ftp says: they are all it can lead to.
  bool followftp = opt.followftp || start->scheme == scheme_ftp;
  if (!http_like(u) && !(u->scheme == scheme_ftp && followftp)) {
    DEBUGP(("Not following non-HTTP schemes.\n"));
    return false;
  }
  if (http_like(u) && opt.relativeonly && !link->was_relative) {
    DEBUGP(("It doesn't really look like a relative link.\n"));
    return false;
  }
  if (!accept_domain(u)) {
    DEBUGP(("The domain was not accepted.\n"));
    return false;
  }
  // Requisites of an accepted page may live anywhere on the host.
  if (opt.noparent && schemes_are_similar_p(u->scheme, start->scheme) &&
      c_strcaseeq(u->host, start->host) && (u->scheme != start->scheme || u->port == start->port) &&
      !(opt.pagerequisites && link->is_inline) && !subdir_p(start->dir, u->dir)) {
    DEBUGP(("Going to \"%s\" would escape \"%s\" with no_parent on.\n", u->dir.c_str(),
            start->dir.c_str()));
    return false;
  }
  if ((!opt.includedirectories.empty() || !opt.excludedirectories.empty()) && !accdir(u->dir)) {
    DEBUGP(("%s (%s) is excluded/not-included.\n", shown(text).c_str(), u->dir.c_str()));
    return false;
  }
  if (!accept_url(text.c_str())) {
    DEBUGP(("%s is excluded/not-included through regex.\n", shown(text).c_str()));
    return false;
  }
  // HTML pages are spared -A/-R while they can still lead to wanted files:
  // '-A jpg' has to walk the pages to find the images.
  if (!u->file.empty() &&
      (!has_html_suffix_p(u->file) ||
       (opt.reclevel != -1 && depth >= opt.reclevel - 1 && !opt.pagerequisites)) &&
      !acceptable(u->file)) {
    DEBUGP(("%s (%s) does not match acc/rej rules.\n", shown(text).c_str(), u->file.c_str()));
    return false;
  }
  if (schemes_are_similar_p(u->scheme, parent->scheme) && !opt.spanhosts &&
      !c_strcaseeq(parent->host, u->host)) {
    DEBUGP(("This is not the same hostname as the parent's (%s and %s).\n", u->host.c_str(),
            parent->host.c_str()));
    return false;
  }
  if (opt.robots && http_like(u) && !res_match_path(robots_for(u, i), u->path)) {
    DEBUGP(("Not following %s because robots.txt forbids it.\n", shown(text).c_str()));
    blacklist_add(blacklist, text);
    return false;
  }
  return true;
}

// Delete a fetched file that is not to be kept, once its links were read.
void remove_unwanted(const std::string &file) {
  bool by_option = opt.deleteafter || opt.spider;
  DEBUGP(("Removing file due to %s in recursive_retrieve():\n",
          opt.deleteafter ? "--delete-after"
          : opt.spider    ? "--spider"
                          : "recursive rejection criteria"));
  logprintf(log_verbose,
            by_option ? _("Removing %s.\n") : _("Removing %s since it should be rejected.\n"),
            file.c_str());
  if (unlink(file.c_str()) != 0) logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
  logputs(log_verbose, "\n");
  register_delete_file(file);
}

}  // namespace

namespace {

bool decide_child(const urlpos *link, const url *parent, int depth, const url *start_url_parsed,
                  seen_ref blacklist, const iri *i) {
  DEBUGP(("Deciding whether to enqueue \"%s\".\n", shown(link->url->url).c_str()));
  if (!child_passes(link, parent, depth, start_url_parsed, blacklist, i)) {
    DEBUGP(("Decided NOT to load it.\n"));
    return false;
  }
  DEBUGP(("Decided to load it.\n"));
  return true;
}

bool decide_redirect(const std::string &redirected, const url *orig_parsed, int depth,
                     const url *start_url_parsed, seen_ref blacklist, const iri *i) {
  int err = 0;
  url_ptr new_parsed = url_parse(redirected, &err, nullptr, false);
  if (!new_parsed) {
    // The retrieval driver parsed this text already; should it fail now,
    // the document is simply not scanned.
    DEBUGP(("Redirection \"%s\" failed the test.\n", shown(redirected).c_str()));
    return false;
  }
  // A link record with no flags: no relative-link or requisite exceptions.
  urlpos upos;
  upos.url = std::move(new_parsed);
  bool success = decide_child(&upos, orig_parsed, depth, start_url_parsed, blacklist, i);
  if (!success) DEBUGP(("Redirection \"%s\" failed the test.\n", shown(redirected).c_str()));
  return success;
}

}  // namespace

bool download_child_p(const urlpos *link, const url *parent, int depth,
                      const url *start_url_parsed, string_set *blacklist, const iri *i) {
  return decide_child(link, parent, depth, start_url_parsed, {.set = blacklist}, i);
}

bool descend_redirect_p(const std::string &redirected, const url *orig_parsed, int depth,
                        const url *start_url_parsed, string_set *blacklist, const iri *i) {
  return decide_redirect(redirected, orig_parsed, depth, start_url_parsed, {.set = blacklist}, i);
}

namespace {

// One walk of retrieve_tree: its start, and the crawl state that holds its
// queue and blacklist.
struct tree_walk {
  const url *start;
  crawl_state *state;
  uerr_t status = RES_OK;
  seen_ref seen() const { return {.state = state}; }
};

// A leased item as the visit reads it.
struct queue_element {
  std::string url;
  std::optional<std::string> referer;  // none for the start URL
  int depth = 0;
  bool allow_html = false;  // may be scanned as HTML if served as HTML
  bool expect_css = false;  // to be scanned as CSS whatever its type
  crawl_encoding encoding;
};

// What became of one dequeued URL.
struct visit {
  std::string url;                         // the URL its links are relative to
  std::optional<std::string> file;         // the local file, fetched or known
  std::optional<std::string> redirected;   // where a redirection led
  bool descend = false, is_css = false, requisites_only = false;
};

// A URL fetched before, by this walk or an earlier one: its file is read
// again when it is of the kind the link expects.
void visit_known(const queue_element &el, const std::string &known, visit &v) {
  v.file = known;
  DEBUGP(("Already downloaded \"%s\", reusing it from \"%s\".\n", shown(v.url).c_str(),
          known.c_str()));
  if (el.expect_css && registered_css_p(known)) {
    v.descend = true;
    v.is_css = true;
  } else if (el.allow_html && registered_html_p(known)) {
    v.descend = true;
  }
}

// Fetch the element's URL into V; false when its text does not even parse.
// *PARSED receives the parsed URL, *STATUS the retrieval's outcome.
bool visit_retrieve(const queue_element &el, iri *i, visit &v, url_ptr *parsed,
                    uerr_t *status) {
  int uerr = 0;
  url_ptr url_parsed = url_parse(v.url, &uerr, i, true);
  if (!url_parsed) {
    logprintf(log_notquiet, "%s: %s.\n", hide_url_password(v.url).c_str(),
              url_error(v.url, uerr).c_str());
    inform_exit_status(RES_URL_ERROR);
    return false;
  }
  retrieval_result got;
  *status = retrieve_url({.parsed = url_parsed.get(),
                          .origurl = v.url,
                          .referer = el.referer ? el.referer->c_str() : nullptr,
                          .iri = i,
                          .register_status = true},
                         &got);
  v.file = std::move(got.local_file);
  v.redirected = std::move(got.redirected_url);
  int dt = got.doc_flags;
  bool ok = v.file && *status == RES_OK && (dt & doc_retrieved);
  if (el.allow_html && ok && (dt & doc_html)) v.descend = true;
  // A document queued from @import is read as CSS whatever its type.
  if (ok && ((dt & doc_css) || el.expect_css)) {
    v.descend = true;
    v.is_css = true;
  }
  *parsed = std::move(url_parsed);
  return true;
}

// After a redirection the document is scanned only when its target passes
// as a link of the URL that redirected; its links are relative to where
// it was found.
void visit_redirect(tree_walk &w, const queue_element &el, iri *i, const url *url_parsed,
                    visit &v) {
  if (v.redirected) {
    if (v.descend) {
      if (decide_redirect(*v.redirected, url_parsed, el.depth, w.start, w.seen(), i))
        blacklist_add(w.seen(), v.url);
      else
        v.descend = false;
    }
    v.url = *v.redirected;
  } else {
    v.url = url_parsed->url;
  }
}

// Fetch the element's URL; false when its text does not even parse.
bool visit_fetch(tree_walk &w, const queue_element &el, iri *i, visit &v) {
  url_ptr url_parsed;
  if (!visit_retrieve(el, i, v, &url_parsed, &w.status)) return false;
  visit_redirect(w, el, i, url_parsed.get(), v);
  return true;
}

// Past the depth limit only page requisites are still wanted, and those
// only one or two levels further.
void visit_limit_depth(const queue_element &el, visit &v) {
  if (!v.descend || opt.reclevel == -1 || el.depth < opt.reclevel) return;
  if (opt.pagerequisites && (el.depth == opt.reclevel || el.depth == opt.reclevel + 1)) {
    v.requisites_only = true;
  } else {
    DEBUGP(("Not descending further; at depth %d, max. %d.\n", el.depth, opt.reclevel));
    v.descend = false;
  }
}

void enqueue(tree_walk &w, const crawl_item &item) {
  DEBUGP(("Enqueuing %s at depth %d\n", quote_n(0, hide_url_password(item.url)).c_str(), item.depth));
  w.state->enqueue(item);
  if (item.encoding.uri_encoding)
    DEBUGP(("[IRI Enqueuing %s with %s\n", quote_n(0, hide_url_password(item.url)).c_str(),
            quote_n(1, *item.encoding.uri_encoding).c_str()));
}

// Queue the links of the visited document that pass download_child_p.
void visit_enqueue_children(tree_walk &w, const queue_element &el, iri *i, visit &v) {
  bool meta_disallow_follow = false;
  std::optional<urlpos_list> children =
      v.is_css ? get_urls_css_file(v.file->c_str(), v.url.c_str())
               : get_urls_html(v.file->c_str(), v.url.c_str(), &meta_disallow_follow, i);
  if (opt.robots && meta_disallow_follow) children.reset();
  if (!children || children->empty()) return;
  int uerr = 0;
  url_ptr url_parsed = url_parse(v.url, &uerr, i, true);
  if (!url_parsed) return;
  crawl_item item;
  item.referer = url_parsed->user ? url_string(url_parsed.get(), auth_hide_credentials) : v.url;
  item.depth = el.depth + 1;
  // The children are read in the charset their document turned out to use.
  iri_ptr child_iri = iri_new();
  set_uri_encoding(child_iri.get(), i->content_encoding ? i->content_encoding->c_str() : nullptr,
                   false);
  item.encoding = {child_iri->uri_encoding, child_iri->content_encoding, child_iri->to_utf8};
  for (const std::unique_ptr<urlpos> &child : *children) {
    if (child->not_for_download) continue;
    if (v.requisites_only && !child->is_inline) continue;
    // A link to a known HSTS host is followed over https, so that
    // --https-only, the hosts and the black list judge the URL asked for.
    std::optional<std::string> before_hsts;
    if (child->url->scheme == scheme_http) before_hsts = child->url->url;
    if (before_hsts && hsts_upgrade_url(child->url.get())) blacklist_add(w.seen(), *before_hsts);
    if (!decide_child(child.get(), url_parsed.get(), el.depth, w.start, w.seen(), i)) continue;
    item.url = child->url->url;
    item.allow_html = child->expects_html;
    item.expect_css = child->expects_css;
    item.requisite = child->is_inline;
    enqueue(w, item);
    blacklist_add(w.seen(), child->url->url);
  }
}

// What a visit leads to once its document is in: its links queued, its
// file dropped when it is not to be kept.
void visit_conclude(tree_walk &w, const queue_element &el, iri *i, visit &v) {
  visit_limit_depth(el, v);
  if (v.descend) visit_enqueue_children(w, el, i, v);

  if (v.file && (opt.deleteafter || opt.spider || !acceptable(*v.file)) &&
      file_exists_p(v.file->c_str()))
    remove_unwanted(*v.file);

  // A redirection target that left nothing registered (it failed, or was
  // just deleted) would otherwise be asked for again by the next link to it.
  if (v.redirected && !registered_file_of(*v.redirected)) blacklist_add(w.seen(), *v.redirected);
}

// The encoding context an element is read in, its own copy.
iri_ptr iri_of(const queue_element &el) {
  iri_ptr i = iri_new();
  i->uri_encoding = el.encoding.uri_encoding;
  i->content_encoding = el.encoding.content_encoding;
  i->to_utf8 = el.encoding.to_utf8;
  return i;
}

// One dequeued element: fetch it (or reuse its file), queue its links,
// and drop the file when it is not to be kept.
void tree_visit(tree_walk &w, queue_element &el) {
  // Each document gets its own copy of the context: retrieval and link
  // collection record the charset they find in it.
  iri_ptr i = iri_of(el);
  visit v;
  v.url = std::move(el.url);
  if (std::optional<std::string> known = registered_file_of(v.url)) {
    visit_known(el, *known, v);
  } else if (!visit_fetch(w, el, i.get(), v)) {
    return;
  }
  visit_conclude(w, el, i.get(), v);
}

// ---- the walk with transfers at once ----
// Elements are fetched on the run's workers; what each visit leads to (its
// links queued, its file dropped) is committed in the order the elements
// were dequeued, under the walk's lock, so the queue grows exactly as when
// one transfer runs at a time: the same depths, the same rules, the same
// files.  Jobs hold the walk by a shared pointer: after a stop some may
// still run while the walk is over.

// Walks begun by this run, counted so that a continued crawl knows which
// start URL it stopped in.  Only the main thread starts walks.
int64_t walks_begun = 0;

// The walk's first item: its start URL, unless the state holds the queue
// of this very walk from a run that stopped in it.
void walk_begin(tree_walk &w, const url *start, const iri *pi) {
  if (w.state->counter_get("walks_done") == walks_begun - 1 && w.state->queue_count() > 0) {
    logprintf(log_verbose, _("Continuing the crawl with %s queued URLs.\n"),
              std::to_string(w.state->queue_count()).c_str());
    return;
  }
  // Workers sharing a crawl begin its first walk together: none drops what
  // another queued, and the start URL, seen by all, is queued once.
  if (!crawl_shared_p(w.state) || walks_begun > 1) {
    w.state->queue_clear();
    w.state->seen_clear();
  }
  crawl_item item;
  item.url = start->url;
  item.allow_html = true;
  if (pi) {
    item.encoding = {pi->uri_encoding, pi->content_encoding, pi->to_utf8};
  } else {
    iri_ptr working = iri_new();
    set_uri_encoding(working.get(), opt.localencoding ? opt.localencoding->c_str() : nullptr, true);
    item.encoding = {working->uri_encoding, working->content_encoding, working->to_utf8};
  }
  enqueue(w, item);
  blacklist_add(w.seen(), start->url);
}

// Takes the oldest queued item into EL; false when the walk is over.
bool walk_next(tree_walk &w, crawl_leased *lease, queue_element *el) {
  // Other workers of a shared crawl may still queue the links of what they
  // hold: the walk is over once nothing is queued or leased anywhere.
  while (!w.state->lease(lease)) {
    if (!crawl_shared_p(w.state) || !w.state->failed().empty() || w.state->queue_count() == 0)
      return false;
    xsleep(0.05);
  }
  crawl_item &it = lease->item;
  DEBUGP(("Dequeuing %s at depth %d\n", quote(hide_url_password(it.url)).c_str(), it.depth));
  *el = queue_element{std::move(it.url), std::move(it.referer), it.depth, it.allow_html,
                      it.expect_css, std::move(it.encoding)};
  return true;
}

// Lease LEASE is done and what its visit wrote becomes durable; false when
// the crawl state can no longer be written.
bool visit_commit(tree_walk &w, uint64_t lease) {
  w.state->done(lease);
  w.state->counter_put("downloaded_bytes", total_downloaded_bytes);
  w.state->counter_put("exit_status", exit_status_class());
  return w.state->commit();
}

// The walk's outcome.  A walk that ran out of URLs, or that the quota
// ended, is over: what is still queued is dropped unvisited.  Any other
// stop keeps the queue for a run that continues it.
uerr_t walk_end(tree_walk &w, int64_t walk, bool state_failed) {
  bool quota_hit = opt.quota && total_downloaded_bytes > opt.quota;
  // A shared state that is lost is a network failure, a file that cannot
  // be written a local one.
  if (state_failed || !w.state->failed().empty())
    return inform_exit_status(crawl_shared_p(w.state) ? RES_TRIES_EXCEEDED : RES_FILE_WRITE_FAILED);
  if (quota_hit || w.state->queue_count() == 0) {
    // What is still queued is dropped unvisited, and the walk is over.
    w.state->queue_clear();
    w.state->counter_put("walks_done", walk);
    if (!w.state->commit()) return inform_exit_status(RES_FILE_WRITE_FAILED);
  }
  if (quota_hit) return RES_QUOTA_EXCEEDED;
  if (w.status == RES_FILE_WRITE_FAILED) return RES_FILE_WRITE_FAILED;
  if (opt.warcfile && !warc_write_ok_p()) return RES_WARC_ERROR;
  return RES_OK;
}

// Elements dequeued ahead of their commits: enough to keep every worker
// busy while some hosts wait for a slot.
constexpr uint64_t WALK_WINDOW = 256;

struct parallel_walk {
  url start;                  // the walk's own copy
  tree_walk w;
  bool state_failed = false;  // a commit to the crawl state failed
  std::vector<uint64_t> unstarted;
  std::mutex lock;            // w (queue, blacklist, status) and in_flight
  std::condition_variable changed;
  sched_order order;
  uint64_t in_flight = 0;
};

// One element between its fetch and its commit.
struct parallel_visit {
  uint64_t lease = 0;  // the element's lease in the crawl state
  queue_element el;
  iri_ptr i;
  visit v;
  url_ptr parsed;
  bool known = false, fetched = false;
  uerr_t status = RES_OK;
};

// The walk's reasons to dequeue nothing more, as the loop of retrieve_tree
// has them; the walk's lock is held.
bool parallel_walk_ends(const parallel_walk &pw) {
  if (pw.state_failed) return true;
  if (opt.quota && total_downloaded_bytes > opt.quota) return true;
  if (pw.w.status == RES_FILE_WRITE_FAILED) return true;
  if (opt.warcfile && !warc_write_ok_p()) return true;
  return sched_stop_requested();
}

// On a worker: the element's document fetched, or found fetched before.
// A walk that has ended (a file could not be written) fetches nothing more,
// even what was submitted already.
void parallel_fetch(parallel_walk &pw, parallel_visit &pv) {
  {
    std::lock_guard<std::mutex> hold(pw.lock);
    if (parallel_walk_ends(pw)) return;
  }
  pv.i = iri_of(pv.el);
  pv.v.url = pv.el.url;
  if (std::optional<std::string> known = registered_file_of(pv.v.url)) {
    visit_known(pv.el, *known, pv.v);
    pv.known = true;
    return;
  }
  pv.fetched = visit_retrieve(pv.el, pv.i.get(), pv.v, &pv.parsed, &pv.status);
}

// In dequeue order: what the visit leads to, as tree_visit concludes it.
void parallel_commit(parallel_walk &pw, parallel_visit *pv) {
  std::lock_guard<std::mutex> hold(pw.lock);
  if (pv) {
    tree_walk &w = pw.w;
    if (!pv->known && pv->fetched) {
      w.status = pv->status;
      visit_redirect(w, pv->el, pv->i.get(), pv->parsed.get(), pv->v);
    }
    if (pv->known || pv->fetched) visit_conclude(w, pv->el, pv->i.get(), pv->v);
    if (!visit_commit(w, pv->lease)) pw.state_failed = true;
  }
  --pw.in_flight;
  pw.changed.notify_all();
}

void parallel_submit(const std::shared_ptr<parallel_walk> &pw, uint64_t lease, queue_element el) {
  uint64_t ticket = sched_order_take(&pw->order);
  int uerr = 0;
  url_ptr where = url_parse(el.url, &uerr, nullptr, false);
  auto pv = std::make_shared<parallel_visit>();
  pv->lease = lease;
  pv->el = std::move(el);
  sched_run_transfer(
      where.get(),
      [pw, pv, ticket] {
        parallel_fetch(*pw, *pv);
        sched_order_finish(&pw->order, ticket, [pw, pv] { parallel_commit(*pw, pv.get()); });
      },
      [pw, pv, ticket] {
        sched_order_finish(&pw->order, ticket, [pw, pv] {
          {
            std::lock_guard<std::mutex> hold(pw->lock);
            pw->unstarted.push_back(pv->lease);
          }
          parallel_commit(*pw, nullptr);
        });
      });
}

void parallel_walk_run(const std::shared_ptr<parallel_walk> &pw) {
  for (;;) {
    std::vector<std::pair<uint64_t, queue_element>> batch;
    {
      std::unique_lock<std::mutex> lk(pw->lock);
      bool ends = parallel_walk_ends(*pw);
      crawl_leased lease;
      queue_element el;
      while (!ends && pw->in_flight < WALK_WINDOW && walk_next(pw->w, &lease, &el)) {
        ++pw->in_flight;
        batch.emplace_back(lease.id, std::move(el));
      }
      if (batch.empty()) {
        if (pw->in_flight == 0 || sched_stop_requested()) return;
        pw->changed.wait_for(lk, std::chrono::milliseconds(100));
        continue;
      }
    }
    // Submitted without the lock: a job cancelled at once commits at once.
    for (auto &[lease, el] : batch) parallel_submit(pw, lease, std::move(el));
  }
}

uerr_t retrieve_tree_parallel(const url *start_url_parsed, const iri *pi, int64_t walk) {
  auto pw = std::make_shared<parallel_walk>();
  pw->start = *start_url_parsed;
  pw->w.start = &pw->start;
  pw->w.state = crawl_current();
  walk_begin(pw->w, &pw->start, pi);
  parallel_walk_run(pw);

  std::lock_guard<std::mutex> hold(pw->lock);
  // Leases of elements a stop left unstarted go back for a later run.
  for (uint64_t id : pw->unstarted) pw->w.state->release(id);
  return walk_end(pw->w, walk, pw->state_failed);
}

}  // namespace

uerr_t retrieve_tree(const url *start_url_parsed, const iri *pi) {
  int64_t walk = ++walks_begun;
  crawl_state *state = crawl_current();
  if (!state->failed().empty()) return RES_FILE_WRITE_FAILED;
  if (state->counter_get("walks_done") >= walk) {
    logprintf(log_verbose, _("%s was crawled by an earlier run.\n"),
              quote(hide_url_password(start_url_parsed->url)).c_str());
    return RES_OK;
  }
  if (sched_run_active()) return retrieve_tree_parallel(start_url_parsed, pi, walk);

  tree_walk w{.start = start_url_parsed, .state = state};
  walk_begin(w, start_url_parsed, pi);
  bool state_failed = false;
  crawl_leased lease;
  queue_element el;
  for (;;) {
    if (opt.quota && total_downloaded_bytes > opt.quota) break;
    if (w.status == RES_FILE_WRITE_FAILED) break;
    // Once the archive cannot be written, nothing more can be archived;
    // the failure has been reported already.
    if (opt.warcfile && !warc_write_ok_p()) break;
    if (!walk_next(w, &lease, &el)) break;
    tree_visit(w, el);
    // The document's children, blacklist entries and registry records
    // become durable together with its removal from the queue.
    if (!visit_commit(w, lease.id)) {
      state_failed = true;
      break;
    }
  }
  return walk_end(w, walk, state_failed);
}
