// Hostile names and texts through the display helpers: escaping, quoting,
// the bar image and the dot gauge.  Whatever the bytes, escaped text is
// printable, quoted text holds no control bytes, and the bar line never
// passes the screen.  The dot gauge takes its style, sizes and updates
// from the text's first bytes: any style, any length already there and
// expected, updates as large as one read.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/options.h"
#include "log/gauge.h"
#include "log/log.h"
#include "log/progress.h"
#include "log/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool init = [] {
    setlocale(LC_ALL, "C.UTF-8");
    log_init("/dev/null", false);
    return true;
  }();
  (void)init;
  if (size < 2) return 0;
  int screen = 1 + data[0];        // 1..256 columns
  int ticks = data[1] % 64;
  std::string text((const char *)data + 2, size - 2);
  std::string cstr = text.substr(0, text.find('\0'));

  for (const std::string &s : {escnonprint(cstr.c_str()), escnonprint_uri(cstr.c_str())})
    for (char c : s)
      if (c < 32 || c > 126) abort();

  for (const std::string &s : {quote(text), quotearg_style(escape_quoting_style, text)})
    for (char c : s)
      if ((unsigned char)c < 32 || c == 127) abort();

  gauge_settings_current().noscroll = data[1] & 64;
  auto bp = bar_gauge_new(cstr.c_str(), 0, (data[1] & 128) ? 1000 : 0, screen);
  bar_gauge_feed(*bp, 500, 1.0);
  for (int i = 0; i <= ticks; ++i) {
    const std::string &img = bar_create_image(*bp, 1.0 + i, i == ticks);
    if (img.find_first_of("\r\n\x1b") != std::string::npos) abort();
    if (screen >= 45 && count_cols(img.c_str()) > screen) abort();
  }

  if (text.size() >= 18) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    auto bits48 = [p](size_t at) {
      wgint v = 0;
      for (size_t k = 0; k < 6; ++k) v = v << 8 | p[at + k];
      return v;
    };
    static const char *const styles[] = {"dot:default", "dot:binary", "dot:mega", "dot:giga",
                                         "dot"};
    opt.dotstyle.reset();
    opt.dotbytes = 1024;
    opt.dotsinline = 50;
    opt.dotspacing = 10;
    if (p[0] % 5 == 4) {
      // Settings as a startup file may give them, zeros and negatives too;
      // rows stay short enough to draw many.
      opt.dotbytes = static_cast<wgint>(p[1] | p[2] << 8) - 256;
      opt.dotsinline = static_cast<int>(p[3]) - 8;
      opt.dotspacing = static_cast<int>(p[4] % 40) - 4;
    }
    gauge_settings_reset();
    set_progress_implementation(styles[p[0] % 5]);
    const wgint initial = bits48(5);
    const wgint total = p[11] % 3 == 0 ? -1 : p[11] % 3 == 1 ? initial + 100000 : bits48(12);
    auto gauge = progress_create("f", initial, total);
    double t = 0;
    for (int i = 0; i <= ticks % 16; ++i) {
      const wgint got = 1 + p[(i + 12) % 18] * 64;
      t += p[i % 18] / 16.0;
      progress_update(gauge.get(), got, t);
    }
    progress_finish(std::move(gauge), t + 1);
  }
  return 0;
}
