// Facts about this build that the version report and the debug banner show:
// the version, the operating system, the feature words, and the compiler and
// linker command lines recorded when the program was configured.  Everything
// here is static and lives for the whole run.
#pragma once

extern const char *const version_string;
// The operating-system name fixed at build time.
extern const char *const os_type;
// Feature words, each "+name" (present) or "-name" (absent), in report order.
extern const char *const compiled_features[];
extern const int compiled_features_count;
// Compiler and linker command lines; null when the build did not record one.
extern const char *const compilation_string;
extern const char *const link_string;
