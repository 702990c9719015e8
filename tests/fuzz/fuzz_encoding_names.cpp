// Names from servers: the charset parameter of a Content-Type, the charset
// name check, ACE host names shown in Unicode, and URL text converted from
// the charset a server named.  The first byte picks the locale and the
// conversion direction; the rest is the text.  A charset found is an ASCII
// word without white space that the check accepts; a Unicode form shown for an ACE name maps
// back to that name.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/options.h"
#include "log/log.h"
#include "url/iri.h"
#include "util/strutil.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  log_init("/dev/null", false);
  opt.verbose = 1; // the rejection messages quote the hostile names
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  setlocale(LC_ALL, (knobs & 1) ? "C.UTF-8" : "C");
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  std::optional<std::string> cs = parse_charset(text);
  if (cs) {
    if (cs->empty() || !check_encoding_name(*cs)) abort();
    for (unsigned char c : *cs)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c >= 0x80) abort();
    // The server's charset as the source of URL text.
    iri_ptr i = iri_new();
    i->uri_encoding = *cs;
    set_content_encoding(i.get(), cs->c_str());
    std::string converted;
    if (remote_to_utf8(i.get(), text, converted) && converted.empty() && !text.empty()) abort();
  }
  (void)check_encoding_name(text);

  // The host part of a URL or redirection, shown back in Unicode.
  std::string host = text.substr(0, text.find_first_of("/:?#"));
  if (std::optional<std::string> shown = idn_decode(host)) {
    if ((knobs & 1) && !host.empty()) {
      iri_ptr i = iri_new();
      i->to_utf8 = true;
      std::optional<std::string> ace = idn_encode(i.get(), *shown);
      if (!ace || !c_strcaseeq(*ace, host)) abort();
    }
  }
  // And the other way, as a URL host typed or received in some charset.
  iri_ptr i = iri_new();
  i->uri_encoding = (knobs & 2) ? "ISO-8859-1" : "UTF-8";
  i->to_utf8 = knobs & 4;
  (void)idn_encode(i.get(), host);
  return 0;
}
