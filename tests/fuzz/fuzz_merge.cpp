// Merging a link with a base: never a crash, the merge keeps links with a
// scheme and empty links unchanged, and whatever it produces parses (or
// fails) cleanly and prints stably.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/options.h"
#include "url/url.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  opt.verbose = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t nl = in.find('\n');
  std::string base = in.substr(0, nl);
  std::string link = nl == std::string::npos ? std::string() : in.substr(nl + 1);

  std::string merged = uri_merge(base, link);
  if (link.empty() && merged != base) abort();
  if (url_has_scheme(link) && merged != link) abort();
  (void)are_urls_equal(base, merged);

  url_ptr u = url_parse(merged, nullptr, nullptr, true);
  if (!u) return 0;
  std::string printed = url_string(u.get(), auth_show);
  url_ptr again = url_parse(printed, nullptr, nullptr, true);
  if (!again || url_string(again.get(), auth_show) != printed) abort();
  // A relative path against a parsed base stays on the base's host.  (A
  // "?" link joins an ftp base without a path to its host, as it must.)
  url_ptr b = url_parse(base, nullptr, nullptr, true);
  if (b && !link.empty() && link[0] != '/' && link[0] != '?' && !url_has_scheme(link) &&
      u->host != b->host)
    abort();
  return 0;
}
