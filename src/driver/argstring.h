// The command line as the WARC writer records it: every argument in double
// quotes followed by a space, with passwords (password options, -e
// commands setting one, user:password@ in URLs) and authorization header
// values masked as the debug log masks them.
#pragma once

#include <string>

// Needs the option tables (init_switches) and the command table.
std::string masked_argstring(int argc, char *const *argv);
