// Content-Disposition values and the parameter reader under both
// separators.  A file name that comes out never names a directory or a
// path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string name;
  if (parse_content_disposition(text, &name)) {
    if (name.empty() || name == "." || name == "..") abort();
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) abort();
  }
  for (char sep : {';', ','}) {
    std::string_view cursor = text, pname;
    std::optional<std::string_view> value;
    size_t before = cursor.size();
    bool enc = false;
    while (extract_param(&cursor, &pname, &value, sep, &enc)) {
      // Every parameter consumes input, so the walk ends.
      if (cursor.size() >= before) abort();
      before = cursor.size();
      if (value && pname.find('*') != std::string_view::npos) abort();
    }
  }
  return 0;
}
