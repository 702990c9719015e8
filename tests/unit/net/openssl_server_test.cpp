// The TLS transport against a real nginx started for these tests on loopback
// ports, with certificates made at test time: handshakes, protocol choice,
// certificate checks, server-name indication, client certificates,
// timeouts, and bytes through the registered transport.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/connect.h"
#include "net/openssl.h"
#include "net_test_support.h"

using nettest::ipv4;
using nettest::listener;
using nettest::log_capture;
using nettest::opt_guard;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string. That suits its use in failure messages,
// where a log that was never written simply adds nothing.
std::string read_file(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks first beside the directory named in the environment, and only uses that path if the script
// exists there. Otherwise it climbs from this source file: tests/unit/net, tests/unit, tests, then
// down into integration.
fs::path fixtures_script() {
  if (const char *data = getenv("TARVA_TEST_DATA")) {
    fs::path p = fs::path(data).parent_path() / "integration" / "tls_fixtures.py";
    if (fs::exists(p)) return p;
  }
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "integration" /
         "tls_fixtures.py";
}

// Opens a TCP connection and drops it at once. Success shows that something listens on the port,
// but says nothing about TLS.
bool port_answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
  close(s);
  return ok;
}

// One nginx for the whole suite; it dies with this process even if the
// process itself is killed.
class TlsServer : public ::testing::Test {
 public:
  // These are static because the suite's set-up runs once, before any test object exists, and all
  // tests share the one server. A failure there is kept as text, and SetUp() reports it in each
  // test.
  static inline fs::path dir;
  static inline fs::path pki;
  static inline pid_t pid = -1;
  static inline std::map<std::string, int> port;
  static inline std::string setup_failure;

