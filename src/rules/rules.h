// Accept and reject rules: whether a file name, a directory or a URL is
// wanted under -A/-R, -I/-X and --accept-regex/--reject-regex (all read
// from `opt`), the regular-expression dialects selected by --regex-type,
// the file-name suffix tests and the wildcard detector.  The predicates
// have no side effects.  Compiled expressions are opaque shared handles;
// the match functions take what the compile functions returned.  Suffixes
// are views into the caller's name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// NAME (which may contain directories) passes -A and -R; the -O file is
// always acceptable.
bool acceptable(std::string_view name);
// The whole URL text passes --accept-regex and --reject-regex.
bool accept_url(const char *url);
// DIRECTORY (with or without a leading '/') passes -I and -X.
bool accdir(std::string_view directory);
// Some entry of LIST (a wildcard pattern, or a leading path) covers
// DIRECTORY.
bool dir_matches_p(const std::vector<std::string> &list, std::string_view directory);
// D1 is D2 or a leading path of it ("a/b" leads "a/b/c", not "a/bc").
bool subdir_p(std::string_view d1, std::string_view d2);
// Some entry of LIST matches NAME: a pattern by fnmatch, a plain entry as a
// tail of NAME when BACKWARD, else as the whole of it.
bool in_acclist(const std::vector<std::string> &list, std::string_view name, bool backward);
// STRING ends with TAIL (ASCII case folded when FOLD_CASE).
bool match_tail(std::string_view string, std::string_view tail, bool fold_case);
// fnmatch over ASCII-lower-cased copies of both strings.
int fnmatch_nocase(const char *pattern, const char *string, int flags);
// STRING holds any of '*', '?', '[' or ']'.
bool has_wildcards_p(std::string_view string);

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
