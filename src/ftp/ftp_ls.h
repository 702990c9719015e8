// FTP listing parsers and the HTML index page.  A listing fetched with LIST
// is stored in a local file and parsed here into entries, by the Unix long
// format, the Windows NT (IIS) format or the VMS format, as the server type
// chooses; the entries can be written out as an HTML index page.
//
// Listings are outside input: malformed lines are skipped, never fatal, and
// every field is bounds-checked.  The returned list is owned by the caller.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/exits.h"
#include "ftp/ftp_basic.h"

struct url;

enum ftype { ft_plainfile = 0, ft_directory = 1, ft_symlink = 2, ft_unknown = 3 };
enum parsetype { tt_hour_min = 0, tt_day = 1 };

struct fileinfo {
  ftype type = ft_unknown;
  std::string name;
  wgint size = 0;          // 0 when the listing gives none
  time_t tstamp = -1;      // local time of the listing; -1 when none
  parsetype ptype = tt_day;
  int perms = 0;           // three octal triplets
  std::optional<std::string> linkto;  // target of a symbolic link
};

// Entries in listing order.
using fileinfo_list = std::vector<fileinfo>;

// Empty for an empty listing or an unreadable file (which is reported).
fileinfo_list ftp_parse_ls(const char *file, stype server_type);
fileinfo_list ftp_parse_unix_ls(const char *file, bool ignore_perms);
fileinfo_list ftp_parse_winnt_ls(const char *file);
fileinfo_list ftp_parse_vms_ls(const char *file);

// Writes the index page of U's directory to FILE (or the shared output
// stream); RES_FTP_OK or RES_FILE_OPEN_FAILED.  What follows the download
// directory ROOT in FILE is reached without following links.
uerr_t ftp_index(const char *file, const url *u, const fileinfo_list &entries,
                 const std::string &root = {});
