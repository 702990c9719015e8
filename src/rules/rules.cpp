// Accept and reject rules: the two regular-expression dialects and the file-name suffix tests.
#include "rules/rules.h"

#include <cstdio>
#include <cstring>
#include <regex.h>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/strutil.h"

std::shared_ptr<void> compile_posix_regex(const char *pattern) {
  auto re = std::make_unique<regex_t>();
  int err = regcomp(re.get(), pattern, REG_EXTENDED | REG_NOSUB);
  if (err != 0) {
    char msg[512];
    regerror(err, re.get(), msg, sizeof msg);
    fprintf(stderr, _("Invalid regular expression %s, %s\n"), quote(pattern), msg);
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
    logprintf(log_verbose, _("Error while matching %s: %d\n"), quote(text), rc);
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
    fprintf(stderr, _("Invalid regular expression %s, %s\n"), quote(pattern),
            reinterpret_cast<const char *>(msg));
    return nullptr;
  }
  return std::shared_ptr<void>(code, [](void *c) { pcre2_code_free(static_cast<pcre2_code *>(c)); });
}

bool match_pcre_regex(const void *compiled, const char *text) {
  const pcre2_code *code = static_cast<const pcre2_code *>(compiled);
  // Room for ten sub-matches, as many as any accept rule could use.
  pcre2_match_data *md = pcre2_match_data_create(10, nullptr);
  if (!md) return false;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), strlen(text), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  if (rc >= 0) return true;
  if (rc != PCRE2_ERROR_NOMATCH)
    logprintf(log_verbose, _("Error while matching %s: %d\n"), quote(text), rc);
  return false;
}

std::optional<std::string_view> suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view s = name.substr(dot + 1);
  if (s.find('/') != std::string_view::npos) return std::nullopt;
  return s;
}

bool has_html_suffix_p(std::string_view name) {
  std::optional<std::string_view> s = suffix(name);
  if (!s || s->empty()) return false;
  return c_strcaseeq(*s, "html") || c_strcaseeq(*s, "htm") ||
         c_strcaseeq(s->substr(1), "html");
}
