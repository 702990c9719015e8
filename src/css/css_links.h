// The references a stylesheet makes: url(...) anywhere and @import of a
// string or url(...), found with the CSS tokenizer in a CSS file, a <style>
// element or a style attribute.  Each reference comes with the position and
// length of exactly the URL text (no "url(", quotes or white space), so that
// link conversion can replace it in place.  Escapes are not decoded.
//
// Results are values owned by the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct css_reference {
  std::string url;     // the URL text as written
  size_t position = 0; // offset of the URL text in the scanned text
  size_t length = 0;
  bool is_import = false; // from @import: the target is itself a stylesheet
};

// Given the position and length of a URI token in TEXT, the bare URL, with
// POSITION and LENGTH narrowed to it; nothing when the token does not start
// with "url(" or holds only white space.
std::optional<std::string> get_uri_string(const char *text, size_t *position, size_t *length);

// Every reference in the LENGTH bytes at TEXT, in document order; positions
// are offsets from TEXT.
std::vector<css_reference> css_find_references(const char *text, size_t length);
