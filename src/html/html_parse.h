// The HTML tag scanner: one pass over a document in memory that reports
// every start and end tag it recognises, with the attributes it keeps, to a
// callback.  No tree is built and no text is reported; comments and
// declarations are skipped, and a construct that does not parse costs only
// the tag it stands in (scanning resumes one character after its '<').
//
// Ownership: the names and values in a scanned_tag live in the scanner's
// pool and are valid only while the callback runs; the positions point into
// the caller's document and live as long as it does.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/hash.h"

// Flags of map_html_tags.
enum : int {
  scan_strict_comments = 1, // '<!--' follows the SGML declaration rules
  scan_trim_values = 2,     // trim quoted values, drop their line ends
};

struct tag_attribute {
  std::string_view name;       // lower-cased
  std::string_view value;      // references decoded (up to a NUL it may hold)
  const char *raw_value_start; // the value as written, opening quote included
  int32_t raw_value_length;    // both quotes included when quoted
  int32_t name_offset;         // pool offsets, used while the tag is parsed
  int32_t value_offset;
};

struct scanned_tag {
  std::string_view name;      // lower-cased
  int32_t is_end_tag;         // 1 for '</name>'
  int32_t attr_count;
  tag_attribute *attrs;       // attr_count entries, in document order
  const char *start;          // the '<' that opens the tag
  const char *end;            // one past the character that closed it
  const char *contents_start; // end tags whose start tag was open: the
  const char *contents_end;   // text between the two tags; else null
};

using tag_callback_t = void (*)(scanned_tag *tag, void *arg);

// Scan `size` bytes at `text` (no NUL needed at the end; nothing past it is
// read).  `allowed_tags` / `allowed_attributes` may be null (everything is
// admitted); their keys are looked up with the names as written, so build
// them case-insensitive.  A tag that is not admitted is parsed but not
// reported; an attribute that is not admitted is parsed but not kept.
void map_html_tags(const char *text, int32_t size, tag_callback_t tag_callback,
                   void *callback_arg, int flags, const string_set *allowed_tags,
                   const string_set *allowed_attributes);

// The character at `*cursor` (an '&') decoded, with *cursor moved past the
// reference; -1 with the cursor unchanged when no reference is recognised.
int decode_entity(const char **cursor, const char *end);

// One past the first "-->" lying entirely in [begin, end), or null.
const char *find_comment_end(const char *begin, const char *end);

// Given the '!' of "<!", where scanning resumes after the declaration.
const char *advance_declaration(const char *begin, const char *end);
