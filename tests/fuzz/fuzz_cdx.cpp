// CDX files read for deduplication: the legend, the column split, the
// base32 checksums and the table they fill, then lookups over it.
// Invariants: the table never holds more records than the file has lines
// after its legend, a legend accepted names columns it has, and a lookup
// only ever returns a record with the URL and digest it was asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "util/base32.h"
#include "warc/warc_cdx.h"

namespace {

void check_lookup(std::string_view url, const sha1_digest &digest) {
  std::optional<cdx_record> hit = warc_find_duplicate_cdx_record(url, digest);
  if (hit && (hit->target_url != url || hit->digest != digest)) abort();
}

// Each data line's URL and checksum, when they decode, as probes; the same
// digest under a URL no line has must miss or match exactly.
void probe_lines(std::string_view text, size_t body, int url, int digest) {
  while (body < text.size()) {
    size_t eol = text.find('\n', body);
    std::string_view line = text.substr(body, eol == std::string_view::npos ? eol : eol - body + 1);
    body = eol == std::string_view::npos ? text.size() : eol + 1;
    std::vector<std::string_view> w = cdx_words(line);
    if (static_cast<size_t>(std::max(url, digest)) >= w.size()) continue;
    std::string raw;
    if (!base32_decode(w[static_cast<size_t>(digest)], raw) || raw.size() != 20) continue;
    sha1_digest d;
    memcpy(d.data(), raw.data(), 20);
    std::string u(w[static_cast<size_t>(url)]);
    check_lookup(u, d);
    check_lookup(u + "#other", d);
  }
}

}  // namespace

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

  size_t eol = text.find('\n');
  size_t body = eol == std::string::npos ? text.size() : eol + 1;
  size_t lines = static_cast<size_t>(std::count(text.begin() + static_cast<long>(body), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n' && body < text.size()) ++lines;
  if (static_cast<size_t>(warc_cdx_dedup_count()) > lines) abort();

  int url, digest, id;
  std::string_view legend = std::string_view(text).substr(0, eol);
  if (warc_parse_cdx_header(legend, &url, &digest, &id)) {
    size_t columns = cdx_words(legend).size() - 1;
    for (int c : {url, digest, id})
      if (c < 0 || static_cast<size_t>(c) >= columns) abort();
    probe_lines(text, body, url, digest);
  } else if (url != -1 && digest != -1 && id != -1) {
    abort();
  }

  // A digest taken from the raw bytes, under a fixed URL.
  sha1_digest probe{};
  memcpy(probe.data(), text.data(), std::min(text.size(), probe.size()));
  check_lookup("http://h/", probe);
  warc_cdx_dedup_clear();
  return 0;
}
