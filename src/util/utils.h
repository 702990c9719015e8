// General utilities: whole-file images, file times and links, file-system
// limits, the terminal width, allocation that ends the program when memory
// runs out, and a stable sort.
//
// Including this header also brings in the string, number, time, Base64,
// timeout and hash-table facilities, so callers may include it alone.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>

#include "util/base64.h"
#include "util/fatal.h"
#include "core/common.h"
#include "util/hash.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeout.h"
#include "util/timeutil.h"

// Reports a broken invariant of the program itself ("PROGRAM: internal
// error: WHAT") on standard error and aborts.
[[noreturn]] void internal_error(const char *what);

// ---- whole files -------------------------------------------------------------

// A file's bytes: a private writable mapping (changes never reach the file)
// or an allocated buffer.  Released by its destructor.
struct file_image {
  char *content = nullptr;
  wgint length = 0;
  bool mapped = false;

  file_image() = default;
  file_image(const file_image &) = delete;
  file_image &operator=(const file_image &) = delete;
  ~file_image();
};

// Reads a whole file ("-" is standard input, which stays open); null on
// failure with errno set, for the caller to report.
std::unique_ptr<file_image> tarva_read_file(const char *name);
inline void tarva_read_file_free(std::unique_ptr<file_image> &image) { image.reset(); }

// ---- files -------------------------------------------------------------------

// Sets the modification time to `when` and the access time to now; false
// with errno set when that fails, for the caller to report.
bool touch(const char *name, time_t when);
// Removes `name` when it is a symbolic link; 0 when nothing was removed or
// the removal succeeded, -1 with errno set when the unlink failed.
int remove_link(const char *name);
// The pathconf limit `which` for the first `length` characters of path,
// walking up to an existing ancestor; 0 when it cannot be determined.
long get_max_length(const char *path, int length, int which);

// ---- processes and the terminal ---------------------------------------------

// Columns of the terminal on standard error; 0 when a log file is set or
// the query fails.
int determine_screen_width();

// ---- memory ------------------------------------------------------------------

// Reports "memory exhausted" for `context` (size -3: size unknown) and exits
// with status 1.
[[noreturn]] void memfatal(const char *context, long size);
// Makes a failed operator new end the program through memfatal.
void memfatal_install_new_handler();
// malloc family for C interfaces; never return null.
void *xmalloc(size_t size);
void *xcalloc(size_t n, size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *s);

// ---- sorting -----------------------------------------------------------------

// Stable merge sort of count elements of size bytes.
void stable_sort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
