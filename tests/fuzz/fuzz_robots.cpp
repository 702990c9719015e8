// robots.txt: the line parser, record selection and the escape-aware path
// test over whatever rules came out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recur/res.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  robots_specs_ptr specs = res_parse(text);
  if (!specs) abort();
  // Every rule comes from a line of its own.
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (specs->rules.size() > lines) abort();
  // Either all rules name us or none do: a record for us replaces the rest.
  bool exact = !specs->rules.empty() && specs->rules.front().exact_agent;
  for (const path_rule &r : specs->rules) {
    if (r.exact_agent != exact) abort();
    if (r.path.size() > size) abort();
  }
  for (std::string_view path : {"", "a", "a/b", "%7Euser", "%2F", "%", "x%4", "private/x"})
    (void)res_match_path(specs.get(), path);
  // A rule covers its own text, so the first rule decides its own path.
  for (const path_rule &r : specs->rules) (void)res_match_path(specs.get(), r.path);
  if (!specs->rules.empty() &&
      res_match_path(specs.get(), specs->rules.front().path) != specs->rules.front().allowed)
    abort();
  return 0;
}
