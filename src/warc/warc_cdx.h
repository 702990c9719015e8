// CDX indexes beside the WARC archive: the output index (one line for every
// response record, in "<warcfile>.cdx", appended to across runs) and the
// deduplication table loaded from an earlier run's CDX file, which turns a
// response with a known payload digest and URL into a revisit record.
//
// The output index lives in this module; the deduplication table in the
// run's crawl state, so a continued crawl keeps it.
//
// Only the WARC writer calls this module, with its lock held; the
// deduplication table is loaded at start-up and only read after that.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common.h"

#include "crawl/crawl_state.h"

using sha1_digest = crawl_digest;

struct cdx_record {
  std::string target_url;
  std::string record_id;
  sha1_digest digest{};
};

// The words of a CDX line: separated by runs of spaces, tabs, CR and LF.
std::vector<std::string_view> cdx_words(std::string_view line);

// Opens "<warcfile>.cdx" for appending and writes the legend line.
bool warc_start_cdx_file();
// Closes the output index, if open.
void warc_close_cdx_file();
bool warc_cdx_file_open_p();

// One index line.  TIMESTAMP is a WARC timestamp; MIME_TYPE, LOCATION and
// PAYLOAD_DIGEST ("sha1:..." text) may be null or empty.  False when the
// line could not be written.
bool warc_write_cdx_record(const std::string &target_uri,
                           const std::string &timestamp, const char *mime_type,
                           int status, const char *payload_digest,
                           const char *location, wgint offset,
                           const std::string &archive_name,
                           const std::string &record_id);

// Loads opt.warccdxdedup; false only when it cannot be opened.  A file
// without the needed columns is reported and leaves deduplication off.
bool warc_load_cdx_dedup_file();
// The same from an open stream (not closed here).
void warc_load_cdx_dedup_stream(FILE *fp);

// Finds the URL ("a"), checksum ("k") and record-id ("u") columns of a
// legend line " CDX a b ...": true when all three were found.
bool warc_parse_cdx_header(std::string_view line, int *url_column,
                           int *digest_column, int *id_column);
// Adds one index line to the table (creating it when needed); lines
// lacking a column or with a digest other than 20 bytes are skipped.
void warc_process_cdx_line(std::string_view line, int url_column,
                           int digest_column, int id_column);

// The loaded record with this payload digest when its URL is exactly
// TARGET_URI; null otherwise or when nothing was loaded.
std::optional<cdx_record> warc_find_duplicate_cdx_record(std::string_view target_uri,
                                                         const sha1_digest &digest);
// Number of loaded records, and emptying of the table.
int warc_cdx_dedup_count();
void warc_cdx_dedup_clear();
