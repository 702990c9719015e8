// Links kept from the scan of a saved page, for link conversion at the end
// of the run: the page need not be read for its links a second time.  Each
// page's links are kept in a compact form (the distinct URL texts once, each
// link a place, a length, its flags and the index of its text), with the
// stamp of the file as it was scanned and the base its links were resolved
// against; conversion uses them only while the file still carries that
// stamp, and scans the page otherwise (a page saved in an earlier run has
// none kept).
//
// Transfers running at once may keep links at the same time: the store
// takes its own lock.  Every value is the store's own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/urlpos.h"

// What identifies the contents of a file without reading it.
struct file_stamp {
  long long size = -1;
  long long mtime_ns = 0;
  unsigned long long inode = 0;
  unsigned long long device = 0;
  bool operator==(const file_stamp &) const = default;
};

// The stamp of FILE as it stands; nothing when it cannot be had.
std::optional<file_stamp> file_stamp_of(const char *file);

struct kept_link {
  uint32_t text = 0; // index into kept_links::texts
  int32_t position = 0;
  int32_t length = 0;
  int32_t refresh_delay = 0;
  uint16_t flags = 0;
  uint8_t conversion = 0;
};

struct kept_links {
  std::string base;               // the URL the links were resolved against
  file_stamp stamp;               // the file as it was scanned
  std::vector<std::string> texts; // the distinct URLs, in order of first use
  std::vector<kept_link> links;   // in document order
};

// The compact form of LINKS, and back: records whose URLs hold only the
// canonical text, which is all link conversion reads of them.
kept_links links_compact(const urlpos_list &links);
urlpos_list links_expand(const kept_links &kept);

// Keep PAGE for FILE, replacing what was kept for it before.
void links_keep(std::string_view file, kept_links page);
// Hand over what is kept for FILE, forgetting it; nothing when none is.
std::optional<kept_links> links_take(std::string_view file);
// Forget what is kept for FILE (saved anew or deleted).
void links_forget(std::string_view file);
// Forget every page's links.
void links_forget_all();
