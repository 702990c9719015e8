// FTP control-connection replies: the reply reader over whatever a server
// may send (long lines, missing line ends, NUL bytes, endless multi-line
// replies), read reply after reply until the stream ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/options.h"
#include "ftp/ftp_basic.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  opt.debug = true;
  opt.readtimeout = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What fits in the socket buffer is written at once; the reader then
  // meets the end of the stream instead of waiting.
  if (size > 100000) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  int buf = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(sv[1], data + off, size - off);
    if (n <= 0) abort();
    off += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  std::string line;
  for (int i = 0; i < 10000; ++i) {
    if (ftp_response(sv[0], &line) != RES_FTP_OK) break;
    if (line.size() < 4 || line[3] != ' ' || line.find('\0') != std::string::npos) abort();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
