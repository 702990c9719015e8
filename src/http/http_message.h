// The HTTP message layer: an outgoing request (method, target and ordered
// header fields, written to a connection in one piece), the reading of a
// response head, a response object answering header look-ups, and the
// parsers for header values the transaction needs (status line,
// Content-Range, Content-Disposition and its parameter syntax, HTTP dates).
//
// Ownership: request_new returns a request owned by the caller through a
// unique_ptr; it owns copies of every name and value it was given.  A
// response owns the head text it was created from.  Every string returned
// is a value owned by the caller.  No policy lives here: which headers are
// sent and what answers mean is decided by the transaction code.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"
#include "core/common.h"

// ---------------------------------------------------------------------------
// Requests

struct header_entry {
  std::string name;
  std::string value;
  bool from_user = false;  // set by request_set_user_header (a --header line)
};

struct request {
  std::string method;
  std::string target;
  // In insertion order, which is the order in which they are sent; at most
  // one entry per name (names compare without regard to ASCII case).
  std::vector<header_entry> headers;
};

std::unique_ptr<request> request_new(std::string_view method, std::string target);
const std::string &request_method(const request *req);

// Store NAME: VALUE.  An absent value stores nothing.  An existing entry of
// the same name is overwritten (name and value) keeping its position.
void request_set_header(request *req, std::string_view name,
                        std::optional<std::string> value);

// A user-supplied "Name: value" line (from --header).  Text without a colon
// is ignored; leading white space of the value is skipped; an empty value
// still replaces an existing header of that name.
void request_set_user_header(request *req, std::string_view text);

// True when an entry of that name existed; later entries move up.
bool request_remove_header(request *req, std::string_view name);

// The exact bytes request_send writes.
std::string request_serialize(const request *req);

// Write the request with one connection write.  Returns >= 0 on success,
// -1 (or another negative write result) when the connection write failed
// ("Failed writing HTTP request" is logged), -2 when the copy to WARC_TMP
// (may be null) failed.  The copy carries request_archive_mask in place of
// the values of Authorization, Proxy-Authorization and a user-given Cookie,
// unless the warckeepcredentials option asks for them as sent.
int request_send(const request *req, connection &conn, FILE *warc_tmp);

// The fixed text an archived request carries for a masked value.
inline constexpr std::string_view request_archive_mask = "<masked>";

// The bytes the WARC copy of request_send holds.
std::string request_serialize_for_archive(const request *req);

// ---------------------------------------------------------------------------
// Response head

// Read a head from FD up to and including its terminating empty line,
// consuming nothing after it.  An answer that does not begin with "HTTP"
// gives an empty head (HTTP/0.9: every byte is body).  Failure gives
// nullopt with errno: 0 when the connection closed before any data, ENOMEM
// when the head reached 65536 bytes without ending, else the read error.
std::optional<std::string> read_http_response_head(connection &conn);

// The hunk terminator used for heads: the position just past the end of the
// head within the newly peeked bytes, or null when not yet in sight.
const char *response_head_terminator(const char *start, const char *peeked,
                                     int peeklen);

struct response {
  std::string head;
  // Offsets into head: [0] the status line, [i] the i-th header line (a
  // folded header counts as one line), the last entry the start of the
  // terminating empty line (or the end of the text).  Empty when the head
  // is empty.  The end of line i is lines[i + 1].
  std::vector<size_t> lines;
};

std::unique_ptr<response> resp_new(std::string head);

// Index of the first header line at or after START (below 1 taken as 1)
// named NAME (ASCII case folded), with *VALUE its trimmed value pointing into
// resp->head; -1 when there is none.  Walk repeated headers by calling again
// with the returned index + 1.
int resp_header_locate(const response *resp, std::string_view name, int start,
                       std::string_view *value);
bool resp_header_get(const response *resp, std::string_view name,
                     std::string_view *value);
// Copy the first value into BUF truncated to BUFSIZE - 1 bytes and
// NUL-terminated (nothing copied when BUFSIZE is 0).  True when it exists.
bool resp_header_copy(const response *resp, std::string_view name, char *buf,
                      size_t bufsize);
std::optional<std::string> resp_header_strdup(const response *resp,
                                              std::string_view name);

// Status code, or -1 for a malformed status line.  MESSAGE (may be null)
// receives the reason phrase.  A response without a head is 200 with the
// message "No headers, assuming HTTP/0.9".
int resp_status(const response *resp, std::string *message);

// Log each line of the head (status line included, terminating empty line
// excluded) at log_always, escaped for display, after PREFIX.
void print_server_response(const response *resp, const char *prefix);
void print_response_line(const char *prefix, std::string_view line);

// ---------------------------------------------------------------------------
// Header value parsers.  They log nothing; failure shows only in the result.

// "bytes 100-199/1000", "bytes: 100-199/1000", "100-199/1000";
// a total of "*" gives -1.
bool parse_content_range(std::string_view text, wgint *first, wgint *last,
                         wgint *total);

// One parameter "name[=value]" of a header value, values optionally in
// double quotes, items split by SEPARATOR.  CURSOR advances past it.
// *VALUE is nullopt for a parameter without "=".  Returns false at the end
// of the text or on a syntax error.  With IS_URL_ENCODED given, names are
// read by the RFC 2231 rules: it is set when the name marks an encoded
// value, whose charset'language' prefix is then dropped, and a name is cut
// at its first '*'.  Without it (null), names and values stand as written.
bool extract_param(std::string_view *cursor, std::string_view *name,
                   std::optional<std::string_view> *value, char separator,
                   bool *is_url_encoded);
// 0 plain, 1 RFC 2231 continuation, 2 RFC 2231 encoded; cuts NAME at its
// first '*'.
int modify_param_name(std::string_view *name);
// For kind 2, drops everything up to and including the last apostrophe.
void modify_param_value(std::string_view *value, int kind);

// The file name of a Content-Disposition value, cut to what follows its
// last '/' or '\'; continuations and encoded parts are joined in order.
bool parse_content_disposition(std::string_view text, std::string *filename);
void append_value_to_filename(std::string *filename, std::string_view value,
                              bool is_url_encoded);

// Seconds since the epoch (UTC) of an RFC 1123, RFC 850, asctime or
// cookie-style date; -1 when the text is none of them.
time_t http_atotm(std::string_view text);
// What may follow a parsed date: white space, then the end, "GMT", or a
// sign followed by a digit.
bool check_end(const char *p);
