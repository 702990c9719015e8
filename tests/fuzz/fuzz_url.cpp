// URL parsing of arbitrary text: never a crash; the printed form of a parsed
// URL parses again to the same printed form; the local name derived from it
// never leaves the download directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "url/iri.h"
#include "url/url.h"

namespace {
const char *charsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS", "KOI8-R"};
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  // Local names are checked against an empty scratch directory.
  static char tmpl[] = "/tmp/fuzz_url_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) abort();
  atexit([] { rmdir(tmpl); });
  opt.verbose = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const bool percent_encode = flags & 1;
  opt.iri = flags & 2;
  iri_ptr i;
  if (flags & 4) {
    i = iri_new();
    i->uri_encoding = charsets[(flags >> 3) & 3];
    i->to_utf8 = flags & 32;
  }

  int err = -1;
  url_ptr u = url_parse(text, &err, i.get(), percent_encode);
  if (!u) {
    if (err < 1 || err > 8 || err == 7) abort();
    (void)url_error(text, err);
    (void)rewrite_shorthand_url(text);
    return 0;
  }
  if (err != 0) abort();

  std::string printed = url_string(u.get(), auth_show);
  if (opt.iri && u->url != printed) abort();
  (void)url_string(u.get(), auth_hide_password);
  (void)url_string(u.get(), auth_hide_credentials);

  int err2 = -1;
  url_ptr again = url_parse(printed, &err2, nullptr, percent_encode);
  if (!again) abort();
  if (url_string(again.get(), auth_show) != printed) abort();
  if (again->host != u->host || again->port != u->port) abort();
  if (percent_encode && again->path != u->path) abort();
  // Nothing printed can break a request line.
  for (unsigned char c : url_full_path(u.get()))
    if (c <= 0x20 || c == 0x7f) abort();

  // The local name stays below the current directory.
  opt.dirstruct = flags & 64;
  opt.noclobber = true;
  std::string name = url_file_name(u.get(), nullptr).path;
  if (name.empty() || name[0] == '/') abort();
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string elem = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (elem == ".." || (elem.empty() && slash != std::string::npos)) abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) abort();
  return 0;
}
