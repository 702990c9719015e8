// Links in CSS: url(...) and @import in a stretch of a document being
// scanned, appended to that document's link list.
//
// Ownership: the links found are appended to (and owned by) the context.
#pragma once

#include <cstdint>

#include "url/link_collect.h"

// Append the links of the `length` bytes at `offset` in ctx->text (a style
// attribute or element of an HTML page); positions stay offsets in the
// whole text.
void get_urls_css(collect_context *ctx, int32_t offset, int32_t length);
