// Encoding contexts, charset conversion with iconv, and IDNA with libidn2.
#include "url/iri.h"

#include <iconv.h>
#include <idn2.h>
#include <langinfo.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/url.h"
#include "core/common.h"
#include "util/strutil.h"
#include "util/hex.h"

namespace {

// An invalid multibyte sequence is reported once a run, whichever transfer
// meets it first.
std::atomic<bool> invalid_reported{false};

bool same_charset(const std::optional<std::string> &a, const char *b) {
  if (!a || !b) return !a && !b;
  return c_strcaseeq(*a, b);
}

bool is_utf8_name(const char *name) { return c_strcaseeq(name, "UTF-8"); }

// Runs `cd` over all of `in`, appending to `out`.  Invalid or incomplete
// sequences are copied byte by byte; `invalid_seen` tells the caller about
// them.  The output buffer starts at twice the input and, when full, grows
// by twice the input still to convert.  False on any other iconv failure
// (errno kept).
bool iconv_run(iconv_t cd, std::string_view in, std::string &out, bool *invalid_seen) {
  std::string buf(in.size() * 2 + 1, '\0');
  char *inp = const_cast<char *>(in.data());
  size_t inleft = in.size();
  size_t used = 0;
  bool flushing = false;
  for (;;) {
    char *outp = buf.data() + used;
    size_t outleft = buf.size() - used - 1; // keep room for the final NUL
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &outp, &outleft)
                        : iconv(cd, &inp, &inleft, &outp, &outleft);
    used = size_t(outp - buf.data());
    if (r != (size_t)-1) {
      if (flushing) break;
      flushing = true; // return a stateful encoding to its initial state
      continue;
    }
    if (!flushing && inleft > 0 && (errno == EILSEQ || errno == EINVAL)) {
      if (invalid_seen) *invalid_seen = true;
      if (buf.size() - used - 1 < 1) buf.resize(buf.size() + 2 * inleft + 2);
      buf[used++] = *inp++;
      --inleft;
      // The converter may be in the middle of a shift sequence.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (errno == E2BIG) {
      buf.resize(buf.size() + 2 * (inleft ? inleft : 1) + 2);
      continue;
    }
    return false;
  }
  buf.resize(used);
  out += buf;
  return true;
}

// Decode the escapes of a URL text for conversion, except those of
// characters that delimit URL components and of "%" itself: decoding them
// would change what the URL means once it is re-escaped ('a%2Fb' would
// become the two elements 'a/b', 'q=a%26b' two query arguments; 'a%2Ab'
// an FTP wildcard pattern).
std::string unescape_for_conversion(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i >= 3) {
      int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char c = char(hi * 16 + lo);
        if (c != '\0' && !strchr("$&+,/;=?#:@[]%*", c)) {
          out += c;
          i += 2;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

} // namespace

iri_ptr iri_new() {
  auto i = std::make_unique<iri>();
  i->uri_encoding = opt.remoteencoding;
  i->to_utf8 = opt.iri;
  return i;
}

iri_ptr iri_dup(const iri *i) { return std::make_unique<iri>(*i); }

void set_uri_encoding(iri *i, const char *charset, bool force) {
  DEBUGP(("URI encoding = %s\n", (charset ? quote(charset) : "None").c_str()));
  if (!force && opt.remoteencoding) return;
  if (same_charset(i->uri_encoding, charset)) return;
  if (charset)
    i->uri_encoding = std::string(charset);
  else
    i->uri_encoding.reset();
}

void set_content_encoding(iri *i, const char *charset) {
  DEBUGP(("URI content encoding = %s\n", (charset ? quote(charset) : "None").c_str()));
  if (opt.remoteencoding) return;
  if (same_charset(i->content_encoding, charset)) return;
  if (charset)
    i->content_encoding = std::string(charset);
  else
    i->content_encoding.reset();
}

std::optional<std::string> parse_charset(std::string_view text) {
  static constexpr std::string_view key = "charset=";
  if (text.size() < key.size()) return std::nullopt;
  size_t found = std::string_view::npos;
  for (size_t p = 0; p + key.size() <= text.size(); ++p) {
    if (c_strcaseeq(text.substr(p, key.size()), key)) {
      found = p;
      break;
    }
  }
  if (found == std::string_view::npos) return std::nullopt;
  size_t b = found + key.size();
  size_t e = b;
  while (e < text.size() && !c_isspace(text[e])) ++e;
  std::string name(text.substr(b, e - b));
  // An empty value names no charset at all.
  if (name.empty() || !check_encoding_name(name)) return std::nullopt;
  return name;
}

bool check_encoding_name(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80 || c == '\0' || c_isspace(char(c))) {
      logprintf(log_verbose, _("Encoding %s isn't valid\n"), quote(name).c_str());
      return false;
    }
  }
  return true;
}

