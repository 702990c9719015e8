// The chunked decoder fed from a byte stream on a real socket.  The second
// stream must receive exactly a prefix of what was sent (the body as
// transmitted), and the decoded output can never be longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "transfer/body.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  log_init("/dev/null", false);
  opt.readtimeout = 5;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 60000) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (size && send(sv[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) abort();
  shutdown(sv[1], SHUT_WR);

  char *outbuf = nullptr, *out2buf = nullptr;
  size_t outlen = 0, out2len = 0;
  FILE *out = open_memstream(&outbuf, &outlen);
  FILE *out2 = open_memstream(&out2buf, &out2len);
  wgint rd = 0, wr = 0;
  int ret = fd_read_body("fuzz", sv[0], out, 0, 0, &rd, &wr, nullptr,
                         rb_chunked_transfer_encoding, out2);
  fclose(out);
  fclose(out2);
  close(sv[0]);
  close(sv[1]);

  if (ret != 0 && ret != -1) abort();
  if (outlen > size || out2len > size || static_cast<size_t>(wr) != outlen) abort();
  if (memcmp(out2buf, data, out2len) != 0) abort();
  free(outbuf);
  free(out2buf);
  return 0;
}
