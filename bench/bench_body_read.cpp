// Throughput of the body reader: a large body is sent over a loopback TCP
// connection and written to a file, once through fd_read_body and once by a
// plain read/write copy loop (the physical limit of this machine), in
// alternating rounds of the same run; then the rate achieved under a
// bandwidth limit over a transfer of several seconds.
//
//   bench_body_read [--size BYTES] [--rounds N] [--limit-rate BYTES/S]
//                   [--limit-seconds S] [--dir DIR]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "log/log.h"
#include "transfer/body.h"

namespace {

// The steady clock does not jump when the system time is set, so the difference of two readings is
// a valid duration; a single reading means nothing.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A loopback connection whose far end sends SIZE bytes, then closes.
struct sender {
  // The receiving end, which the copy functions read from and the destructor closes.
  int fd = -1;
  std::thread thread;

  explicit sender(long long size) {
    // The zeroed address asks for port 0, so the kernel picks a free port. getsockname then writes
    // that port back into the address, which is how connect below knows where to go.
    int lsock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (lsock < 0 || bind(lsock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(lsock, 1) != 0 || getsockname(lsock, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
      perror("listen");
      exit(1);
    }
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake from the listen backlog, so connect returns before accept
    // is called and one thread can do both.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      perror("connect");
      exit(1);
    }
    int peer = accept(lsock, nullptr, nullptr);
    close(lsock);
    // The thread takes its own copies of the peer descriptor and the size, and it alone closes the
    // peer. That close gives the reader its end of file.
    thread = std::thread([peer, size] {
      std::vector<char> buf(1 << 20);
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 131 + 7);
      long long left = size;
      while (left > 0) {
        size_t n = std::min<long long>(left, buf.size());
        // send may take fewer bytes than offered, so only the accepted count is subtracted.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would kill the process.
        ssize_t w = send(peer, buf.data(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        left -= w;
      }
      close(peer);
    });
  }
  // The join waits until the sender has finished, so the reader must have drained the socket
  // first, or a blocked send would hold it up. The error paths leave through exit, which does not
  // run this destructor.
  ~sender() {
    thread.join();
    close(fd);
  }
};

// The reference: read and write with a large buffer, nothing else.
double plain_copy(long long size, const std::string &path) {
  sender s(size);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buf(1 << 18);
  double t0 = now();
  long long got = 0;
  ssize_t n;
  // Zero means the sender has closed and a negative result is a read error. Both end the loop, and
  // the byte count below tells a short transfer from a full one.
  while ((n = read(s.fd, buf.data(), buf.size())) > 0) {
    if (write(out, buf.data(), n) != n) {
      perror("write");
      exit(1);
    }
    got += n;
  }
  double t = now() - t0;
  close(out);
  if (got != size) {
    fprintf(stderr, "plain copy got %lld of %lld bytes\n", got, size);
    exit(1);
  }
  return t;
}

// Times fd_read_body alone, leaving out connecting and opening or closing the file. Both counters
// must equal the size, or the run stops. REPORTED, if given, receives the elapsed time that
// fd_read_body stored.
double body_copy(long long size, const std::string &path, double *reported = nullptr) {
  sender s(size);
  FILE *out = fopen(path.c_str(), "wb");
  wgint rd = 0, wr = 0;
  double elapsed = 0;
  double t0 = now();
  int ret = fd_read_body("bench", s.fd, out, size, 0, &rd, &wr, &elapsed, rb_read_exactly, nullptr);
  double t = now() - t0;
  fclose(out);
  if (ret < 0 || rd != size || wr != size) {
    fprintf(stderr, "fd_read_body returned %d after %lld of %lld bytes\n", ret,
            static_cast<long long>(rd), size);
    exit(1);
  }
  if (reported) *reported = elapsed;
  return t;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper middle
// value: 1, 2, 3, 4 gives 3. V must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  long long size = 1LL << 30;
  int rounds = 3;
  long long limit = 4 << 20;
  double limit_seconds = 10;
  std::string dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference, so taking a value also makes the loop skip it.
    auto next = [&]() -> const char * {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--size") size = atoll(next());
    else if (a == "--rounds") rounds = atoi(next());
    else if (a == "--limit-rate") limit = atoll(next());
    else if (a == "--limit-seconds") limit_seconds = atof(next());
    else if (a == "--dir") dir = next();
    else {
      fprintf(stderr, "usage: %s [--size BYTES] [--rounds N] [--limit-rate BYTES/S] "
                      "[--limit-seconds S] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  log_init("/dev/null", false);
  opt.readtimeout = 60;
  opt.showprogress = false;
  // The process id keeps simultaneous runs apart; every pass truncates and rewrites this one file.
  const std::string path = dir + "/bench_body_read." + std::to_string(getpid());

  std::vector<double> plain, body;
  for (int r = 0; r < rounds; ++r) {
    plain.push_back(plain_copy(size, path));
    body.push_back(body_copy(size, path));
  }
  const double mib = size / 1048576.0;
  const double tp = median(plain), tb = median(body);
  printf("body of %.0f MiB over loopback into %s, median of %d rounds\n", mib, dir.c_str(), rounds);
  printf("  plain read/write copy : %8.1f MiB/s\n", mib / tp);
  printf("  fd_read_body          : %8.1f MiB/s\n", mib / tb);
  // Both passes move the same bytes, so the inverted time ratio is the speed ratio: 2 s plain
  // against 2.5 s gives 0.800.
  printf("  ratio fd_read_body/plain: %.3f\n", tp / tb);

  if (limit > 0 && limit_seconds > 0) {
    opt.limitrate = limit;
    // Sized to last the requested time at the limit: 4194304 B/s for 10 s is 41943040 bytes.
    long long lsize = static_cast<long long>(limit * limit_seconds);
    double reported = 0;
    double t = body_copy(lsize, path, &reported);
    opt.limitrate = 0;
    const double achieved = lsize / t;
    printf("limit-rate %lld B/s over %lld bytes: achieved %.0f B/s in %.2f s, ratio achieved/limit: %.4f\n",
           limit, lsize, achieved, t, achieved / limit);
  }
  unlink(path.c_str());
  return 0;
}
