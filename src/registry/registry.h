// The downloaded-file registry: which URL was saved as which local file,
// which saved files were HTML or CSS, and how each file was saved.  The
// retrieval driver feeds it after every download; recursion reads it so a
// URL is never fetched twice in a run, and link conversion reads it at the
// end.  The tables are process-wide, created on first use and kept for the
// whole run; every key and value is the registry's own copy.
//
// Transfers running at once may register and ask at the same time: the
// registry takes its own lock and answers with copies.  The four table
// accessors lend the tables themselves (null before anything was
// registered) for link conversion, which reads them once every transfer has
// ended; they change only through the functions below.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/hash.h"

using string_map = hash_table<std::string, std::string>;

// How a file was saved; download_check only asks.
enum downloaded_file_t {
  download_none = 0,
  download_normal = 1,
  download_extension_added = 2,
  download_check = 3,
};

// URL was saved as FILE.  A file saved anew from an unrelated URL forgets
// every URL it was known by; one saved again from the same URL but for a
// trailing "/" or "/index.html" keeps both names.
void register_download(std::string_view url, std::string_view file);
// FROM redirected to TO, which is already registered.
void register_redirection(std::string_view from, std::string_view to);
// FILE was deleted: forget it and every URL that led to it (the HTML and CSS
// sets keep the name).
void register_delete_file(std::string_view file);
void register_html(std::string_view file);
void register_css(std::string_view file);
// Record MODE for FILE unless it already has one; returns the mode stored
// before (download_none when none).  With download_check only asks.
downloaded_file_t downloaded_file(downloaded_file_t mode, std::string_view file);

// The two URLs are equal but for one of them ending in "/" or
// "/index.html" where the other stops.
bool match_except_index(std::string_view a, std::string_view b);

// Local file -> the last URL saved to it.
const string_map *dl_file_url_map();
// URL -> local file, also for URLs that redirected to it.
const string_map *dl_url_file_map();
// Local files that were HTML / CSS when saved.
const string_set *downloaded_html_set();
const string_set *downloaded_css_set();

// The file URL was saved as, if any.
std::optional<std::string> registered_file_of(std::string_view url);
bool registered_html_p(std::string_view file);
bool registered_css_p(std::string_view file);

// Forget everything.
void registry_cleanup();
