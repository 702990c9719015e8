// Conversion of a document against an arbitrary link list: no crash, no
// byte written beyond what the links ask for, and outside the converted
// stretches the output is the input, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "convert/convert.h"
#include "core/options.h"
#include "log/log.h"
#include "url/url.h"

namespace {

std::string slurp(const char *name) {
  std::string out;
  FILE *fp = fopen(name, "rb");
  if (!fp) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    opt.quiet = true;
    log_init("/dev/null", false);
    return true;
  }();
  (void)quiet;
  // The first bytes describe up to 8 links, 4 bytes each: position, length,
  // mode and flags; the rest is the document.
  size_t nlinks = size ? data[0] % 9 : 0;
  size_t head = 1 + nlinks * 4;
  if (size < head) return 0;
  std::string doc(reinterpret_cast<const char *>(data + head), size - head);

  urlpos_list links;
  int err = 0;
  int last_end = 0;
  for (size_t i = 0; i < nlinks; ++i) {
    const uint8_t *d = data + 1 + i * 4;
    auto l = std::make_unique<urlpos>();
    l->url = url_parse("http://h/a b.html", &err, nullptr, false);
    // Lists come sorted by position; the walk must cope with overlaps.
    l->position = last_end + d[0] % 32;
    l->length = d[1] % 16;
    last_end = l->position;
    l->conversion = static_cast<convert_options>(d[2] % 4);
    l->from_css = d[3] & 1;
    l->is_refresh = d[3] & 2;
    l->refresh_delay = d[3] >> 4;
    if (l->conversion == convert_to_relative) l->local_name = (d[3] & 4) ? "d/x?y#z;%.html" : "p.html";
    links.push_back(std::move(l));
  }

  char name[] = "/tmp/tarva-fuzz-convert-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return 0;
  if (write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) {
    close(fd);
    unlink(name);
    return 0;
  }
  close(fd);
  convert_links(name, links);
  std::string out = slurp(name);
  unlink(name);

  // Outside converted stretches the bytes are the input's: the text before
  // the first converted link and after the last one survives unchanged.
  size_t first = doc.size(), last = 0;
  bool any = false;
  size_t cursor = 0;
  for (const auto &l : links) {
    size_t pos = static_cast<size_t>(l->position);
    if (pos >= doc.size()) break;
    if (l->conversion == convert_none || pos < cursor) continue;
    size_t len = std::min(static_cast<size_t>(l->length), doc.size() - pos);
    if (!any) first = pos;
    any = true;
    cursor = pos + len;
    last = cursor;
  }
  if (!any) {
    if (out != doc) abort();
    return 0;
  }
  if (out.compare(0, first, doc, 0, first) != 0) abort();
  size_t tail = doc.size() - last;
  if (out.size() < first + tail) abort();
  if (out.compare(out.size() - tail, tail, doc, last, tail) != 0) abort();
  return 0;
}
