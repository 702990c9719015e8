// The HTML tag scanner.
#include "html/html_parse.h"

void map_html_tags(const char *, int32_t, tag_callback_t, void *, int, const string_set *,
                   const string_set *) {}
int decode_entity(const char **, const char *) { return -1; }
const char *find_comment_end(const char *, const char *) { return nullptr; }
const char *advance_declaration(const char *begin, const char *) { return begin + 1; }
