// Link collection over arbitrary documents: every link must carry a parsed
// URL and a position and length inside the file.  The first byte chooses
// strict comments and whether the document has a URL to resolve against.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "html/html_url.h"
#include "url/iri.h"
#include "fuzz_support.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  path = fuzz::scratch_file("fuzz_html_links");
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data + 1, 1, size - 1, fp);
  fclose(fp);
  const long n = long(size - 1);

  opt.strictcomments = data[0] & 1;
  const char *url = (data[0] & 2) ? nullptr : "http://h/d/p.html";
  bool nofollow = false;
  iri_ptr i = iri_new();
  std::optional<urlpos_list> links = get_urls_html(path.c_str(), url, &nofollow, i.get());
  if (!links) abort();
  int last = -1;
  for (const auto &l : *links) {
    if (!l || !l->url) abort();
    if (l->position < 0 || l->length < 0 || l->position + long(l->length) > n) abort();
    if (l->position < last) abort(); // ordered by position
    last = l->position;
    (void)url_string(l->url.get(), auth_hide_password);
  }
  return 0;
}
