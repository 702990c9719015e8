// The CSS tokenizer and reference finder over arbitrary bytes: tokens cover
// the text exactly, in order, each at least one byte long, and every
// reference found is the very text at its position.  Read as a style
// attribute's value, the links found stay inside the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "css/css_lexer.h"
#include "css/css_links.h"
#include "css/css_url.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Links that do not resolve are reported; the reports are not the point.
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the bytes, on the heap, so a read past the end is caught.
  std::vector<char> buf(data, data + size);
  const char *text = buf.data();

  css_lexer lx;
  css_lexer_init(&lx, text, size);
  size_t pos = 0;
  for (css_token t = css_next_token(&lx); t.kind != CSS_END; t = css_next_token(&lx)) {
    if (t.start != pos || t.length == 0 || t.start + t.length > size) abort();
    pos += t.length;
  }
  if (pos != size) abort();

  size_t last = 0;
  for (const css_reference &r : css_find_references(text, size)) {
    if (r.position > size || r.length > size - r.position) abort();
    if (std::string_view(text + r.position, r.length) != r.url) abort();
    if (r.position < last) abort(); // document order
    last = r.position;
  }

  collect_context ctx;
  ctx.text = text;
  ctx.parent_base = "http://h/d/p.html";
  get_urls_css_attribute(&ctx, 0, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)));
  for (const auto &l : ctx.links)
    if (l->position < 0 || l->length < 0 || size_t(l->position) + size_t(l->length) > size || !l->url) abort();
  return 0;
}
