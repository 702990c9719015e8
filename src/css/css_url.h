// Links in CSS: url(...) anywhere and @import of a string or url(...), in a
// stretch of a document being scanned (a style attribute or element of an
// HTML page) or in a whole CSS file, resolved like the page's other links.
//
// Ownership: links found in a stretch are appended to (and owned by) the
// context; the list of a file belongs to the caller.
#pragma once

#include <cstdint>
#include <optional>

#include "url/link_collect.h"

// Append the links of the `length` bytes at `offset` in ctx->text; positions
// stay offsets in the whole text.  Links are inline and from CSS; an import
// also expects CSS.
void get_urls_css(collect_context *ctx, int32_t offset, int32_t length);

// The same for the value of a style attribute, as written between its
// quotes: the HTML character references in it stand for the characters the
// stylesheet holds, so a URL quoted with "&quot;" (as page generators write
// quotes inside attributes) is taken without those references and every
// reference in a URL is decoded.  Positions still cover the URL as written.
void get_urls_css_attribute(collect_context *ctx, int32_t offset, int32_t length);

// The links of the CSS file `file`, resolved against `url` (null: --base);
// nothing when the file cannot be read (the reason is logged).
std::optional<urlpos_list> get_urls_css_file(const char *file, const char *url);
