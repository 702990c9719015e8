// Whole HTTP exchanges over hostile answers.  The input's first byte picks
// a few options (among them the content codings asked for), the second the shape of the retrieval (which URL, a
// proxy, an IRI context, credentials, one exchange or the whole retrieval
// with its retries and redirections, time-stamping, a POST); the rest is
// what the "server" sends.  The connection is a socket pair whose reads
// come from the input through a registered transport, so the exchange runs
// deterministically in one thread; every other host fails to resolve.
// An https URL through the proxy needs a new connection for its CONNECT:
// the process then lives in a network namespace of its own where the proxy
// name resolves, once, to a loopback listener that sends the input.
// Checks that every path leaves the socket either kept or closed, leaks no
// descriptor and writes nothing outside the working directory.
#include <arpa/inet.h>
#include <openssl/rand.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/options.h"
#include "driver/init.h"
#include "http/http.h"
#include "http/http_conn.h"
#include "log/log.h"
#include "net/connect.h"
#include "net/host.h"
#include "net/openssl.h"
#include "retr/retr.h"
#include "url/iri.h"
#include "url/url.h"

#include "fuzz_support.h"

namespace {

const char *const urls[] = {
    "http://fuzz.test/dir/f.txt",
    "http://us%3Aer:pa%40ss@fuzz.test/dir/f.txt",
    "http://xn--bcher-kva.test/dir/f.txt",
    "https://fuzz.test/dir/f.txt",
};
constexpr int proxy_port = 3128;

bool own_network = false; // in a namespace with only our loopback
int proxy_listener = -1;
int proxy_lookups_left = 0;
int cancel_pipe[2] = {-1, -1}; // written when the exchange is over

// Only the proxy resolves, and only while a tunnel is armed for it.
int fuzz_resolver(const char *host, int, int, std::vector<ip_address> *out) {
  if (strcmp(host, "proxy.test") != 0 || proxy_lookups_left <= 0) return EAI_NONAME;
  --proxy_lookups_left;
  ip_address ip;
  ip.family = AF_INET;
  const in_addr_t lo = htonl(INADDR_LOOPBACK);
  memcpy(ip.data, &lo, 4);
  out->push_back(ip);
  return 0;
}

// A network namespace of our own, loopback up, the proxy listening in it:
// nothing can reach any other host, and nothing else listens there.
void enter_own_network() {
  if (unshare(CLONE_NEWNET) != 0) return;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) close(s);
  if (!up) return;
  proxy_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(proxy_port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(proxy_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(proxy_listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      listen(proxy_listener, 4) != 0 || pipe2(cancel_pipe, O_CLOEXEC) != 0)
    return;
  own_network = true;
}

// Waits until FD is readable; false when the exchange ended first.
bool wait_readable(int fd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {cancel_pipe[0], POLLIN, 0}};
  return poll(p, 2, 5000) > 0 && (p[0].revents & (POLLIN | POLLHUP)) && !p[1].revents;
}

// The proxy's side of one connection: the whole input, then end of stream;
// it waits for the client to hang up.
void serve_proxy(const uint8_t *data, size_t size) {
  if (!wait_readable(proxy_listener)) return;
  int c = accept(proxy_listener, nullptr, nullptr);
  if (c < 0) return;
  size_t off = 0;
  while (off < size) {
    ssize_t w = send(c, data + off, size - off, MSG_NOSIGNAL);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  shutdown(c, SHUT_WR);
  char sink[4096];
  while (wait_readable(c) && read(c, sink, sizeof sink) > 0) {
  }
  close(c);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  signal(SIGPIPE, SIG_IGN);
  enter_own_network();
  host_set_resolver(fuzz_resolver);
  log_init("/dev/null", false);
  // Whatever the TLS library opens once and keeps is opened before the
  // first input, so the descriptor count compares like with like.
  defaults();
  ssl_init();
  unsigned char seed[1];
  RAND_bytes(seed, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::enter_workdir("tarva-fuzz-http");
  if (size < 2) return 0;
  const uint8_t knobs = data[0], shape = data[1];
  defaults();
  opt.quiet = !(knobs & 128);
  opt.verbose = knobs & 128;
  opt.debug = knobs & 128;
  opt.netrc = false;
  opt.useragent = "fuzz";
  opt.dnscache = false;
  opt.tries = 2;
  opt.waitretry = 0;
  opt.readtimeout = 2;
  opt.contentdisposition = knobs & 1;
  opt.contentonerror = knobs & 2;
  opt.adjustextension = knobs & 4;
  opt.alwaysrest = knobs & 8;
  // Bodies in a coding asked for are decoded on their way to the file.
  opt.compression = (knobs & 16) ? compression_auto : (knobs & 32) ? compression_gzip
                                                                   : compression_none;
  // The HSTS store is read once per process: one in the working directory.
  opt.hstsfile = "hsts";

  const char *text = urls[shape & 3];
  const bool use_proxy = shape & 4, use_iri = shape & 8, whole = shape & 16;
  const bool is_https = (shape & 3) == 3;
  const bool tunnel = use_proxy && is_https;
  if (tunnel && !own_network) return 0;
  if (use_proxy) {
    opt.httpproxy = "http://pu:pp@proxy.test:3128/";
    opt.httpsproxy = "http://proxy.test:3128/";
  }
  if (shape & 32) {
    opt.user = "ou";
    opt.password = "op";
  }
  opt.timestamping = shape & 64;
  if (shape & 128) {
    opt.method = "POST";
    opt.bodydata = "a=b&c";
    opt.header = {"X-Fuzz: 1", "Accept-Encoding: identity", "bare"};
  }
  opt.iri = use_iri;
  iri_ptr i;
  if (use_iri) {
    i = iri_new();
    i->uri_encoding = (knobs & 64) ? "ISO-8859-1" : "UTF-8";
    i->to_utf8 = true;
  }

  const int fds_before = fuzz::lowest_free_fd();
  int err = 0;
  url_ptr u = url_parse(text, &err, i.get(), false);
  if (!u) abort();
  fuzz::feed f{data + 2, size - 2, 0};
  int sv[2] = {-1, -1};
  std::thread proxy;
  if (tunnel) {
    proxy_lookups_left = 1;
    proxy = std::thread(serve_proxy, data + 2, size - 2);
  } else {
    const char *host = use_proxy ? "proxy.test" : u->host.c_str();
    const int port = use_proxy ? proxy_port : u->port;
    register_persistent(host, port, fuzz::feed_connection(&f, sv, host, port),
                        !use_proxy && is_https);
  }

  int dt = 0;
  if (whole) {
    retrieval_result got;
    retrieve_url({.parsed = u.get(), .origurl = text, .iri = i.get()}, &got);
    dt = got.doc_flags;
  } else {
    hstat hs;
    if (knobs & 16) dt = doc_head_only;
    if (knobs & 32) {
      FILE *fp = fopen("f.txt", "wb");
      fputs("abc", fp);
      fclose(fp);
      hs.restart_at = 3;
    }
    url_ptr proxy_url;
    if (use_proxy) proxy_url = url_parse(is_https ? *opt.httpsproxy : *opt.httpproxy, &err, nullptr, false);
    gethttp(u.get(), &hs, &dt, proxy_url.get(), i.get(), 1, request_defaults(opt));
    free_hstat(&hs);
  }
  invalidate_persistent();
  if (proxy.joinable()) {
    if (write(cancel_pipe[1], "x", 1) != 1) abort();
    proxy.join();
    char x;
    if (read(cancel_pipe[0], &x, 1) != 1) abort();
  }
  proxy_lookups_left = 0;
  if (sv[0] >= 0) {
    // The exchange must have closed or kept (and so now closed) the socket.
    if (fcntl(sv[0], F_GETFD) != -1) abort();
    close(sv[1]);
  }
  if (fuzz::lowest_free_fd() != fds_before) abort();
  fuzz::empty_workdir();
  return 0;
}
