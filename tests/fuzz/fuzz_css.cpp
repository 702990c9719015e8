// The CSS tokenizer and reference finder over arbitrary bytes: tokens cover
// the text exactly, in order, each at least one byte long, and every
// reference found is the very text at its position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "css/css_lexer.h"
#include "css/css_links.h"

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
  return 0;
}
