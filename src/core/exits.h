// Result codes of every retrieval step, their exit-status classes, and the
// process-wide exit status folded from the codes reported during a run.
#pragma once

enum uerr_t {
  RES_NONE = 0, // no outcome yet; initial value of result variables
  RES_HOST_FAILED = 1, // resolving the host name failed
  RES_SOCKET_FAILED = 2, // creating a socket failed
  RES_CONNECT_FAILED = 3, // the connection failed (refused, unreachable, timed out)
  RES_TLS_CONNECT_FAILED = 4, // the TLS handshake failed
  RES_CONNECT_IMPOSSIBLE = 5, // no usable address; connecting is impossible
  RES_REDIRECT = 6, // the server sent a redirection; a new location is returned beside the result
  RES_FTP_OK = 7, // an FTP step succeeded
  RES_FTP_LOGIN_INCORRECT = 8, // the FTP password was rejected
  RES_FTP_LOGIN_REFUSED = 9, // the FTP server refused the login
  RES_FTP_PORT_FAILED = 10, // the server rejected PORT, LPRT or EPRT
  RES_FTP_LOCAL_SOCKET_FAILED = 11, // setting up the local socket for an active-mode data connection failed
  RES_FTP_NO_SUCH_FILE = 12, // CWD, RETR or LIST answered with a 5xx reply
  RES_FTP_TYPE_FAILED = 13, // TYPE was rejected
  RES_FTP_READ_FAILED = 14, // reading a control-connection reply failed, or the reply did not start with a three-digit code
  RES_FTP_SERVER_ERROR = 15, // the greeting, SYST or PWD reply was not 2xx
  RES_FTP_TRANSFER_ABORTED = 16, // the data transfer was aborted or the control connection closed during it
  RES_FTP_REST_FAILED = 17, // REST was rejected
  RES_URL_ERROR = 18, // parsing a URL failed
  RES_FILE_OPEN_FAILED = 19, // opening the local output file failed
  RES_FILE_EXISTS = 20, // an exclusive create failed because the file appeared meanwhile
  RES_FILE_WRITE_FAILED = 21, // writing the local file failed
  RES_HTTP_NO_DATA = 22, // the connection closed before any response arrived
  RES_HTTP_READ_ERROR = 23, // reading the response head failed or its status line is malformed
  RES_OK = 24, // the retrieval succeeded
  RES_DEPTH_EXCEEDED = 25, // the recursion depth limit was exceeded
  RES_BAD_STATUS = 26, // the server answered with an error status, or too many redirections followed
  RES_FTP_BAD_PASV = 27, // parsing a PASV, LPSV or EPSV reply failed
  RES_FTP_NO_PASV = 28, // the server rejected passive mode
  RES_NOT_NEEDED = 30, // nothing needs downloading (already complete, not newer, or kept by no-clobber)
  RES_FINISHED = 31, // the body was read to its end
  RES_READ_FAILED = 32, // a read error occurred while receiving the body
  RES_TRIES_EXCEEDED = 33, // the retry limit was reached
  RES_BAD_BODY_FILE = 34, // the file to send as request body is missing
  RES_RANGE_ERROR = 35, // the requested range is unsatisfiable or does not match
  RES_BAD_PATTERN = 36, // matching an FTP wildcard pattern failed (the matcher reported an error)
  RES_PROXY_ERROR = 37, // the proxy URL does not parse or has an unusable scheme
  RES_AUTH_FAILED = 38, // authentication failed
  RES_QUOTA_EXCEEDED = 39, // the download quota was exceeded
  RES_WRITE_FAILED = 40, // writing to the network failed
  RES_TLS_INIT_FAILED = 41, // initialising the TLS library failed
  RES_CERT_VERIFY_FAILED = 42, // the server certificate did not verify
  RES_UNLINK_FAILED = 43, // removing the existing local file before writing failed
  RES_REDIRECT_KEEP_POST = 44, // a redirection after which the request method and body stay the same
  RES_CLOSE_FAILED = 45, // closing the output document at exit failed
  RES_AUTH_ATTR_MISSING = 46, // an authentication challenge lacks a required attribute
  RES_AUTH_ATTR_UNKNOWN = 47, // an authentication challenge carries an unrecognised attribute
  RES_WARC_ERROR = 48, // writing the WARC file failed
  RES_WARC_TMP_OPEN_FAILED = 49, // opening a WARC temporary file failed
  RES_WARC_TMP_WRITE_FAILED = 50, // writing a WARC temporary file failed
};

// Exit class of a result code; unknown codes give the generic class 9.
int get_status_for_err(int code);

// Fold one code into the run's exit status; returns the code unchanged.
uerr_t inform_exit_status(uerr_t code);

// The status the process should exit with (class 9 is reported as 1).
int get_exit_status();
// The run's status class so far (0 for none, 9 for the generic one), and
// folding in a class an earlier run of the same crawl ended its part with.
int exit_status_class();
void inform_exit_status_class(int c);

// Exit statuses the driver sets directly.
constexpr int TARVA_EXIT_SUCCESS = 0;
constexpr int TARVA_EXIT_GENERIC_ERROR = 1;
constexpr int TARVA_EXIT_PARSE_ERROR = 2;
