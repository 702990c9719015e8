// What the protocol retry loops share: the "Giving up."/"Retrying." line,
// the waits between retrievals, the rotation of numbered backups and the
// name a saved document is reported under when -O is in use.
#pragma once

#include <optional>
#include <string>

// "Giving up." after the last of `tries` attempts, "Retrying." before others.
void printwhat(int count, int tries);
// Waits as --wait, --waitretry and --random-wait ask before try `count` (from
// 1); the first retrieval of the run never waits.
void sleep_between_retrievals(int count);
// NAME.(N-1) becomes NAME.N down to NAME becoming NAME.1, for --backups=N.
// Anything but a regular file is left alone.  The downloads themselves
// rotate through local_file_open, which never follows a link to get there.
void rotate_backups(const char *name);
// The name a loop reports and time-stamps: DEFAULT_NAME without -O, the -O
// file when it is a regular file, and nothing when it is not.
void set_local_file(std::optional<std::string> *name, const std::string &default_name);
