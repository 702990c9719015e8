// Moving a document body from a connection to its destination: bounded
// reads, the output file plus an optional second stream (the WARC copy),
// skipping bytes the local file already has, HTTP chunked decoding, the
// progress gauge, the bandwidth limit and the read timeout.  Also the
// delimited reads protocol code uses for lines and heads (which never
// consume bytes past the terminator).
//
// Every socket access goes through the owning connection of net/connection,
// so a TLS transport works beneath these functions unseen; only a body from
// a socket without a transport, bound for the output alone, may be moved by
// the kernel (splice) without passing through this process.  The forms
// taking a bare descriptor read it as a plain socket.  Strings returned
// are owned by the caller.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/common.h"
#include "net/connection.h"

struct ptimer;

// Flags of fd_read_body.
enum {
  rb_read_exactly = 1,               // read exactly TO_READ bytes, then stop
  rb_skip_startpos = 2,              // the first START_POSITION bytes are already present: read, do not write
  rb_chunked_transfer_encoding = 4,  // the body uses HTTP chunked coding
};

// Read a body from FD into OUT (may be null) and OUT2 (may be null; it gets
// the body exactly as transmitted, chunk framing included).  FILE_NAME is
// only shown by the gauge.  BYTES_READ and BYTES_WRITTEN (may be null) are
// increased; ELAPSED (may be null) receives the time spent.
// Returns >= 0 on success (end of data, or the exact length read), -1 on a
// read error or malformed chunked framing (errno / the connection's error
// text tells which; ETIMEDOUT for a timeout), -2 when writing OUT failed, -3
// when writing OUT2 failed.  What was written before a failure stays.
int fd_read_body(const char *file_name, connection &conn, FILE *out, wgint to_read,
                 wgint start_position, wgint *bytes_read, wgint *bytes_written,
                 double *elapsed, int flags, FILE *out2);
int fd_read_body(const char *file_name, int fd, FILE *out, wgint to_read,
                 wgint start_position, wgint *bytes_read, wgint *bytes_written,
                 double *elapsed, int flags, FILE *out2);

// Write one piece, first cutting what remains of *SKIP from its front.
// 1 when nothing was written (no stream, or all skipped), 0 after writing,
// -1 when OUT reports an error, -2 when OUT2 does.
int write_data(FILE *out, FILE *out2, const char *buf, wgint bufsize,
               wgint *skip, wgint *written);

// The bandwidth limiter (opt.limitrate, bytes per second).  The limit holds
// for each transfer on its own: every body being read keeps its own record,
// starting afresh, so transfers side by side neither share nor reset it.
struct bandwidth_limiter {
  wgint chunk_bytes = 0;     // received in the current measuring chunk
  double chunk_start = 0;    // timer reading at which the chunk began
  double sleep_adjust = 0;   // oversleep (or undersleep) of the last sleep
};
// Account BYTES just received by the transfer LIMIT belongs to, sleeping
// when it is ahead of the rate; TIMER is the transfer's own.
void limit_bandwidth(bandwidth_limiter &limit, wgint bytes, ptimer *timer);

// A terminator receives the start of all data gathered so far and the newly
// peeked bytes; it returns the position just past the end of the unit
// within the peeked bytes, or null when the end is not there yet.
using hunk_terminator_t = const char *(*)(const char *start,
                                          const char *peeked, int peeklen);

// Read one unit ending where TERMINATOR says, consuming nothing after it.
// MAX_SIZE 0 means unlimited, else it must not be below SIZE_HINT.
// nullopt on a read error (errno set), at end of data before any byte
// (errno 0), or when the unit reaches MAX_SIZE (errno ENOMEM).  A unit
// ended by the close of the connection is returned as it is.
std::optional<std::string> fd_read_hunk(connection &conn, hunk_terminator_t terminator,
                                        long size_hint, long max_size);
std::optional<std::string> fd_read_hunk(int fd, hunk_terminator_t terminator,
                                        long size_hint, long max_size);

const char *line_terminator(const char *start, const char *peeked, int peeklen);
// One line including its line feed, at most 4096 bytes.
std::optional<std::string> fd_read_line(connection &conn);
std::optional<std::string> fd_read_line(int fd);

