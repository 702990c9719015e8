// The options record: every setting of a run, one process-wide instance
// `opt`.  Each field is named after the configuration command that sets it;
// every setting reaches it through the command table (driver/init.h).  The
// fields, their defaults and what each holds come from the settings list,
// core/options_list.h.  The record is filled with defaults by `defaults()`
// and read-only after the driver derives its combined settings.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common.h"

enum regex_type { regex_type_pcre = 0, regex_type_posix = 1 };

enum secure_protocol {
  secure_protocol_auto = 0,
  secure_protocol_sslv2 = 1,
  secure_protocol_sslv3 = 2,
  secure_protocol_tlsv1 = 3,
  secure_protocol_tlsv1_1 = 4,
  secure_protocol_tlsv1_2 = 5,
  secure_protocol_pfs = 6,
  secure_protocol_tlsv1_3 = 7,
};

// Content codings asked for in Accept-Encoding.
enum compression_type {
  compression_none = 0,  // none: requests stay as they always were
  compression_auto = 1,  // every coding this build can undo
  compression_gzip = 2,  // gzip alone
};

enum keyfile_type { keyfile_pem = 0, keyfile_asn1 = 1 };

enum restrict_os_type { restrict_unix = 0, restrict_windows = 1 };

enum restrict_case_type {
  restrict_no_case_restriction = 0,
  restrict_lowercase = 1,
  restrict_uppercase = 2,
};

enum prefer_family_type { prefer_ipv4 = 0, prefer_ipv6 = 1, prefer_none = 2 };

// Compiled accept/reject patterns are opaque to everyone but the rules
// module, which owns their representation.
using regex_compile_fn_t = std::shared_ptr<void> (*)(const char *pattern);
using regex_match_fn_t = bool (*)(const void *compiled, const char *text);

// Shorthands the settings list uses for its text and list fields.
using optional_string = std::optional<std::string>;
using string_list = std::vector<std::string>;
using status_list = std::vector<int>;

struct options {
#define TARVA_OPTION(type, field, init, parser, shown, long_name, letter, form, help) \
  type field = init;
#define TARVA_COMMAND(type, field, init, parser, shown) type field = init;
#define TARVA_FIELD(type, field, init) type field = init;
#define TARVA_ALIAS(name, field)
#define TARVA_RECORD_COMMAND(name, parser)
#define TARVA_ROW(long_name, letter, form, command, help)
#define TARVA_SPECIAL(long_name, letter, form, function, argument, help)
#define TARVA_HELP(text)
#include "core/options_list.h"
};

// Read-only for the retrieval: start-up derives the record once, and what
// one retrieval changes for itself travels in its own request record.
// Start-up and the tests write through core/options_write.h.
#ifdef TARVA_OPTIONS_WRITABLE
extern options options_record;
[[maybe_unused]] static options &opt = options_record;
#else
extern const options &opt;
#endif

// Reset `opt` to the defaults of the settings list, plus no_proxy from the
// environment (defined with the command table in driver/init.cpp).
void defaults();

// Program-wide variables owned by the driver.
extern const char *exec_name;        // program name without directories
extern const char *program_name;     // argv[0] unchanged
extern std::string program_argstring; // quoted arguments, for the WARC writer
extern FILE *output_stream;          // the -O destination, or null
extern bool output_stream_regular;   // output_stream is a regular file

// Run totals, reported at the end of the run; atomic, since transfers
// running at once add to them.
extern std::atomic<wgint> total_downloaded_bytes;
extern std::atomic<double> total_download_time;
extern std::atomic<int> numurls;
