// The run's known HSTS hosts: one store for the whole process, read from
// the HSTS file (--hsts-file, else ~/.tarva-hsts) the first time a URL is
// looked up or a header comes in, and written back at the end of the run
// when it learnt something.  With --no-hsts none of this happens: nothing
// is read, rewritten, learnt or written.
//
// Every function may be called from several transfers at once: the store
// owns its lock and the first read happens once.
#pragma once

#include <string_view>

struct url;

// An http URL of a known host turns into https, on port 443 unless the URL
// named a port of its own (80 counts as the default).  True when U changed.
bool hsts_upgrade_url(url *u);

// A Strict-Transport-Security VALUE received from HOST over https on a
// connection whose certificate was verified.  Headers that do not parse are
// ignored, as the header's rules ask.
void hsts_learn(std::string_view host, std::string_view value);

// Writes the store to its file when this run changed it; a failure is
// reported and leaves the old file as it was.
void hsts_finish();
