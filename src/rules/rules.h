// Accept and reject rules: the regular-expression dialects selected by
// --regex-type, and the file-name suffix tests.  Compiled expressions are
// opaque shared handles; the match functions take what the compile
// functions returned.  Suffixes are views into the caller's name.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

// Compile a pattern; null after printing the reason on standard error.
std::shared_ptr<void> compile_posix_regex(const char *pattern);
std::shared_ptr<void> compile_pcre_regex(const char *pattern);

// True when the expression matches anywhere in `text`; a matching error is
// logged and counts as no match.
bool match_posix_regex(const void *compiled, const char *text);
bool match_pcre_regex(const void *compiled, const char *text);

// The text after the last '.' of NAME; none when there is no dot or a '/'
// follows the last one.
std::optional<std::string_view> suffix(std::string_view name);
// True for "html", "htm" and any suffix whose tail after its first
// character is "html" ("shtml", "xhtml", "phtml"), in any ASCII case.
bool has_html_suffix_p(std::string_view name);
