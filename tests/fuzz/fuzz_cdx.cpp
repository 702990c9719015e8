// CDX files read for deduplication: the legend, the column split, the
// base32 checksums and the table they fill, then lookups over it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/options.h"
#include "warc/warc_cdx.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  opt.verbose = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  if (!fp) return 0;
  warc_load_cdx_dedup_stream(fp);
  fclose(fp);

  // Lookups over whatever was stored, and the legend parsed alone.
  sha1_digest probe{};
  memcpy(probe.data(), text.data(), std::min(text.size(), probe.size()));
  (void)warc_find_duplicate_cdx_record("http://h/", probe);
  int url, digest, id;
  size_t eol = text.find('\n');
  (void)warc_parse_cdx_header(std::string_view(text).substr(0, eol), &url, &digest, &id);
  warc_cdx_dedup_clear();
  return 0;
}