std::string find_locale() {
  const char *cs = nl_langinfo(CODESET);
  return cs && *cs ? cs : "ASCII";
}

bool is_valid_utf8(std::string_view s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool do_conversion(const char *target, const char *source, std::string_view text,
                   std::string &result) {
  iconv_t cd = iconv_open(target, source);
  if (cd == (iconv_t)-1) {
    logprintf(log_verbose, _("Conversion from %s to %s isn't supported\n"), quote_n(0, source).c_str(),
              quote_n(1, target).c_str());
    return false;
  }
  // The converter must see raw bytes, not their escapes.
  std::string raw = unescape_for_conversion(text);

  bool invalid_seen = false;
  std::string out;
  bool ok = iconv_run(cd, raw, out, &invalid_seen);
  int saved = errno;
  iconv_close(cd);
  if (invalid_seen && !invalid_reported.exchange(true))
    logputs(log_verbose, _("Incomplete or invalid multibyte sequence encountered\n"));
  if (!ok) {
    logprintf(log_verbose, _("Unhandled errno %d\n"), saved);
    return false;
  }
  // Never echo what may be a URL with credentials in it.
  if (text.find('@') == std::string_view::npos && out.find('@') == std::string::npos) {
    std::string shown(text);
    logprintf(log_verbose, "converted '%s' (%s) -> '%s' (%s)\n", escnonprint(shown.c_str()).c_str(),
              source, escnonprint(out.c_str()).c_str(), target);
  }
  result = std::move(out);
  return true;
}

bool remote_to_utf8(const iri *i, std::string_view text, std::string &result) {
  if (!i || !i->uri_encoding) return false;
  if (is_utf8_name(i->uri_encoding->c_str())) {
    for (unsigned char c : text) {
      if (c >= 0x80) {
        result = std::string(text);
        return true;
      }
    }
    return false;
  }
  std::string converted;
  if (!do_conversion("UTF-8", i->uri_encoding->c_str(), text, converted)) return false;
  if (converted == text) return false;
  result = std::move(converted);
  return true;
}

std::optional<std::string> idn_encode(const iri *i, std::string_view host) {
  std::string utf8;
  if (!i->to_utf8) {
    if (!remote_to_utf8(i, host, utf8)) return std::nullopt;
  } else {
    utf8 = std::string(host);
  }
  int rc;
  if (utf8.find('\0') != std::string::npos || !is_valid_utf8(utf8)) {
    rc = IDN2_ENCODING_ERROR;
  } else {
    char *ascii = nullptr;
    rc = idn2_to_ascii_8z(utf8.c_str(), &ascii,
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
    if (rc == IDN2_OK && ascii && *ascii) {
      std::string out(ascii);
      free(ascii);
      return out;
    }
    // Labels that map to nothing at all leave no host.
    if (rc == IDN2_OK) rc = IDN2_ENCODING_ERROR;
    free(ascii);
  }
  logprintf(log_verbose, "idn_encode failed (%d): %s\n", rc, quote(idn2_strerror(rc)).c_str());
  return std::nullopt;
}

std::optional<std::string> idn_decode(std::string_view host) {
  std::string ace(host);
  int rc = IDN2_ENCODING_ERROR;
  std::optional<std::string> unicode;
  if (ace.find('\0') == std::string::npos) {
    char *out = nullptr;
    rc = idn2_to_unicode_8z8z(ace.c_str(), &out, 0);
    if (rc == IDN2_OK && out) {
      // Accept the Unicode form only when it maps back to the same name:
      // a label that does not round-trip is not a name we can show.
      char *back = nullptr;
      int rc2 = idn2_to_ascii_8z(out, &back,
                                 IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
      if (rc2 == IDN2_OK && back && c_strcaseeq(back, ace))
        unicode = std::string(out);
      else
        rc = rc2 == IDN2_OK ? IDN2_ENCODING_ERROR : rc2;
      free(back);
    }
    free(out);
  }
  if (!unicode) {
    logprintf(log_verbose, "idn_decode failed (%d): %s\n", rc, quote(idn2_strerror(rc)).c_str());
    return std::nullopt;
  }
  std::string locale = find_locale();
  if (is_utf8_name(locale.c_str())) return unicode;
  iconv_t cd = iconv_open(locale.c_str(), "UTF-8");
  if (cd == (iconv_t)-1) return std::nullopt;
  std::string out;
  bool invalid = false;
  bool ok = iconv_run(cd, *unicode, out, &invalid);
  iconv_close(cd);
  // A name the terminal's charset cannot show is better left in ASCII.
  if (!ok || invalid) return std::nullopt;
  return out;
}
