// Quoting of user-supplied names in messages: typographic quotes in a UTF-8
// locale, apostrophes otherwise.  Results live in a small ring of buffers,
// so several quoted names can appear in one message.
#pragma once

#include <string_view>

const char *quote(std::string_view text);
// Like quote, using ring slot N explicitly (for messages quoting many names).
const char *quote_n(int n, std::string_view text);
