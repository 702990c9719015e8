// The one way a download's local file is opened, for every protocol.
//
// Everything below the download directory (the -P prefix, or the working
// directory) is named after a URL and so by a server; a symbolic link
// planted there, by an earlier listing or by anyone else, must never carry
// a write, a removal or a backup rotation somewhere else.  The directories
// leading to the file are made and entered without following links (the
// download directory itself is made when missing), and the backups, the
// --unlink removal and the open all act in the directory that walk reached.
//
// Ownership: the returned stream belongs to the caller, who closes it.
#pragma once

#include <cstdio>
#include <string>

#include "core/exits.h"

enum class local_open {
  append,     // a resumed download (-c, a later try): create or append
  overwrite,  // a file that may be replaced: --unlink first, then truncate
  exclusive,  // a fresh name: create only; what appeared meanwhile is not touched
};

// Open PATH (whose leading ROOT, when not empty, is the download directory
// and followed as it stands) for writing as HOW says, rotating numbered
// backups first when --backups asks.  RES_OK with *FP set; otherwise the
// cause is logged and the result is RES_UNLINK_FAILED, RES_FILE_EXISTS
// (something came into being under the exclusive name) or
// RES_FILE_OPEN_FAILED, with errno telling why (ELOOP for a link in the way).
uerr_t local_file_open(const std::string &path, const std::string &root, local_open how,
                       FILE **fp);

// NAME.(N-1) becomes NAME.N down to NAME becoming NAME.1, for --backups=N,
// within the directory DIRFD; anything but a regular file is left alone.
void rotate_backups_at(int dirfd, const std::string &name);
