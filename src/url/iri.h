// The encoding context of a URL (the `iri` record), charset names and
// conversions (iconv), UTF-8 checks, and IDNA conversion of host names
// (libidn2): to ASCII for resolution and requests, back to Unicode for
// display.
//
// Ownership: iri_new/iri_dup return a std::unique_ptr<iri>; functions
// returning std::string or std::optional<std::string> return fresh values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct iri {
  std::optional<std::string> uri_encoding;     // charset the URL text is written in
  std::optional<std::string> content_encoding; // charset of the document it came from
  std::optional<std::string> unconverted_url;  // URL text before conversion to UTF-8
  bool to_utf8 = false;                        // convert; after a parse: converted
};

using iri_ptr = std::unique_ptr<iri>;

// uri_encoding = opt.remoteencoding, to_utf8 = opt.iri.
iri_ptr iri_new();
iri_ptr iri_dup(const iri *i);
inline void iri_free(iri *i) { delete i; }

// `charset` may be null.  Without `force`, a --remote-encoding wins.
void set_uri_encoding(iri *i, const char *charset, bool force);
void set_content_encoding(iri *i, const char *charset);

// The name after "charset=" in a Content-Type or meta content value.
std::optional<std::string> parse_charset(std::string_view text);
// ASCII without white space; logs when rejected.
bool check_encoding_name(std::string_view name);
// The locale's charset name.
std::string find_locale();

// Whether `s` is well-formed UTF-8 (shortest forms, no surrogates).
bool is_valid_utf8(std::string_view s);

// Convert URL text from the record's uri_encoding to UTF-8; true (and
// `result` set) only when that changed something or when UTF-8 text holds
// non-ASCII bytes.
bool remote_to_utf8(const iri *i, std::string_view text, std::string &result);

// ASCII (ACE) form of a host, or nothing (failure is logged).
std::optional<std::string> idn_encode(const iri *i, std::string_view host);
// Displayable form of an ACE host in the local charset, or nothing.
std::optional<std::string> idn_decode(std::string_view host);

// iconv conversion of `text` (percent-decoded first) from `source` to
// `target`; invalid sequences pass through byte by byte.
bool do_conversion(const char *target, const char *source, std::string_view text,
                   std::string &result);
