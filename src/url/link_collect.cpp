// Resolving one found link into a link record.
#include "url/link_collect.h"

urlpos *append_url(std::string_view, int32_t, int32_t, collect_context *) { return nullptr; }
