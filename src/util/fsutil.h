// File-system helpers of local naming: predicates, fresh 'name.N' names,
// exclusive creation, creation of the directories leading to a file.
//
// Ownership: returned strings are fresh values; returned FILE streams belong
// to the caller, who closes them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/common.h"

bool file_exists_p(const char *path);           // stat succeeds
bool file_non_directory_p(const char *path);    // lstat succeeds, not a directory
wgint file_size(const char *path);               // -1 when it cannot be opened

// `file` when no such entry exists, else the first free 'file.N'.  (The
// allow_passthrough argument of the C form has no meaning for a value
// result and is kept for the callers' sake.)  With --parallel above one a
// name handed out stays taken for the run, even before its file exists.
std::string unique_name(std::string_view file, bool allow_passthrough = true);

// Create a new file exclusively; null with errno EEXIST when it exists.
// `binary` chooses "wb" over "w".
FILE *fopen_excl(const char *name, bool binary);

// Create `name` or the first free 'name.N' exclusively, retrying when
// another process wins the race.  `opened_name` (may be null) receives the
// name used, or nothing on failure.
FILE *unique_create(const char *name, bool binary, std::optional<std::string> *opened_name);

// Create the directory part of `path` (everything before its last "/").
// A non-directory in the way is removed (`removed`, when given, receives
// its name).  0 on success; -1 with errno set and `failed_dir` (when given)
// naming the directory that could not be made, for the caller to report.
int mkalldirs(const char *path, std::string *failed_dir = nullptr, std::string *removed = nullptr);
// Create every missing component of `dir` (mode 0777 less umask).
int make_directory(const char *dir);

// The user's home directory: HOME when set and not empty, else the password
// database's entry; looked up once.
std::optional<std::string> home_dir();

// `base` up to and including its last "/", then `file`.
std::string file_merge(std::string_view base, std::string_view file);
