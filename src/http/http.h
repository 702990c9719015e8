// The HTTP transaction and its retry loop.
//
// `http_loop` retrieves one http/https URL for the retrieval driver: it picks
// the local name once, may send a HEAD first (time-stamping, spider mode,
// Content-Disposition with resume), runs `gethttp` once per try and decides
// from each result whether to retry, give up or finish.  `gethttp` performs
// one exchange: request headers, connection (reusing a kept-open one when
// it fits, tunnelling through a proxy for https), response heads, status
// decisions and the body saved to the local file.
//
// Ownership: the loop owns one `hstat` for all tries of a URL; the texts in
// it are owned by the record and released with `free_hstat`, except
// `referer`, which is borrowed.  The kept-open connections are process-wide,
// owned by the cache of http_conn.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "net/connection.h"
#include "core/exits.h"
#include "core/common.h"
#include "core/request.h"

struct url;
struct iri;

// Document flags: one int bit set describing the last retrieved document,
// passed by pointer from the retrieval driver down to gethttp.
enum {
  doc_html = 0x0001,            // the body is HTML (or had no Content-Type)
  doc_retrieved = 0x0002,       // the final status was a success
  doc_head_only = 0x0004,       // send HEAD instead of the method
  doc_no_cache = 0x0008,        // send the no-cache headers
  doc_added_extension = 0x0020, // an extension was appended to the local name
  doc_css = 0x0040,             // the body is CSS
};

// Per-transaction state: zeroed once by the loop, filled in by every try.
struct hstat {
  wgint received = 0;    // bytes of the local copy after this try
  wgint expected = 0;    // full length of the resource, -1 when unknown
  wgint restart_at = 0;  // resume offset asked for with Range
  int read_result = 0;   // 0 complete body, -1 read error
  std::optional<std::string> read_error;     // text of a failed body read
  std::optional<std::string> location;       // Location header value
  std::optional<std::string> last_modified;  // Last-Modified value, unparsed
  std::optional<std::string> status_text;    // reason phrase for messages
  int status = 0;                            // final status code
  std::optional<std::string> status_message; // reason phrase as received
  wgint bytes_read = 0;      // body bytes read from the network this try
  double transfer_time = 0;  // seconds spent reading the body
  const char *referer = nullptr;         // borrowed: Referer to send
  std::optional<std::string> local_name; // chosen once, kept across tries
  bool existence_decided = false; // an existing local_name was dealt with
  bool timestamp_taken = false;   // orig_* have been filled in
  std::optional<std::string> orig_name; // file compared for time-stamping
  wgint orig_size = 0;
  time_t orig_mtime = 0;
  // User-supplied credentials (options, URL user part, credential header
  // lines) may be sent: the URL is at the origin the user named.
  bool own_origin = true;
  // Seconds a 429 or 503 asked us to wait (Retry-After), for this try.
  std::optional<int64_t> retry_after;
  // The body came with a Content-Encoding this program asked for and
  // undid: the local file is not the bytes counted, so it cannot be
  // resumed by a range, nor compared by length.
  bool decoded = false;
  bool decode_failed = false;  // the body did not decode: not retried
};

// Releases the owned texts of `hs` (the record itself stays usable).
void free_hstat(hstat *hs);

// One HTTP exchange for `u` (try number `count`, from 1).  `proxy` may be
// null; `req` gives the method, the body and the time-stamping of this
// retrieval.  Returns a result code; see the loop for how each is handled.
uerr_t gethttp(const url *u, hstat *hs, int *dt, const url *proxy, iri *iri, int count,
               const retrieval_request &req);

// Retrieves `u` with retries.  `newloc` receives the Location of the last
// try (newly allocated) whenever one was received; `local_file`, when given,
// receives the saved name on success.  `first_url` is the URL as first asked
// for (names the local file unless trustservernames is on).
uerr_t http_loop(const url *u, const url *first_url,
                 std::optional<std::string> *newloc,
                 std::optional<std::string> *local_file, const char *referer,
                 int *dt, const url *proxy, iri *iri, const retrieval_request &req);

// "File %s already there; not retrieving." and the flags for such a file.
void get_file_flags(const char *name, int *dt);

// Discards a body of at most 4096 bytes so the connection can be reused;
// true when it was read to its end.
bool skip_short_body(connection &conn, wgint contlen, bool chunked);

// Sends `promised_size` bytes of the file as the request body: 0, -1
// (open/network failure, or the file was shorter: errno EINVAL) or -2 (the
// copy to `warc_tmp` failed).
int body_file_send(connection &conn, const char *file_name, wgint promised_size,
                   FILE *warc_tmp);