  static void SetUpTestSuite() {
    // As in the program: a write to a peer that has gone is an error, not
    // the end of the process.
    signal(SIGPIPE, SIG_IGN);
    const char *nginx = "/usr/sbin/nginx";
    if (access(nginx, X_OK) != 0) {
      setup_failure = "nginx is not installed";
      return;
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/tarva-tls-XXXXXX";
    if (!mkdtemp(tmpl)) {
      setup_failure = "no temporary directory";
      return;
    }
    dir = tmpl;
    pki = dir / "pki";
    // The script's output goes to a file next to the pki directory, so that it can be quoted in
    // the failure message.
    std::string cmd = "/usr/bin/python3 '" + fixtures_script().string() + "' '" + pki.string() +
                      "' >'" + (dir / "pki.log").string() + "' 2>&1";
    if (system(cmd.c_str()) != 0) {
      setup_failure = "certificate generation failed: " + read_file(dir / "pki.log");
      return;
    }
    fs::create_directories(dir / "www");
    {
      std::ofstream big(dir / "www" / "big.bin", std::ios::binary);
      // Writes 2097152 bytes in which byte i is the letter at i % 26. A test can therefore tell
      // from an offset alone what belongs there, and lost or repeated bytes shift the pattern.
      for (int i = 0; i < (1 << 21); i++) big.put(static_cast<char>('a' + i % 26));
    }

    // Ports: all chosen while their listeners are still open, so they differ.
    const char *names[] = {"good",    "tls13",   "tls12",  "other",  "expired",
                           "selfsigned", "cnonly", "sni", "clientauth", "plain"};
    {
      // The listeners close together at the end of this block, which frees the ports for nginx to
      // bind.
      std::vector<std::unique_ptr<listener>> held;
      for (const char *n : names) {
        held.push_back(std::make_unique<listener>());
        port[n] = held.back()->port;
      }
    }
    auto cert = [&](const std::string &name) {
      return "ssl_certificate " + (pki / (name + ".pem")).string() + "; ssl_certificate_key " +
             (pki / (name + ".key")).string() + ";\n";
    };
    // The "=" location matches that one path exactly and takes precedence over "/", which answers
    // everything else with the short text.
    const std::string body = "location / { return 200 \"hello over tls\\n\"; }\n"
                             "location = /big.bin { root " + (dir / "www").string() + "; }\n";
    auto server = [&](const std::string &name, const std::string &certname,
                      const std::string &extra, const std::string &server_name = "localhost",
                      bool default_server = false) {
      // Each name used here has to be in the list of names above, because operator[] would quietly
      // add an unknown one with port 0.
      return "server { listen 127.0.0.1:" + std::to_string(port[name]) + " ssl" +
             (default_server ? " default_server" : "") + "; server_name " + server_name +
             ";\n" + cert(certname) + extra + body + "}\n";
    };
    std::string d = dir.string();
    // Without daemon and master processes, the forked child is itself the server, so signals sent
    // to pid reach it directly. The pid file, error log and temporary paths lie in the test
    // directory, so the run needs no system directories for them.
    std::string conf =
        "daemon off; master_process off; worker_processes 1;\n"
        "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "http {\n access_log off;\n"
        " client_body_temp_path " + d + "/tmp_body; proxy_temp_path " + d + "/tmp_proxy;\n"
        " fastcgi_temp_path " + d + "/tmp_fcgi; uwsgi_temp_path " + d + "/tmp_uwsgi;\n"
        " scgi_temp_path " + d + "/tmp_scgi;\n"
        " ssl_protocols TLSv1.2 TLSv1.3;\n" +
        server("good", "localhost", "") +
        server("tls13", "localhost", "ssl_protocols TLSv1.3;\n") +
        server("tls12", "localhost", "ssl_protocols TLSv1.2;\n") +
        server("other", "other", "") + server("expired", "expired", "") +
        server("selfsigned", "selfsigned", "") + server("cnonly", "cnonly", "") +
        server("sni", "localhost", "", "localhost", true) +
        server("sni", "other", "", "other.test") +
        server("clientauth", "localhost",
               "ssl_verify_client on; ssl_client_certificate " + (pki / "ca.pem").string() +
                   ";\n") +
        "server { listen 127.0.0.1:" + std::to_string(port["plain"]) +
        "; location / { return 200 \"plain\\n\"; } }\n"
        "}\n";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before the fork.
    std::ofstream(dir / "nginx.conf") << conf;

    // Read before the fork so that the child can tell whether its parent is still the same
    // process.
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal would ever come. The child
      // then finds that it has a different parent and leaves by itself.
      if (getppid() != parent) _exit(1);
      int out = open((dir / "nginx.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execl(nginx, "nginx", "-p", d.c_str(), "-c", (dir / "nginx.conf").c_str(), "-e",
            (dir / "error.log").c_str(), static_cast<char *>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      bool all = true;
      // Once one port stays silent, the others are not tried in this round; the next round starts
      // again from the first.
      for (auto &[n, p] : port) all = all && port_answers(p);
      if (all) break;
      int status;
      // An nginx that has already exited ends the wait at once instead of after 20 seconds. The
      // message joins its output and its error log, since the reason may be in either.
      if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > give_up) {
        setup_failure = "nginx did not start: " + read_file(dir / "nginx.out") +
                      read_file(dir / "error.log");
        stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Asks nginx to end and polls for up to 5 seconds before killing it. Resetting pid to -1 makes a
  // second call do nothing, so the suite's tear-down can call this after a failed start as well.
  static void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status;
      while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > give_up) {
          kill(pid, SIGKILL);
          // This wait blocks, so the killed child is collected before the function returns.
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid = -1;
    }
  }

  static void TearDownTestSuite() {
    stop();
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing. The path is empty when set-up
    // ended before the directory was made.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

 protected:
  void SetUp() override {
    // nginx and the fixture script come with the set-up: without them every
    // test here fails with the reason rather than skipping unnoticed.
    if (!setup_failure.empty()) FAIL() << setup_failure;
    // Drops any TLS context from an earlier test, so that the next ssl_init() works from the
    // options set for this one.
    ssl_cleanup();
    opt.cacertificate = (pki / "ca.pem").string();
    opt.readtimeout = 20;
  }
  void TearDown() override { ssl_cleanup(); }

  static std::string pem(const char *name) { return (pki / name).string(); }

  // The flags mark successive stages: check implies handshake, and handshake implies init. Stages
  // that were not reached stay false and the response stays empty.
  struct outcome {
    bool init = false, handshake = false, check = false;
    std::string response;
  };

  // A TLS connection to 127.0.0.1:PORT for HOST, as connection_open makes
  // one once the socket is connected.
  static connect_outcome tls_to(int port, const char *host) {
    ip_address lo = ipv4("127.0.0.1");
    int fd = connect_to_ip(&lo, port, nullptr);
    if (fd < 0) {
      // The ASSERT macros return without a value and cannot be used in this function, so the
      // failure is recorded and a default outcome returned.
      ADD_FAILURE() << "cannot connect to port " << port;
      return connect_outcome{};
    }
    return connection_start_tls(connection(fd, host, port), host);
  }

  // Connects to SERVER, shakes hands as HOST, checks the certificate and,
  // when allowed, sends a request for PATH and reads the whole answer.
  static outcome run(const std::string &server, const char *host, const char *path = "/") {
    outcome o;
    o.init = ssl_init();
    if (!o.init) return o;
    // at() only reads the map, which matters because run() is also called from several threads at
    // once; operator[] could insert.
    connect_outcome c = tls_to(port.at(server), host);
    // A rejected certificate still counts as a finished handshake, which lets tests tell a refused
    // certificate from a failure of TLS itself.
    o.handshake = c.status == connect_status::ok || c.status == connect_status::cert_rejected;
    o.check = c.status == connect_status::ok;
    if (o.check) {
      // With HTTP/1.0 and no keep-alive request, the server closes after its answer, so the loop
      // below can read until it gets 0.
      std::string req = std::string("GET ") + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
      if (c.conn.write(req.data(), static_cast<int>(req.size()), -1) < 0) {
        ADD_FAILURE() << "write failed: " << c.conn.errstr();
      } else {
        char buf[16384];
        int n;
        while ((n = c.conn.read(buf, sizeof buf, -1)) > 0) o.response.append(buf, n);
        if (n < 0) ADD_FAILURE() << "read failed: " << c.conn.errstr();
      }
    }
    return o;
  }

  // As a member, it is built before SetUp() and destroyed after TearDown(), so the options changed
  // in either of them or in the test are all undone.
  opt_guard guard;
};

bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

TEST_F(TlsServer, VerifiedExchangeByNameAndByAddress) {
  // The same certificate has to serve both a DNS name and an IP address, and neither check may log
  // anything.
  for (const char *host : {"localhost", "127.0.0.1"}) {
    log_capture log;
    outcome o = run("good", host);
    EXPECT_TRUE(o.init && o.handshake && o.check) << host;
    EXPECT_TRUE(contains(o.response, "200 OK")) << o.response;
    EXPECT_TRUE(contains(o.response, "hello over tls")) << o.response;
    EXPECT_EQ(log.text(), "") << host;
  }
}

TEST_F(TlsServer, LargeBodyThroughTheTransport) {
  outcome o = run("good", "localhost", "/big.bin");
  ASSERT_TRUE(o.check);
  size_t body = o.response.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  std::string data = o.response.substr(body + 4);
  ASSERT_EQ(data.size(), size_t{1} << 21);
  // 4099 leaves 17 when divided by 26, so successive samples walk through all 26 letters rather
  // than landing on the same few.
  for (size_t i = 0; i < data.size(); i += 4099)
    ASSERT_EQ(data[i], static_cast<char>('a' + i % 26)) << i;
}

// Retrievals on several threads set up the context and shake hands at
// once; each gets its own verified connection and the whole body.
TEST_F(TlsServer, ConnectionsOnSeveralThreads) {
  // The threads must start without a context, so that their ssl_init() calls meet in the first
  // set-up.
  ssl_cleanup();
  constexpr int threads = 4;
  // The vector has its full size before any thread starts. Each thread writes only its own
  // element, so no lock is needed, and the results are read after all joins.
  std::vector<outcome> got(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&got, t] { got[t] = run("good", "localhost"); });
  for (std::thread &w : workers) w.join();
  for (const outcome &o : got) {
    EXPECT_TRUE(o.init && o.handshake && o.check);
    EXPECT_TRUE(contains(o.response, "hello over tls")) << o.response;
  }
}

TEST_F(TlsServer, ProtocolChoice) {
  struct {
    const char *server;
    secure_protocol proto;
    bool handshake;
  } cases[] = {
      {"good", secure_protocol_auto, true},    {"tls13", secure_protocol_auto, true},
      {"tls13", secure_protocol_pfs, true},    {"tls12", secure_protocol_pfs, true},
      {"tls12", secure_protocol_tlsv1_2, true}, {"tls13", secure_protocol_tlsv1_2, false},
      {"tls12", secure_protocol_tlsv1, false}, {"tls12", secure_protocol_tlsv1_1, false},
  };
  for (const auto &c : cases) {
    // The protocol choice takes effect when the context is set up, so each row discards the
    // previous one.
    ssl_cleanup();
    opt.secureprotocol = c.proto;
    log_capture log;
    outcome o = run(c.server, "localhost");
    // Set-up succeeds even in the rows where client and server share no version; the mismatch
    // shows only in the handshake.
    EXPECT_TRUE(o.init);
    EXPECT_EQ(o.handshake, c.handshake) << c.server << " " << c.proto;
    if (c.handshake) {
      EXPECT_TRUE(contains(o.response, "hello over tls")) << c.server << " " << c.proto;
    } else {
      EXPECT_TRUE(contains(log.text(), "OpenSSL: ")) << log.text();
    }
  }
}

TEST_F(TlsServer, RetiredProtocolsFailSetUp) {
  struct {
    secure_protocol proto;
    const char *name;
  } cases[] = {{secure_protocol_sslv2, "SSLv2"}, {secure_protocol_sslv3, "SSLv3"}};
  for (const auto &c : cases) {
    ssl_cleanup();
    opt.secureprotocol = c.proto;
    log_capture log;
    // These protocols are refused before any connection is tried, and the log has to name the one
    // that was asked for.
    EXPECT_FALSE(ssl_init());
    EXPECT_TRUE(contains(log.text(), c.name)) << log.text();
  }
}

TEST_F(TlsServer, CertificateProblems) {
  struct {
    const char *server, *host;
    bool check_on;
    bool ok;
    std::vector<std::string> messages;
  } cases[] = {
      {"other", "localhost", true, false,
       {"ERROR: no certificate subject alternative name matches\n\trequested host name ",
        "To connect to localhost insecurely, use `--no-check-certificate'.\n"}},
      {"expired", "localhost", true, false,
       {"ERROR: cannot verify localhost's certificate, issued by ",
        ":\n  Issued certificate has expired.\n", "To connect to localhost insecurely"}},
      {"expired", "localhost", false, true,
       {"WARNING: cannot verify localhost's certificate, issued by ",
        "  Issued certificate has expired.\n"}},
      {"selfsigned", "localhost", true, false, {"  Self-signed certificate encountered.\n"}},
      {"cnonly", "localhost", true, true, {}},
      {"cnonly", "127.0.0.1", true, false,
       {"    ERROR: certificate common name ", " doesn't match requested host name "}},
  };
  for (const auto &c : cases) {
    ssl_cleanup();
    opt.checkcertificate = c.check_on;
    log_capture log;
    outcome o = run(c.server, c.host);
    // The certificate is judged after the handshake, so each row must get this far, whatever the
    // verdict.
    ASSERT_TRUE(o.handshake) << c.server;
    EXPECT_EQ(o.check, c.ok) << c.server << " " << c.host;
    std::string t = log.text();
    for (const std::string &m : c.messages) EXPECT_TRUE(contains(t, m)) << c.server << ": " << t;
    if (c.messages.empty()) {
      EXPECT_EQ(t, "") << c.server;
    }
    if (!c.check_on) {
      EXPECT_FALSE(contains(t, "insecurely")) << t;
    }
  }
}

TEST_F(TlsServer, TrustSources) {
  struct {
    const char *what;
    bool cafile, cadir;
    bool ok;
  } cases[] = {
      {"CA file", true, false, true},
      {"CA directory", false, true, true},
      {"system CAs only", false, false, false},
  };
  for (const auto &c : cases) {
    ssl_cleanup();
    // SetUp() has already named the test CA file. Without this reset, the directory row would pass
    // through the file and the last row would not fail.
    opt.cacertificate.reset();
    opt.cadirectory.reset();
    if (c.cafile) opt.cacertificate = pem("ca.pem");
    if (c.cadir) opt.cadirectory = pem("cadir");
    log_capture log;
    outcome o = run("good", "localhost");
    EXPECT_EQ(o.check, c.ok) << c.what << ": " << log.text();
    if (!c.ok) {
      EXPECT_TRUE(contains(log.text(), "  Unable to locally verify the issuer's authority.\n"))
          << log.text();
    }
  }
}

TEST_F(TlsServer, ServerNameIndication) {
  // One port, two certificates chosen by the name the client sends.
  struct {
    const char *host;
    bool ok;
  } cases[] = {{"other.test", true}, {"localhost", true}, {"127.0.0.1", true}};
  for (const auto &c : cases) {
    log_capture log;
    outcome o = run("sni", c.host);
    EXPECT_TRUE(o.handshake);
    EXPECT_EQ(o.check, c.ok) << c.host << ": " << log.text();
  }
}

TEST_F(TlsServer, ClientCertificates) {
  struct {
    const char *what;
    std::optional<std::string> cert, key;
    keyfile_type cert_type, key_type;
    const char *status;
  } cases[] = {
      {"none", {}, {}, keyfile_pem, keyfile_pem, " 400 "},
      {"PEM", pem("client.pem"), pem("client.key"), keyfile_pem, keyfile_pem, " 200 "},
      {"DER", pem("client.der"), pem("client.key.der"), keyfile_asn1, keyfile_asn1, " 200 "},
      {"key inside the certificate file", pem("client-combined.pem"), {}, keyfile_pem,
       keyfile_pem, " 200 "},
  };
  for (const auto &c : cases) {
    ssl_cleanup();
    opt.certificate = c.cert;
    opt.privatekey = c.key;
    opt.certificatetype = c.cert_type;
    opt.privatekeytype = c.key_type;
    outcome o = run("clientauth", "localhost");
    ASSERT_TRUE(o.init) << c.what;
    EXPECT_TRUE(o.check) << c.what;
    // Only the status line is searched, and the spaces around the code keep it from matching
    // digits elsewhere in that line.
    EXPECT_TRUE(contains(o.response.substr(0, o.response.find('\n')), c.status))
        << c.what << ": " << o.response;
  }
}

// The second row names two files that are each readable; only their pairing is wrong, and that too
// must be found during set-up rather than in a handshake.
TEST_F(TlsServer, BadClientKeyFailsSetUp) {
  struct {
    const char *what;
    std::string cert, key;
  } cases[] = {
      {"missing key", pem("client.pem"), pem("nonexistent.key")},
      {"key of another certificate", pem("client.pem"), pem("localhost.key")},
      {"missing certificate", pem("nonexistent.pem"), pem("client.key")},
  };
  for (const auto &c : cases) {
    ssl_cleanup();
    opt.certificate = c.cert;
    opt.privatekey = c.key;
    log_capture log;
    EXPECT_FALSE(ssl_init()) << c.what;
    EXPECT_TRUE(contains(log.text(), "OpenSSL: ")) << c.what << ": " << log.text();
  }
}

TEST_F(TlsServer, HandshakeWithPlainHttpServerFails) {
  log_capture log;
  // The TCP connection succeeds, but the server's reply to the TLS greeting is plain HTTP text and
  // not a TLS record.
  outcome o = run("plain", "localhost");
  EXPECT_TRUE(o.init);
  EXPECT_FALSE(o.handshake);
  EXPECT_TRUE(contains(log.text(), "OpenSSL: ")) << log.text();
}

TEST_F(TlsServer, StalledHandshakeTimesOutQuietly) {
  // The kernel completes the TCP connection; nobody ever answers in TLS.
  listener mute;
  ASSERT_TRUE(ssl_init());
  opt.readtimeout = 0.5;
  for (bool debug : {false, true}) {
    ip_address lo = ipv4("127.0.0.1");
    int fd = connect_to_ip(&lo, mute.port, nullptr);
    ASSERT_GE(fd, 0);
    opt.debug = debug;
    log_capture log;
    // Cleared first, so that ETIMEDOUT below can only come from this call.
    errno = 0;
    connect_outcome c = connection_start_tls(connection(fd, "localhost", mute.port), "localhost");
    EXPECT_EQ(c.status, connect_status::tls_failed);
    EXPECT_EQ(errno, ETIMEDOUT);
    // On a closed descriptor fcntl returns -1. The check comes before log.text(), which opens a
    // file that might be given the same number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the failed connection was closed";
    std::string t = log.text();
    if (debug) {
      EXPECT_TRUE(contains(t, "SSL handshake timed out.\n")) << t;
    } else {
      EXPECT_EQ(t, "");
    }
  }
}

// Bytes taken from the socket but not yet decoded count as data at hand:
// at the end of a body on a connection the server keeps open, the last
// records may all be here already, with nothing more to come on the
// socket.  Reads smaller than a record, a peek among them, must get every
// byte without waiting for the limit.
TEST_F(TlsServer, BufferedRecordsAreReadWithoutWaiting) {
  ASSERT_TRUE(ssl_init());
  connect_outcome c = tls_to(port.at("good"), "localhost");
  ASSERT_EQ(c.status, connect_status::ok);
  connection &conn = c.conn;
  EXPECT_TRUE(conn.is_tls());
  // Long enough for loopback data, yet short enough that a read waiting on the socket while
  // decoded or buffered bytes are at hand fails the test.
  opt.readtimeout = 3;
  // HTTP/1.1 without "Connection: close" keeps the connection open after the body, so no end of
  // stream can cover up a read that waits wrongly.
  const char req[] = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_GT(conn.write(req, sizeof req - 1, -1), 0);
  std::string got;
  const size_t body = size_t{1} << 21;
  size_t head = std::string::npos;
  char buf[1000];
  // The total is unknown until the blank line after the headers has been seen; from then on the
  // loop runs to the headers plus 2097152 bytes.
  for (int i = 0; head == std::string::npos || got.size() < head + body; i++) {
    // Every seventh call is a peek, beginning with the fourth. Its bytes are not appended, because
    // the next read has to return them again.
    int n = i % 7 == 3 ? conn.peek(buf, sizeof buf, -1) : conn.read(buf, sizeof buf, -1);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes: " << strerror(errno);
    if (i % 7 != 3) got.append(buf, static_cast<size_t>(n));
    if (head == std::string::npos && got.find("\r\n\r\n") != std::string::npos)
      head = got.find("\r\n\r\n") + 4;
  }
  ASSERT_EQ(got.size(), head + body) << "nothing beyond the body";
  for (size_t i = 0; i < body; i += 997)
    ASSERT_EQ(got[head + i], static_cast<char>('a' + i % 26)) << i;
  // The connection is still open and quiet: now a read waits for the limit.
  opt.readtimeout = 0.3;
  errno = 0;
  EXPECT_EQ(conn.read(buf, sizeof buf, -1), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

// A timeout must leave the session intact: the same connection then carries a full request and
// answer. A limit of -1 stands for opt.readtimeout, while the 0.3 given to peek overrides it.
TEST_F(TlsServer, ReadTimeoutAfterHandshakeThenUsable) {
  ASSERT_TRUE(ssl_init());
  connect_outcome c = tls_to(port.at("good"), "localhost");
  ASSERT_EQ(c.status, connect_status::ok);
  connection &conn = c.conn;
  // The server waits for a request; a read in the meantime ends by the limit.
  opt.readtimeout = 0.5;
  char buf[4096];
  errno = 0;
  EXPECT_EQ(conn.read(buf, sizeof buf, -1), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  errno = 0;
  EXPECT_EQ(conn.peek(buf, sizeof buf, 0.3), -1);
  EXPECT_EQ(errno, ETIMEDOUT);

  opt.readtimeout = 20;
  const char req[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  ASSERT_GT(conn.write(req, sizeof req - 1, -1), 0);
  int n = conn.peek(buf, sizeof buf, -1);
  ASSERT_GT(n, 0);
  std::string peeked(buf, n);
  std::string all;
  while ((n = conn.read(buf, sizeof buf, -1)) > 0) all.append(buf, n);
  // Zero means the server ended the stream properly; an error or timeout would have given -1.
  EXPECT_EQ(n, 0) << "end of stream";
  EXPECT_EQ(all.compare(0, peeked.size(), peeked), 0) << "peek left the data in place";
  EXPECT_TRUE(contains(all, "hello over tls"));
  // Saved before close(), so that the descriptor can be examined afterwards.
  const int fd = conn.fd();
  conn.close();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closing ends the session and the socket";
}

// A record that arrives in part: a read may wait only as long as its
// caller allows, as on a plain socket, however long the read timeout is.
// A relay in front of the server passes the handshake whole, then holds
// the first record of application data after its first bytes for a few
// seconds.  A read limited to half a second must end by its own limit
// rather than wait for the rest.
TEST_F(TlsServer, RecordArrivingInPartHonoursTheCallersTimeout) {
  listener front;
  ASSERT_GE(front.fd, 0);
  // Written by the test and read by the relay thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread relay([&] {
    int c = front.accept_one();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The TLS 1.2 server is used because TLS 1.3 also labels encrypted handshake records as
    // application data, type 23, and the relay would then hold back part of the handshake.
    sin.sin_port = htons(static_cast<uint16_t>(port.at("tls12")));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (c < 0 || s < 0 || connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
      if (c >= 0) close(c);
      if (s >= 0) close(s);
      return;
    }
    // The relay starts by passing on whole records, then holds back the rest of one, and finally
    // passes bytes on as they come without looking at records.
    enum { records, holding, raw } phase = records;
    std::string pending;  // bytes from the server not yet passed on
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto give_up = now() + std::chrono::seconds(30);
    auto release = give_up;
    // One write may take only part of the data, so this repeats until all is sent. With SIGPIPE
    // ignored for the suite, a peer that has gone shows up as a failed write.
    auto send_all = [&](int fd, const char *p, size_t n) {
      while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    };
    bool server_done = false;  // the server may close before we pass all on
    while (!done && now() < give_up) {
      // poll ignores an entry with descriptor -1. Once the server has closed, its socket would
      // otherwise be reported ready in every round.
      pollfd p[2] = {{c, POLLIN, 0}, {server_done ? -1 : s, POLLIN, 0}};
      // The 50 millisecond limit lets the loop notice done and the release time even when no bytes
      // arrive.
      if (poll(p, 2, 50) < 0) break;
      char buf[16384];
      if (p[0].revents) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0 || !send_all(s, buf, static_cast<size_t>(n))) break;
      }
      if (p[1].revents) {
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0)
          server_done = true;
        else
          pending.append(buf, static_cast<size_t>(n));
      }
      if (phase == holding && now() >= release) phase = raw;
      if (phase == raw) {
        if (!send_all(c, pending.data(), pending.size())) break;
        pending.clear();
        // Checked only after the pending bytes have been sent, so a server that closes early does
        // not cut its answer short.
        if (server_done) break;
      }
      while (phase == records && pending.size() >= 5) {
        // A record starts with one byte of type, two of version and two of length, high byte
        // first: length bytes 1 and 44 give 300, so 305 in total. The casts keep bytes above 127
        // from turning negative.
        size_t total = 5 + (static_cast<unsigned char>(pending[3]) << 8 |
                            static_cast<unsigned char>(pending[4]));
        if (pending[0] == 23) {  // application data: pass on 8 bytes only
          if (!send_all(c, pending.data(), 8)) break;
          pending.erase(0, 8);
          phase = holding;
          // Five seconds lie well beyond the test's limit of half a second and well within its 60
          // second read timeout, so a read that used the wrong limit would return data instead of
          // timing out.
          release = now() + std::chrono::seconds(5);
          break;
        }
        // An incomplete handshake record stays in pending until the server has sent the rest.
        if (pending.size() < total) break;
        if (!send_all(c, pending.data(), total)) break;
        pending.erase(0, total);
      }
    }
    close(c);
    close(s);
  });

  ASSERT_TRUE(ssl_init());
  connect_outcome c = tls_to(front.port, "localhost");
  connection &conn = c.conn;
  bool ready = c.status == connect_status::ok;
  EXPECT_TRUE(ready);
  if (ready) {
    opt.readtimeout = 60;
    const char req[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    ASSERT_GT(conn.write(req, sizeof req - 1, -1), 0);
    char buf[4096];
    errno = 0;
    EXPECT_EQ(conn.read(buf, sizeof buf, 0.5), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The rest, once it comes, is read where the first part left off.
    std::string all;
    int n;
    while ((n = conn.read(buf, sizeof buf, -1)) > 0) all.append(buf, n);
    EXPECT_TRUE(contains(all, "hello over tls")) << all;
  }
  // Both the flag and the closed connection let the relay leave its loop, so they have to come
  // before the join.
  done = true;
  conn.close();
  relay.join();
}

} // namespace
