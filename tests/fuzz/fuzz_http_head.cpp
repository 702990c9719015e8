// Response heads: the delimited reader over a real socket, the terminator
// with the data split at a chosen point, then the response object and every
// look-up over whatever head came out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "http/http_message.h"
#include "log/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  log_init("/dev/null", false);
  return 0;
}

namespace {

void exercise(const std::string &head) {
  auto resp = resp_new(head);
  std::string message;
  int status = resp_status(resp.get(), &message);
  if (status < -1 || status > 999) abort();
  static const char *const names[] = {"Content-Length", "Set-Cookie", "Location", "X", ""};
  for (const char *name : names) {
    std::string_view v;
    int n = 0;
    for (int i = 0; (i = resp_header_locate(resp.get(), name, i, &v)) != -1; ++i) {
      if (v.data() < resp->head.data() || v.data() + v.size() > resp->head.data() + resp->head.size())
        abort();
      if (++n > 100000) abort();
    }
    char buf[16];
    if (resp_header_copy(resp.get(), name, buf, sizeof buf) && strlen(buf) > 15) abort();
    resp_header_strdup(resp.get(), name);
  }
  print_server_response(resp.get(), "  ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  // The first byte chooses where the terminator sees a read boundary.
  const size_t cut = data[0] % size;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);

  // Split or not, the terminator must find the same end.
  const char *s = input.data();
  const int len = static_cast<int>(input.size());
  const char *whole = response_head_terminator(s, s, len);
  const char *split = nullptr;
  if (cut >= 4 && cut < input.size()) {
    split = response_head_terminator(s, s, static_cast<int>(cut));
    if (!split) split = response_head_terminator(s, s + cut, len - static_cast<int>(cut));
    if (split != whole) abort();
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (!input.empty() && send(sv[1], input.data(), input.size(), MSG_NOSIGNAL) != len) abort();
  shutdown(sv[1], SHUT_WR);
  connection conn(sv[0], "fuzz.test", 80);
  std::optional<std::string> head = read_http_response_head(conn);
  conn.release();
  std::string rest;
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[0], buf, sizeof buf)) > 0) rest.append(buf, n);
  close(sv[0]);
  close(sv[1]);

  // Nothing is lost or invented: the head and what stayed on the socket
  // make up the input.
  if (head) {
    if (*head + rest != input) abort();
    exercise(*head);
  } else if (!input.empty() && input.size() < 65536) {
    abort();
  }
  return 0;
}
