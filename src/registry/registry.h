// The downloaded-file registry: which URL was saved as which local file,
// which saved files were HTML or CSS, and how each file was saved.  The
// retrieval driver feeds it after every download; recursion reads it so a
// URL is never fetched twice in a run, and link conversion reads it at the
// end.  The tables are process-wide, created on first use and kept for the
// whole run in the run's crawl state (memory, or the state file a later run
// continues); lookups return copies.
//
// Transfers running at once may register and ask at the same time: changes
// take the registry's lock, lookups the crawl state's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The file URL was saved as (also for URLs that redirected to it), and the
// last URL saved to FILE.
std::optional<std::string> registered_file_of(std::string_view url);
std::optional<std::string> registered_url_of_file(std::string_view file);
bool registered_html_p(std::string_view file);
bool registered_css_p(std::string_view file);
// The files that were HTML (CSS with CSS set) when saved, in the state's
// walk order.
std::vector<std::string> registered_files(bool css);
// FILE's links were converted; a crawl continued from a state file skips it.
void register_converted(std::string_view file);
bool registered_converted_p(std::string_view file);
// How many files are saved, and how many URLs lead to them.
size_t registered_file_count();
size_t registered_url_count();

// Forget everything.
void registry_cleanup();
