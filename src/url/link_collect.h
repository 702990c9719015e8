// Resolving one link found in a document into a link record: the state of
// one document being scanned for links (HTML tags, inline and external CSS)
// and the function every link extractor appends through.
//
// Ownership: the context owns its base and its list; the records it holds
// are handed to the caller of the extractor with the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/urlpos.h"

struct collect_context {
  const char *text = nullptr;             // the document; positions are offsets here
  std::optional<std::string> base;        // set by the last '<base href>', resolved
  const char *parent_base = nullptr;      // the document's URL or --base; not owned
  const char *document_file = nullptr;    // for messages
  bool nofollow = false;                  // a robots meta tag forbids following
  urlpos_list links;                      // ordered by position
};

// Resolve `link` against the context's base (or parent base), parse it and
// insert a new record into the context's list, keeping it ordered by
// position (of two records at one position, the later one first).  Returns
// the record, still owned by the list, or null when the link is dropped
// (unresolvable or unparsable; the reason is logged).
urlpos *append_url(std::string_view link, int32_t position, int32_t length,
                   collect_context *ctx);
