// Exit-status classes of the result codes and the run's folded exit status.
#include "core/exits.h"

#include <atomic>

namespace {
// Transfers side by side fold their statuses into this one value.
std::atomic<int> final_exit_status{0};
}

// Several codes share a class, so the code itself cannot be recovered from the result. Only RES_OK
// gives 0, the class that folding ignores; a code without a case, such as the unassigned 29, falls
// to default and gives 9.
int get_status_for_err(int code) {
  switch (code) {
    case RES_NONE: return 4;
    case RES_HOST_FAILED: return 4;
    case RES_SOCKET_FAILED: return 4;
    case RES_CONNECT_FAILED: return 4;
    case RES_TLS_CONNECT_FAILED: return 4;
    case RES_CONNECT_IMPOSSIBLE: return 4;
    case RES_REDIRECT: return 9;
    case RES_FTP_OK: return 9;
    case RES_FTP_LOGIN_INCORRECT: return 6;
    case RES_FTP_LOGIN_REFUSED: return 6;
    case RES_FTP_PORT_FAILED: return 8;
    case RES_FTP_LOCAL_SOCKET_FAILED: return 8;
    case RES_FTP_NO_SUCH_FILE: return 8;
    case RES_FTP_TYPE_FAILED: return 8;
    case RES_FTP_READ_FAILED: return 4;
    case RES_FTP_SERVER_ERROR: return 8;
    case RES_FTP_TRANSFER_ABORTED: return 8;
    case RES_FTP_REST_FAILED: return 8;
    case RES_URL_ERROR: return 9;
    case RES_FILE_OPEN_FAILED: return 3;
    case RES_FILE_EXISTS: return 3;
    case RES_FILE_WRITE_FAILED: return 3;
    case RES_HTTP_NO_DATA: return 7;
    case RES_HTTP_READ_ERROR: return 7;
    case RES_OK: return 0;
    case RES_DEPTH_EXCEEDED: return 9;
    case RES_BAD_STATUS: return 8;
    case RES_FTP_BAD_PASV: return 4;
    case RES_FTP_NO_PASV: return 8;
    case RES_NOT_NEEDED: return 9;
    case RES_FINISHED: return 9;
    case RES_READ_FAILED: return 4;
    case RES_TRIES_EXCEEDED: return 4;
    case RES_BAD_BODY_FILE: return 3;
    case RES_RANGE_ERROR: return 8;
    case RES_BAD_PATTERN: return 8;
    case RES_PROXY_ERROR: return 8;
    case RES_AUTH_FAILED: return 6;
    case RES_QUOTA_EXCEEDED: return 9;
    case RES_WRITE_FAILED: return 3;
    case RES_TLS_INIT_FAILED: return 9;
    case RES_CERT_VERIFY_FAILED: return 5;
    case RES_UNLINK_FAILED: return 3;
    case RES_REDIRECT_KEEP_POST: return 9;
    case RES_CLOSE_FAILED: return 3;
    case RES_AUTH_ATTR_MISSING: return 7;
    case RES_AUTH_ATTR_UNKNOWN: return 9;
    case RES_WARC_ERROR: return 9;
    case RES_WARC_TMP_OPEN_FAILED: return 9;
    case RES_WARC_TMP_WRITE_FAILED: return 9;
    default: return 9;
  }
}

// Handing the code back lets a caller report and return it in one expression.
uerr_t inform_exit_status(uerr_t code) {
  inform_exit_status_class(get_status_for_err(code));
  return code;
}

// Class 9 becomes 1 only here. Stored as 1 it would be the smallest non-zero class and would hide
// every more specific failure.
int get_exit_status() {
  int status = final_exit_status.load();
  return status == 9 ? 1 : status;
}

// Gives the class unmapped, so a 9 can be folded in again later and still yield to classes 1 to 8.
int exit_status_class() { return final_exit_status.load(); }

void inform_exit_status_class(int c) {
  // Success (0) must not displace a recorded failure, and out-of-range values are dropped.
  if (c <= 0 || c > 9) return;
  // The most important status (the smallest non-zero one) wins; retry when
  // another transfer stored one in between.
  int seen = final_exit_status.load();
  // Reporting 8, then 4, then 6 leaves 4. A failed exchange, spurious ones included, reloads seen,
  // so the test runs again on the current value and a smaller class stored meanwhile ends the
  // loop.
  while ((seen == 0 || c < seen) && !final_exit_status.compare_exchange_weak(seen, c)) {
  }
}
