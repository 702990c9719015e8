// Links in CSS.  The CSS tokenizer is not part of this build yet: stretches
// of inline CSS handed over by the HTML link collector yield no links.
#include "css/css_url.h"

void get_urls_css(collect_context *, int32_t, int32_t) {}
