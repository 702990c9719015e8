// The tag scanner over arbitrary bytes: every reported position and length
// must lie inside the document, and every string must be readable.  The
// first byte chooses the flags and whether the name filters are used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "html/html_parse.h"

namespace {

struct doc {
  const char *b, *e;
};

void inside(const doc &d, const char *p, size_t len) {
  if (p < d.b || p > d.e || len > size_t(d.e - p)) abort();
}

void check(scanned_tag *tag, void *arg) {
  const doc &d = *static_cast<doc *>(arg);
  if (tag->name.empty() || tag->start >= tag->end || *tag->start != '<') abort();
  inside(d, tag->start, size_t(tag->end - tag->start));
  if (!!tag->contents_start != !!tag->contents_end) abort();
  if (tag->contents_start) {
    inside(d, tag->contents_start, 0);
    inside(d, tag->contents_end, 0);
  }
  if (tag->attr_count < 0 || (tag->attr_count && !tag->attrs)) abort();
  volatile size_t sum = tag->name.size();
  for (int i = 0; i < tag->attr_count; ++i) {
    const tag_attribute &a = tag->attrs[i];
    if (a.raw_value_length < 0) abort();
    inside(d, a.raw_value_start, size_t(a.raw_value_length));
    for (char c : a.name) sum = sum + (unsigned char)c;
    for (char c : a.value) sum = sum + (unsigned char)c;
  }
  (void)sum;
}

std::unique_ptr<string_set> tags, attrs;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tags = make_nocase_string_hash_table<bool>(4);
  for (const char *t : {"a", "img", "style", "base"}) hash_table_put(tags.get(), t, true);
  attrs = make_nocase_string_hash_table<bool>(4);
  for (const char *t : {"href", "src", "style"}) hash_table_put(attrs.get(), t, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  const int mode = data[0];
  // An exact-size copy: any read past the end is caught.
  size_t n = size - 1;
  std::unique_ptr<char[]> text(new char[n ? n : 1]);
  memcpy(text.get(), data + 1, n);
  doc d{text.get(), text.get() + n};
  map_html_tags(text.get(), int32_t(n), check, &d, mode & 3, (mode & 4) ? tags.get() : nullptr,
                (mode & 8) ? attrs.get() : nullptr);
  return 0;
}
