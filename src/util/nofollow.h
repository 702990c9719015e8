// Files written below a directory the user chose, reached without following
// symbolic links.  Names taken from a server (FTP listings) decide every
// component below that directory, and a link planted there by an earlier
// listing must never carry a later write somewhere else: each component is
// opened relative to the previous one with O_NOFOLLOW, missing directories
// are made on the way, and the file itself is opened with O_NOFOLLOW too.
//
// The TRUSTED argument names the directory whose own path is followed as
// usual (the -P prefix, which the user may well have made a link); it
// counts only when PATH begins with it, and it is created when missing
// and directories are to be made.  Without it every component of PATH is
// checked, from the working directory (or from "/").
//
// Ownership: returned descriptors and streams belong to the caller.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

#include "util/unique_fd.h"

// The directory holding PATH's last component, open (O_PATH|O_DIRECTORY),
// or none with errno set (ELOOP for a symbolic link in the way, ENOTDIR for a
// non-directory that cannot be replaced).  LEAF receives the last
// component.  With MAKE_DIRS missing directories are created (mode 0777
// less umask) and a regular file in the way of one is removed first.
// FAILED (may be null) receives the path up to the component that failed.
unique_fd open_parent_nofollow(const std::string &path, const char *trusted, bool make_dirs,
                               std::string *leaf, std::string *failed = nullptr);

// open(2) of PATH with O_NOFOLLOW added, through open_parent_nofollow.
unique_fd open_nofollow(const std::string &path, const char *trusted, int flags, mode_t mode,
                  bool make_dirs, std::string *failed = nullptr);

// fopen-like: MODE is "wb" (create or truncate), "ab" (create or append)
// or "xb" (create exclusively; errno EEXIST when something is there).
FILE *fopen_nofollow(const std::string &path, const char *trusted, const char *mode,
                     bool make_dirs, std::string *failed = nullptr);
// The same, LEAF opened in the directory DIRFD (from open_parent_nofollow).
FILE *fopen_at_nofollow(int dirfd, const std::string &leaf, const char *mode);

// Remove PATH when it is itself a symbolic link, reached as above (a link
// on the way means there is nothing of ours to remove).  0 when nothing
// was removed or the removal succeeded, -1 with errno set when it failed.
int remove_link_nofollow(const std::string &path, const char *trusted);
