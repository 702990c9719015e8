// Accept and reject rules: the regular-expression dialects selected by
// --regex-type.  Compiled expressions are opaque shared handles; the match
// functions take what the compile functions returned.
#pragma once

#include <memory>

// Compile a pattern; null after printing the reason on standard error.
std::shared_ptr<void> compile_posix_regex(const char *pattern);
std::shared_ptr<void> compile_pcre_regex(const char *pattern);

// True when the expression matches anywhere in `text`; a matching error is
// logged and counts as no match.
bool match_posix_regex(const void *compiled, const char *text);
bool match_pcre_regex(const void *compiled, const char *text);
