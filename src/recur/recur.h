// Recursive retrieval: a breadth-first walk from one start URL over the links
// of every HTML and CSS document fetched, within the depth, host, directory,
// name, expression and robots limits of `opt`, never queueing a URL twice.
// Each download goes through retrieve_url, which registers what was saved;
// the registry also keeps a later start URL from fetching a URL again.
//
// The queue and the blacklist live in the run's crawl state, so a crawl
// with a state file continues where an earlier run stopped.  The blacklist
// given to download_child_p belongs to its caller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/exits.h"
#include "util/hash.h"

struct url;
struct iri;
struct urlpos;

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
