// Accept and reject rules: the file-name, directory and URL predicates, the two regular-expression dialects, the suffix tests.
#include "rules/rules.h"

#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <regex.h>
#include <string>

// The width must be set before pcre2.h is included, because the header uses it to map generic
// names such as pcre2_compile to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/strutil.h"

// The unique_ptr owns the regex_t until regcomp succeeds, so a failed compile frees the memory
// with a plain delete. On success the shared handle takes over, and its deleter restores the type
// that void hides.
std::shared_ptr<void> compile_posix_regex(const char *pattern) {
  auto re = std::make_unique<regex_t>();
  // REG_NOSUB asks for a yes or no answer only, which is why match_posix_regex passes no match
  // array.
  int err = regcomp(re.get(), pattern, REG_EXTENDED | REG_NOSUB);
  if (err != 0) {
    char msg[512];
    regerror(err, re.get(), msg, sizeof msg);
    fprintf(stderr, _("Invalid regular expression %s, %s\n"), quote(pattern).c_str(), msg);
    return nullptr;
  }
  // Only a compiled expression may be released with regfree.
  return std::shared_ptr<void>(re.release(), [](void *r) {
    regfree(static_cast<regex_t *>(r));
    delete static_cast<regex_t *>(r);
  });
}

bool match_posix_regex(const void *compiled, const char *text) {
  int rc = regexec(static_cast<const regex_t *>(compiled), text, 0, nullptr, 0);
  if (rc == 0) return true;
  if (rc != REG_NOMATCH)
    logprintf(log_verbose, _("Error while matching %s: %d\n"), quote(text).c_str(), rc);
  return false;
}

std::shared_ptr<void> compile_pcre_regex(const char *pattern) {
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   0, &errcode, &erroffset, nullptr);
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(errcode, msg, sizeof msg);
    fprintf(stderr, _("Invalid regular expression %s, %s\n"), quote(pattern).c_str(),
            reinterpret_cast<const char *>(msg));
    return nullptr;
  }
  return std::shared_ptr<void>(code, [](void *c) { pcre2_code_free(static_cast<pcre2_code *>(c)); });
}

// The handle is cast unchecked, so it must come from compile_pcre_regex, not from the POSIX
// compiler.
bool match_pcre_regex(const void *compiled, const char *text) {
  const pcre2_code *code = static_cast<const pcre2_code *>(compiled);
  // Room for ten sub-matches, as many as any accept rule could use.
  pcre2_match_data *md = pcre2_match_data_create(10, nullptr);
  if (!md) return false;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), strlen(text), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  // Zero is a match too: pcre2_match returns it when the expression matched but had more groups
  // than the match data holds.
  if (rc >= 0) return true;
  if (rc != PCRE2_ERROR_NOMATCH)
    logprintf(log_verbose, _("Error while matching %s: %d\n"), quote(text).c_str(), rc);
  return false;
}

// "a.tar.gz" gives "gz" and "name." gives an empty suffix, which differs from none. In
// "dir.d/file" the last dot belongs to the directory, so the slash in "d/file" makes the answer
// none.
std::optional<std::string_view> suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view s = name.substr(dot + 1);
  if (s.find('/') != std::string_view::npos) return std::nullopt;
  return s;
}

bool has_html_suffix_p(std::string_view name) {
  std::optional<std::string_view> s = suffix(name);
  // An empty suffix has to stop here, since substr(1) on it would throw.
  if (!s || s->empty()) return false;
  return c_strcaseeq(*s, "html") || c_strcaseeq(*s, "htm") ||
         c_strcaseeq(s->substr(1), "html");
}

bool has_wildcards_p(std::string_view string) {
  return string.find_first_of("*?[]") != std::string_view::npos;
}

// Returns fnmatch's own result, so 0 means a match.
int fnmatch_nocase(const char *pattern, const char *string, int flags) {
  return fnmatch(xstrdup_lower(pattern).c_str(), xstrdup_lower(string).c_str(), flags);
}

