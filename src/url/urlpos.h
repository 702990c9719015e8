// The link record: one link found in a document, with where it stands in
// the saved file and how link conversion is to rewrite it.  Produced by the
// HTML and CSS link extractors, read by recursion, the retrieval driver and
// link conversion.
//
// Ownership: a list owns its records; a record shares its parsed URL with
// the other records of its document that name the same URL (a page may
// repeat one link thousands of times, and each parse costs far more than
// the record).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

// How link conversion rewrites a link.
enum convert_options {
  convert_none = 0,
  convert_to_relative = 1,
  convert_to_complete = 2,
  convert_nullify_base = 3,
};

// Kept small: a hostile page can hold millions of links.  The flags are
// bits, and the record is about 72 bytes beside its shared URL.
struct urlpos {
  std::shared_ptr<::url> url;            // the parsed link
  std::optional<std::string> local_name; // the local file, once known
  bool ignore_when_downloading : 1 = false;
  bool not_for_download : 1 = false;
  bool was_relative : 1 = false;
  bool was_complete : 1 = false;
  bool is_base : 1 = false;
  bool is_inline : 1 = false;
  bool from_css : 1 = false;
  bool expects_html : 1 = false;
  bool expects_css : 1 = false;
  bool is_refresh : 1 = false;
  convert_options conversion : 2 = convert_none;
  int refresh_delay = 0;
  int position = 0;
  int length = 0;
};

// A link list in document order (the C form chains records; a vector of
// owned records keeps the order and ownership without the pointers).
using urlpos_list = std::vector<std::unique_ptr<urlpos>>;

