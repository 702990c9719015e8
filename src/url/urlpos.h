// The link record: one link found in a document, with where it stands in
// the saved file and how link conversion is to rewrite it.  Produced by the
// HTML and CSS link extractors, read by recursion, the retrieval driver and
// link conversion.
//
// Ownership: a list owns its records and each record its URL.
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

struct urlpos {
  url_ptr url;                           // the parsed link
  std::optional<std::string> local_name; // the local file, once known
  bool ignore_when_downloading = false;
  bool not_for_download = false;
  bool was_relative = false;
  bool was_complete = false;
  bool is_base = false;
  bool is_inline = false;
  bool from_css = false;
  bool expects_html = false;
  bool expects_css = false;
  bool is_refresh = false;
  int refresh_delay = 0;
  convert_options conversion = convert_none;
  int position = 0;
  int length = 0;
};

// A link list in document order (the C form chains records; a vector of
// owned records keeps the order and ownership without the pointers).
using urlpos_list = std::vector<std::unique_ptr<urlpos>>;

