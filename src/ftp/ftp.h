// FTP retrieval: one transaction on a control connection (login or reuse,
// server type, initial directory, TYPE, CWD, a passive or active data
// connection, REST, RETR or LIST into the body reader, the final reply),
// the retry loop around it, and `ftp_loop`, the entry point the retrieval
// driver calls for every ftp URL, with the listing-driven traversal
// (wildcards, recursion, time-stamping and permissions from the listing).
//
// getftp runs the transaction as short ftp_state_* steps over an exchange
// record of its own; what outlives one transaction (the control connection,
// the server's kind, the LIST choice) is in the session record below.
// The connection record belongs to the caller of getftp/ftp_loop_internal;
// `ftp_loop` creates one per URL and closes what remains of it when it
// returns.  Local file names handed out are the caller's.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/common.h"
#include "core/request.h"
#include "core/exits.h"
#include "ftp/ftp_basic.h"
#include "ftp/ftp_ls.h"
#include "url/url.h"

// Connection status bits.
enum {
  st_standalone = 1,     // one file only: close the connection when done
  st_cwd_done = 2,       // the working directory is already the URL's
  st_avoid_list_a = 4,   // do not send "LIST -a"
  st_avoid_list = 8,     // do not fall back to "LIST"
  st_list_a_settled = 16 // the choice between the two is made
};

// What one call of getftp must do.
enum {
  DO_LOGIN = 1,
  DO_CWD = 2,
  DO_RETR = 4,
  DO_LIST = 8,
  keep_connection = 16, // leave the control connection open in csock
};

// The document flag the FTP loop sets; the same bit as the HTTP flags'
// doc_retrieved, which the retrieval driver reads.
constexpr int ftp_doc_retrieved = 0x0002;

// The session record: one control connection and what the transactions
// on it have learnt, carried from one file of a traversal to the next.
struct ftp_connection {
  int status = 0;
  int cmd = 0;
  connection csock;          // control connection; not open when there is none
  double dltime = 0;         // seconds the last data transfer took
  stype server_type = server_unix;
  ustype unix_type = unix_other;
  std::string initial_dir;   // PWD after login
  std::optional<local_name> target;  // local file to write
  const url *proxy = nullptr;
  bool timestamping = false; // this retrieval's -N
  bool spider = false;       // this retrieval's --spider
  bool own_origin = true;    // the option credentials may log in here
  int tree_depth = 0;        // nesting of the directory being walked; 0 outside a walk
};

// One transaction; see the module comment.  QTYREAD receives the local
// length after the call.
uerr_t getftp(url *u, wgint passed_expected_bytes, wgint *qtyread, wgint restval,
              ftp_connection *con, int count, wgint *last_expected_bytes, FILE *warc_tmp);

// The byte count a reply announces as "(N bytes)"; 0 when none.
wgint ftp_expected_bytes(const std::string &line);

// One file or listing with retries.  F is the listing entry the file came
// from, or null.  LOCAL_FILE (may be null) receives the name on success.
uerr_t ftp_loop_internal(url *u, const fileinfo *f, ftp_connection *con,
                         std::optional<std::string> *local_file);

// The listing of U's directory, fetched into ".listing" and parsed.
uerr_t ftp_get_listing(url *u, ftp_connection *con, fileinfo_list *entries);

// What ftp_retrieve_glob keeps of a listing.
enum { glob_pattern = 0, glob_all = 1, glob_one = 2 };

// Fetch, filter and process the listing of U's directory.  U's dir and
// file are changed on the way and restored before the return.
uerr_t ftp_retrieve_glob(url *u, ftp_connection *con, int action);
// The entries of one directory (files, links), then its subdirectories.
uerr_t ftp_retrieve_list(url *u, fileinfo_list &entries, ftp_connection *con);
// Descend into the directory entries, depth first.
uerr_t ftp_retrieve_dirs(url *u, const fileinfo_list &entries, ftp_connection *con);

// NAME begins with "/" or holds "../".
bool has_insecure_name_p(std::string_view name);
// A listing entry no local file may be made from, on top of the above: a
// name holding "/" (one directory's listing names nothing in another),
// "." or "..", or a line break or NUL, which no request can carry.
bool has_unusable_name_p(std::string_view name);
// Remove the entries whose names a later entry repeats (of several entries
// with one name only the last counts), logging each; linear in the size.
void remove_invalid_entries(fileinfo_list &entries);
// The mode a downloaded file gets from listing permissions PERMS: the
// listing's read, write and execute bits as they are (the point of
// --preserve-permissions), never set-user-ID, set-group-ID or sticky.
unsigned listing_file_mode(int perms);

// Entry point for every ftp URL: a single file, a directory URL turned
// into an HTML index page, or the traversal above.
uerr_t ftp_loop(url *u, std::optional<std::string> *local_file, int *dt, const url *proxy,
                bool recursive, bool glob, const retrieval_request &req);
