// Input files (-i): a local file or a URL, read as HTML or as a plain list
// of URLs; each link is fetched, or recursed into under -r and -p.
#pragma once

#include "core/exits.h"

// Fetch every URL of the input file FILE (a local file name, "-" or a URL);
// HTML forces reading it as HTML.  *COUNT receives the number of links
// processed.
uerr_t retrieve_from_file(const char *file, bool html, int *count);
