// Final reply lines as the passive-mode, SYST and transfer-reply parsers
// see them: PASV, LPSV and EPSV address parsing, server classification
// and the "(N bytes)" announcement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>

#include "core/options.h"
#include "ftp/ftp.h"
#include "net/host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  opt.debug = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), size);
  ip_address a;
  int port = -1;
  if (ftp_parse_pasv_reply(line, &a, &port) == RES_FTP_OK) {
    if (a.family != AF_INET || port < 0 || port > 65535) abort();
  }
  port = -1;
  if (ftp_parse_lpsv_reply(line, &a, &port) == RES_FTP_OK) {
    if ((a.family != AF_INET && a.family != AF_INET6) || port < 0 || port > 65535) abort();
    (void)print_address(&a);
  }
  port = -1;
  if (ftp_parse_epsv_reply(line, &port) == RES_FTP_OK && (port < 0 || port > 65535)) abort();
  stype s;
  ustype u;
  ftp_classify_syst(line, &s, &u);
  if (ftp_expected_bytes(line) < 0) abort();
  (void)ftp_process_type(line);
  return 0;
}
