// Hostile names and texts through the display helpers: escaping, quoting
// and the bar image.  Whatever the bytes, escaped text is printable, quoted
// text holds no control bytes, and the bar line never passes the screen.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/options.h"
#include "log/gauge.h"
#include "log/log.h"
#include "log/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool init = [] {
    setlocale(LC_ALL, "C.UTF-8");
    return true;
  }();
  (void)init;
  if (size < 2) return 0;
  int screen = 1 + data[0];        // 1..256 columns
  int ticks = data[1] % 64;
  std::string text((const char *)data + 2, size - 2);
  std::string cstr = text.substr(0, text.find('\0'));

  for (const char *s : {escnonprint(cstr.c_str()), escnonprint_uri(cstr.c_str())})
    for (const char *p = s; *p; ++p)
      if (*p < 32 || *p > 126) abort();

  for (const char *s : {quote(text), quotearg_style(escape_quoting_style, text)})
    for (const char *p = s; *p; ++p)
      if ((unsigned char)*p < 32 || *p == 127) abort();

  opt.noscroll = data[1] & 64;
  auto bp = bar_gauge_new(cstr.c_str(), 0, (data[1] & 128) ? 1000 : 0, screen);
  bar_gauge_feed(*bp, 500, 1.0);
  for (int i = 0; i <= ticks; ++i) {
    const std::string &img = bar_create_image(*bp, 1.0 + i, i == ticks);
    if (img.find_first_of("\r\n\x1b") != std::string::npos) abort();
    if (screen >= 45 && count_cols(img.c_str()) > screen) abort();
  }
  return 0;
}
