// Resolving one link found in a document into a link record: the state of
// one document being scanned for links (HTML tags, inline and external CSS)
// and the function every link extractor appends through.
//
// The common case costs no parse of the base and, for a link the page
// repeats, no parse at all: the last parses of the page are remembered by
// their merged text and shared by the records that name them.  A page's
// list stops growing at --max-links-per-page.
//
// Ownership: the context owns its base, its list and its memo of parses; the
// records it holds are handed to the caller of the extractor with the list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/iri.h"
#include "url/urlpos.h"

struct collect_context {
  const char *text = nullptr;             // the document; positions are offsets here
  std::optional<std::string> base;        // set by the last '<base href>', resolved
  const char *parent_base = nullptr;      // the document's URL or --base; not owned
  const char *document_file = nullptr;    // for messages
  bool nofollow = false;                  // a robots meta tag forbids following
  urlpos_list links;                      // ordered by position

  // The parse state of the page's links, set up at the first one.
  struct parse_memo {
    std::string merged;
    std::shared_ptr<url> parsed;
  };
  bool links_started = false;
  bool links_full = false;                // --max-links-per-page reached
  iri link_iri;                           // the charset links are read in
  std::unique_ptr<std::array<parse_memo, 256>> memo;
};

// Resolve `link` against the context's base (or parent base), parse it and
// insert a new record into the context's list, keeping it ordered by
// position (of two records at one position, the later one first).  Returns
// the record, still owned by the list, or null when the link is dropped
// (unresolvable or unparsable; the reason is logged) or the list is full.
urlpos *append_url(std::string_view link, int32_t position, int32_t length,
                   collect_context *ctx);
