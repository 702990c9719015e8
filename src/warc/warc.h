// The WARC writer: archive files named after opt.warcfile (rotated by
// opt.warcmaxsize), one gzip member per record unless compression is off,
// SHA-1 block and payload digests, and the records of every exchange --
// request, response (or revisit, on a deduplication hit), resource and
// metadata -- plus the closing manifest, command-line and log records.
//
// The writer's state is process-wide and lives from warc_init to
// warc_close.  It takes its own lock: transfers running at once may write
// records, and each record is written whole, never interleaved with another.  After the first failed write the writer stays failed and
// every later record reports failure; the archive then ends with its last
// complete record.
//
// Ownership: every record function consumes the FILE* it is given (the
// stream is closed whether the record was written or not).  Streams from
// warc_tempfile belong to the caller until handed to a record function.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/common.h"

struct ip_address;

// At start-up, after the log is open.  Without opt.warcfile it only resets
// the failure state.  Otherwise it loads the deduplication CDX file, opens
// the manifest and log-copy temporaries, the first archive file and the CDX
// output.  False after a logged failure: the caller ends the program with
// status 1.
bool warc_init();

// At exit: writes the closing records, closes the archive, the CDX output
// and the log copy (detaching it from the log).
void warc_close();

// False once a write to the archive has failed.
bool warc_write_ok_p();

// A new anonymous temporary file (its name is removed at once), open for
// reading and writing, or null (errno set).
FILE *warc_tempfile();

// The current UTC time as "YYYY-MM-DDThh:mm:ssZ".
std::string warc_timestamp();
// A new record identifier "<urn:uuid:...>".
std::string warc_uuid_str();

// Starts the next archive file (the "-meta" file when META) with its
// warcinfo record.  False when no archive is configured or on failure.
bool warc_start_new_file(bool meta);

// The request bytes in BODY, the request body starting at BODY_OFFSET (-1:
// none).  IP may be null (unknown, or a proxy was used).
bool warc_write_request_record(const std::string &target_uri,
                               const std::string &timestamp,
                               const std::string &record_id,
                               const ip_address *ip, FILE *body,
                               wgint body_offset);

// The response head and body in BODY, the body starting at PAYLOAD_OFFSET.
// Written as a revisit record when the payload digest and the URI match a
// record of the deduplication CDX file.  With opt.warccdx a CDX line
// follows.  MIME_TYPE and LOCATION may be null.
bool warc_write_response_record(const std::string &target_uri,
                                const std::string &timestamp,
                                const std::string &concurrent_to,
                                const ip_address *ip, FILE *body,
                                wgint payload_offset, const char *mime_type,
                                int status, const char *location);

// Resource and metadata records (FTP downloads use resource records).
// Absent RECORD_ID and TIMESTAMP are made new; an absent CONTENT_TYPE is
// "application/octet-stream"; a payload digest is written only for a
// PAYLOAD_OFFSET of 0 or more.
bool warc_write_resource_record(const std::optional<std::string> &record_id,
                                const std::string &target_uri,
                                const std::optional<std::string> &timestamp,
                                const std::optional<std::string> &concurrent_to,
                                const ip_address *ip,
                                const std::optional<std::string> &content_type,
                                FILE *contents, wgint payload_offset);
bool warc_write_metadata_record(const std::optional<std::string> &record_id,
                                const std::string &target_uri,
                                const std::optional<std::string> &timestamp,
                                const std::optional<std::string> &concurrent_to,
                                const ip_address *ip,
                                const std::optional<std::string> &content_type,
                                FILE *contents, wgint payload_offset);

// The name of the archive file being written (empty when none).
std::string warc_current_filename();
