// Link conversion for offline browsing: once every download is over, each
// saved HTML and CSS file is rewritten so that links to downloaded documents
// point at the local copies by relative paths, relative links to documents
// not downloaded become complete URLs, and <base href> is emptied.  With
// --backup-converted the file as downloaded is kept beside it as ".orig".
//
// The files and their URLs come from the downloaded-file registry.  Strings
// returned are values owned by the caller.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "url/urlpos.h"
#include "util/strutil.h"

// Rewrite every registered HTML file, then every CSS file, and say how many
// and how long it took.  The driver calls it once, after the last download.
void convert_all_links();

// Rewrite FILE as its prepared LINKS say (each link's conversion and local
// name set).  The file is replaced whole only once its new contents are
// written, so a failure leaves the downloaded file as it was.
void convert_links(const char *file, const urlpos_list &links);

// The relative path from the directory of BASE_FILE to LINK_FILE (both
// local names relative to the same directory): "h/a/b.html" and
// "h/c/d.png" give "../c/d.png".
std::string construct_relative(std::string_view base_file, std::string_view link_file);
// A local name made safe inside a link: '%', '#', ';' (and '?' under
// --adjust-extension) escaped, then HTML-quoted unless NO_HTML_QUOTING.
std::string local_quote_string(std::string_view name, bool no_html_quoting);

// The fragment ("#..." not preceded by '&') of the SIZE bytes at BEG, or
// null when there is none.
const char *find_fragment(const char *beg, size_t size);
// Write NEW_TEXT in place of the attribute value written in the SIZE bytes
// at P: in its own quotes (double quotes when it had none), keeping the old
// value's fragment.  Returns the position just past the old value.
const char *replace_attr(const char *p, size_t size, FILE *fp, std::string_view new_text);
// The same for the content of a meta refresh: "DELAY; URL=NEW_TEXT".
const char *replace_attr_refresh_hack(const char *p, size_t size, FILE *fp, std::string_view new_text, int delay);
// NEW_TEXT in place of the SIZE bytes at P, as it is (links in CSS).
const char *replace_plain(const char *p, size_t size, FILE *fp, std::string_view new_text);

// Keep FILE as downloaded under its backup name (its added extension, or
// else nothing, followed by ".orig"), once per run.
void write_backup_file(const char *file, downloaded_file_t mode);
