// Links found in documents: the reader of plain URL list files (-i without
// --force-html).
//
// Ownership: the returned list and every record and URL in it belong to the
// caller.
#pragma once

#include <memory>
#include <vector>

#include "url/url.h"
#include "url/urlpos.h"

// Read a plain list of URLs, one per line; nothing when the file cannot be
// read.  Lines that are not valid URLs are reported and skipped.
std::optional<urlpos_list> get_urls_file(const char *file);