namespace {

// fnmatch under --ignore-case or not; the strings need their terminators.
bool pattern_matches(const std::string &pattern, std::string_view text, int flags) {
  std::string t(text);
  int rc = opt.ignorecase ? fnmatch_nocase(pattern.c_str(), t.c_str(), flags)
                          : fnmatch(pattern.c_str(), t.c_str(), flags);
  return rc == 0;
}

bool chars_equal(char a, char b, bool fold_case) {
  return fold_case ? c_tolower(a) == c_tolower(b) : a == b;
}

std::string_view drop_leading_slash(std::string_view s) {
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

}  // namespace

bool match_tail(std::string_view string, std::string_view tail, bool fold_case) {
  // Without this test the unsigned subtraction below would wrap and substr would throw.
  if (tail.size() > string.size()) return false;
  std::string_view end = string.substr(string.size() - tail.size());
  return fold_case ? c_strcaseeq(end, tail) : end == tail;
}

bool in_acclist(const std::vector<std::string> &list, std::string_view name, bool backward) {
  for (const std::string &entry : list) {
    if (has_wildcards_p(entry)) {
      // No flags: '*' also covers '/' and a leading dot.
      if (pattern_matches(entry, name, 0)) return true;
    } else if (backward) {
      // A plain entry needs no dot before it: "gif" matches "a.gif" and also "xgif".
      if (match_tail(name, entry, opt.ignorecase)) return true;
    } else if (opt.ignorecase ? c_strcaseeq(name, entry) : name == entry) {
      return true;
    }
  }
  return false;
}

bool acceptable(std::string_view name) {
  // The one output file is what the user asked for, whatever the lists say.
  if (opt.outputdocument && *opt.outputdocument == name) return true;
  // The lists see only the last path component: "a/b/c.gif" is tested as "c.gif", and a name
  // ending in '/' as the empty string.
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // With both lists set, a name must match the accept list and can still be turned down by the
  // reject list.
  if (!opt.accept.empty()) {
    if (!in_acclist(opt.accept, name, true)) return false;
    return opt.reject.empty() || !in_acclist(opt.reject, name, true);
  }
  if (!opt.reject.empty()) return !in_acclist(opt.reject, name, true);
  return true;
}

// An unset expression places no limit. regex_match_fn must belong to the dialect that compiled
// both handles. Since a matching error counts as no match, it fails the accept test but passes the
// reject test.
bool accept_url(const char *url) {
  if (opt.acceptregex_compiled && !opt.regex_match_fn(opt.acceptregex_compiled.get(), url))
    return false;
  if (opt.rejectregex_compiled && opt.regex_match_fn(opt.rejectregex_compiled.get(), url))
    return false;
  return true;
}

// After the common prefix, D1 must be used up and D2 must end or continue with '/'. For "a/b" and
// "a/bc", i stops at 3 and d2[3] is 'c', so the answer is false.
bool subdir_p(std::string_view d1, std::string_view d2) {
  if (d1.empty()) return true;
  size_t i = 0;
  while (i < d1.size() && i < d2.size() && chars_equal(d1[i], d2[i], opt.ignorecase)) ++i;
  return i == d1.size() && (i == d2.size() || d2[i] == '/');
}

// Only the entries lose their leading slash here; DIRECTORY must come without one, as accdir
// passes it. An entry of "/" becomes empty, and subdir_p lets that cover every directory.
bool dir_matches_p(const std::vector<std::string> &list, std::string_view directory) {
  for (const std::string &whole : list) {
    std::string_view entry = drop_leading_slash(whole);
    if (has_wildcards_p(entry)) {
      // FNM_PATHNAME: wildcards stay within one directory level, and the
      // pattern has to cover the whole directory.
      if (pattern_matches(std::string(entry), directory, FNM_PATHNAME)) return true;
    } else if (subdir_p(entry, directory)) {
      return true;
    }
  }
  return false;
}

// Exclusion wins: a directory covered by both lists is refused.
bool accdir(std::string_view directory) {
  directory = drop_leading_slash(directory);
  if (!opt.includedirectories.empty() && !dir_matches_p(opt.includedirectories, directory))
    return false;
  if (!opt.excludedirectories.empty() && dir_matches_p(opt.excludedirectories, directory))
    return false;
  return true;
}
