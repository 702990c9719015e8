// Recursive retrieval: a breadth-first walk from one start URL over the links
// of every HTML and CSS document fetched, within the depth, host, directory,
// name, expression and robots limits of `opt`, never queueing a URL twice.
// Each download goes through retrieve_url, which registers what was saved;
// the registry also keeps a later start URL from fetching a URL again.
//
// Ownership: the queue owns its elements; url_dequeue hands an element's
// contents to the caller.  The blacklist belongs to the caller of
// download_child_p.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/exits.h"
#include "util/hash.h"

struct url;
struct iri;
struct urlpos;

// One URL still to fetch.  Children of one document share their referer
// and encoding context, so a page with many links costs one copy of each.
struct queue_element {
  std::string url;
  std::shared_ptr<const std::string> referer;  // null for the start URL
  int depth = 0;                               // 0 for the start URL
  bool allow_html = false;                     // may be scanned as HTML if served as HTML
  std::shared_ptr<const struct iri> iri;       // encoding context, copied at dequeue
  bool expect_css = false;                     // to be scanned as CSS whatever its type
};

struct url_queue {
  std::deque<queue_element> elements;
  int count = 0;
  int maxcount = 0;  // the longest the queue has been, for debug output
};

void url_enqueue(url_queue *queue, std::shared_ptr<const iri> i, std::string url,
                 std::shared_ptr<const std::string> referer, int depth, bool allow_html,
                 bool expect_css);
// False when the queue is empty.
bool url_dequeue(url_queue *queue, queue_element *out);

// Fetch START_URL and, breadth-first, what it leads to.  RES_QUOTA_EXCEEDED
// when the quota ended the walk, RES_FILE_WRITE_FAILED when a file could not
// be written, else RES_OK whatever became of single URLs.  PI (may be null)
// is the start URL's encoding context.
uerr_t retrieve_tree(const url *start_url_parsed, const iri *pi);

// Whether the link LINK found in PARENT (fetched at DEPTH) is to be queued.
// May add the URL to BLACKLIST and may fetch the host's robots.txt.  The
// blacklist holds URL texts with escapes of unreserved characters decoded
// and other escapes in upper case, so spellings of one URL that differ only
// in escaping count as one.
bool download_child_p(const urlpos *link, const url *parent, int depth,
                      const url *start_url_parsed, string_set *blacklist, const iri *i);
// Whether the document reached from ORIG_PARSED by redirection to
// REDIRECTED is to be scanned: the target must pass as a link of the URL
// that redirected.
bool descend_redirect_p(const std::string &redirected, const url *orig_parsed, int depth,
                        const url *start_url_parsed, string_set *blacklist, const iri *i);
