// Links found in documents: the links of a saved HTML file, resolved and
// flagged for recursion, page requisites and link conversion; and the reader
// of plain URL list files (-i without --force-html).
//
// Ownership: the returned lists and every record and URL in them belong to
// the caller.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "url/iri.h"
#include "url/url.h"
#include "url/urlpos.h"

// The links of the HTML file `file`, ordered by position (possibly none);
// nothing when the file cannot be read (the reason is logged).  `url` is the
// document's URL, the base of its relative links (null: --base, which may be
// unset too).  `meta_disallow_follow`, when given, receives whether a robots
// meta tag forbids following the page's links.  `iri`, when given and
// without a content encoding, takes the charset of the last
// '<meta http-equiv="content-type">' seen.
std::optional<urlpos_list> get_urls_html(const char *file, const char *url,
                                         bool *meta_disallow_follow, iri *iri);

// Read a plain list of URLs, one per line; nothing when the file cannot be
// read.  Lines that are not valid URLs are reported and skipped.  `base`,
// when given, is what relative lines are relative to (null: --base).
std::optional<urlpos_list> get_urls_file(const char *file, const char *base = nullptr);

// Build the tag and attribute filters from --follow-tags and --ignore-tags.
// get_urls_html does this once on first use; calling it again rebuilds them
// from the current options (only while no document is being scanned).
void init_interesting();
