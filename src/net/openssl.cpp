// The TLS transport over OpenSSL.
//
// A TLS socket is kept non-blocking for its whole life: the handshake,
// reads and writes wait with poll under the read timeout, so a stalled peer
// can never hold the program beyond the limit and nothing has to be
// interrupted by a signal.
#include "net/openssl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/connect.h"
#include "net/host.h"
#include "util/ipaddr.h"
#include "core/common.h"
#include "util/strutil.h"

namespace {

// The context is built once and then only read (the library locks what it
// changes inside); ssl_lock guards building it, freeing it and these flags.
std::mutex ssl_lock;
SSL_CTX *ssl_ctx;
bool ssl_true_initialized;

// The library's default CA file (a bundle of every trusted root, over a
// megabyte once parsed) is read when a chain first needs an issuer that the
// certificates already loaded do not provide, not at start: a server whose
// issuer comes from the default directory or from cacertificate never needs
// it.  The trust is the same as with the file read at once.
// Handshakes on several threads may ask at once; one of them loads.
std::atomic<bool> default_ca_file_loaded;
std::mutex default_ca_file_lock;

void load_default_ca_file(X509_STORE *store) {
  std::lock_guard<std::mutex> hold(default_ca_file_lock);
  if (default_ca_file_loaded) return;
  default_ca_file_loaded = true;
  X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (lookup) X509_LOOKUP_load_file(lookup, nullptr, X509_FILETYPE_DEFAULT);
  ERR_clear_error();
}

int get_issuer_then_default_file(X509 **issuer, X509_STORE_CTX *ctx, X509 *x) {
  int found = X509_STORE_CTX_get1_issuer(issuer, ctx, x);
  if (found != 0 || default_ca_file_loaded) return found;
  load_default_ca_file(X509_STORE_CTX_get0_store(ctx));
  return X509_STORE_CTX_get1_issuer(issuer, ctx, x);
}

STACK_OF(X509) *lookup_certs_then_default_file(X509_STORE_CTX *ctx, const X509_NAME *name) {
  STACK_OF(X509) *found = X509_STORE_CTX_get1_certs(ctx, name);
  if ((found && sk_X509_num(found) > 0) || default_ca_file_loaded) return found;
  sk_X509_pop_free(found, X509_free);
  load_default_ca_file(X509_STORE_CTX_get0_store(ctx));
  return X509_STORE_CTX_get1_certs(ctx, name);
}

// The library's default CA locations, as SSL_CTX_set_default_verify_paths
// sets them, with the default file deferred.
void set_default_ca_paths(SSL_CTX *ctx) {
  X509_STORE *store = SSL_CTX_get_cert_store(ctx);
  default_ca_file_loaded = false;
  X509_STORE_set_get_issuer(store, get_issuer_then_default_file);
  X509_STORE_set_lookup_certs(store, lookup_certs_then_default_file);
  if (X509_LOOKUP *dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
    X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
  if (X509_LOOKUP *uri = X509_STORE_add_lookup(store, X509_LOOKUP_store()))
    X509_LOOKUP_add_store(uri, nullptr);
  ERR_clear_error();
}

// The socket under a TLS connection, read in large pieces.  The library
// asks for each record's header and then for its body: taken straight from
// the socket that is two system calls per 16 KiB record, and the library's
// own read-ahead moves every byte it holds beyond the record to the front
// of its buffer for each record it decodes.  Here one recv takes what the
// socket has (up to the buffer) and each record is copied out once.
struct socket_reader {
  int fd;
  bool eof = false;
  std::unique_ptr<char[]> buf;  // made at the first read
  size_t start = 0, end = 0;
  size_t buffered() const { return end - start; }
};

// Ciphertext taken from the socket at once: large enough that the cost of
// a receive (and of the acknowledgement it sends) is spread over several
// records, small enough to stay in the processor's cache while the
// records are decoded.
constexpr size_t tls_recv_size = 64 * 1024;

int reader_read(BIO *b, char *out, int n) {
  auto *r = static_cast<socket_reader *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (n <= 0) return 0;
  if (r->start == r->end) {
    if (!r->buf) r->buf.reset(new char[tls_recv_size]);
    ssize_t got = recv(r->fd, r->buf.get(), tls_recv_size, 0);
    if (got < 0 && errno == ENOTSOCK) got = read(r->fd, r->buf.get(), tls_recv_size);
    if (got <= 0) {
      if (got == 0)
        r->eof = true;
      else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(b);
      return got == 0 ? 0 : -1;
    }
    r->start = 0;
    r->end = static_cast<size_t>(got);
  }
  size_t take = std::min(static_cast<size_t>(n), r->buffered());
  memcpy(out, r->buf.get() + r->start, take);
  r->start += take;
  return static_cast<int>(take);
}

int reader_write(BIO *b, const char *data, int n) {
  auto *r = static_cast<socket_reader *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  // MSG_NOSIGNAL: a peer that has gone is an error here, never a signal.
  ssize_t sent = send(r->fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
  if (sent < 0 && errno == ENOTSOCK) sent = write(r->fd, data, static_cast<size_t>(n));
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(b);
  return static_cast<int>(sent);
}

long reader_ctrl(BIO *b, int cmd, long, void *ptr) {
  auto *r = static_cast<socket_reader *>(BIO_get_data(b));
  switch (cmd) {
  case BIO_CTRL_FLUSH: return 1;
  case BIO_CTRL_PENDING: return static_cast<long>(r->buffered());
  case BIO_CTRL_WPENDING: return 0;
  case BIO_CTRL_EOF: return r->eof && r->buffered() == 0;
  case BIO_C_GET_FD:
    if (ptr) *static_cast<int *>(ptr) = r->fd;
    return r->fd;
  default: return 0;
  }
}

int reader_destroy(BIO *b) {
  delete static_cast<socket_reader *>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD *reader_method() {
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarva socket");
    if (m) {
      BIO_meth_set_read(m, reader_read);
      BIO_meth_set_write(m, reader_write);
      BIO_meth_set_ctrl(m, reader_ctrl);
      BIO_meth_set_destroy(m, reader_destroy);
    }
    return m;
  }();
  return method;
}

// A BIO reading and writing FD, or null.
BIO *new_socket_bio(int fd) {
  BIO_METHOD *m = reader_method();
  BIO *b = m ? BIO_new(m) : nullptr;
  if (!b) return nullptr;
  auto *r = new socket_reader;
  r->fd = fd;
  BIO_set_data(b, r);
  BIO_set_init(b, 1);
  return b;
}

socket_reader *reader_of(SSL *conn) {
  return static_cast<socket_reader *>(BIO_get_data(SSL_get_rbio(conn)));
}

void print_errors() {
  unsigned long err;
  while ((err = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    logprintf(log_notquiet, "OpenSSL: %s\n", buf);
  }
}

int key_type_to_ssl_type(keyfile_type type) {
  return type == keyfile_asn1 ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM;
}

// A deadline for one TLS operation; a limit of 0 means none.
struct deadline {
  double limit;
  double end;
  explicit deadline(double seconds)
      : limit(seconds), end(seconds > 0 ? monotonic_seconds() + seconds : 0) {}
};

// Waits until the library's wish (read or write) can be met.  Returns
// false with errno ETIMEDOUT when the deadline passes, or on a poll error.
bool wait_for_library(int fd, int ssl_err, const deadline &dl) {
  return wait_until_ready(fd, ssl_err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, dl.end);
}

enum class io_kind { read, peek, write };

// The TLS session of one connection.  The socket is the connection's; the
// session only ends its own side of the TLS stream.
class tls_session final : public transport {
public:
  explicit tls_session(SSL *conn) : conn_(conn), reader_(reader_of(conn)) {}
  ~tls_session() override;
  int read(int fd, char *buf, int bufsize, double timeout) override;
  int write(int fd, const char *buf, int bufsize, double timeout) override;
  int poll(int fd, double timeout, int wait_for) override;
  int peek(int fd, char *buf, int bufsize, double timeout) override;
  const char *errstr() override;
  bool is_tls() const override { return true; }
  SSL *ssl() const { return conn_; }

private:
  int io(int fd, io_kind kind, char *buf, int bufsize, double timeout);
  // Decrypted or undecoded bytes are at hand without a wait.
  bool has_pending() const { return SSL_has_pending(conn_) || reader_->buffered() > 0; }

  SSL *conn_;
  socket_reader *reader_;  // owned by the session's BIO
  std::string last_error_;
};

// One library read, peek or write, repeated while the library needs the
// socket to become ready (and on EINTR), under the caller's limit TIMEOUT
// (0: none), so that TLS and plain sockets wait alike for the same call.
int tls_session::io(int fd, io_kind kind, char *buf, int bufsize, double timeout) {
  deadline dl(timeout);
  for (;;) {
    ERR_clear_error();
    int ret;
    switch (kind) {
    case io_kind::read: ret = SSL_read(conn_, buf, bufsize); break;
    case io_kind::peek: ret = SSL_peek(conn_, buf, bufsize); break;
    default: ret = SSL_write(conn_, buf, bufsize); break;
    }
    if (ret > 0) return ret;
    int err = SSL_get_error(conn_, ret);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!wait_for_library(fd, err, dl)) return -1;
      continue;
    }
    if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (err == SSL_ERROR_SYSCALL && ret == 0 && ERR_peek_error() == 0) {
      // The peer closed the stream without a word of TLS.
      return 0;
    }
    return ret < 0 ? ret : -1;
  }
}

// A read returns as much as is already at hand, not just one record (at
// most 16 KiB): a large read then costs one write of the body instead of
// one per record.  The socket does not block after the handshake, so the
// records after the first are taken only while they can be had at once.
int tls_session::read(int fd, char *buf, int bufsize, double timeout) {
  int ret = io(fd, io_kind::read, buf, bufsize, timeout);
  if (ret <= 0) return ret;
  int total = ret;
  while (total < bufsize && has_pending()) {
    ERR_clear_error();
    int more = SSL_read(conn_, buf + total, bufsize - total);
    if (more <= 0) {
      // Nothing more now, or an end or error that the next read reports.
      ERR_clear_error();
      break;
    }
    total += more;
  }
  return total;
}

int tls_session::write(int fd, const char *buf, int bufsize, double timeout) {
  return io(fd, io_kind::write, const_cast<char *>(buf), bufsize, timeout);
}

int tls_session::poll(int fd, double timeout, int wait_for) {
  if (timeout == 0) return 1;
  if ((wait_for & wait_read) && has_pending()) return 1;
  return select_fd(fd, timeout, wait_for);
}

int tls_session::peek(int fd, char *buf, int bufsize, double timeout) {
  return io(fd, io_kind::peek, buf, bufsize, timeout);
}

const char *tls_session::errstr() {
  unsigned long err = ERR_get_error();
  if (err == 0) return nullptr;
  std::string text;
  do {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  } while ((err = ERR_get_error()) != 0);
  last_error_ = std::move(text);
  return last_error_.c_str();
}

tls_session::~tls_session() {
  // One attempt at a polite close_notify; the socket is non-blocking, so a
  // peer that does not read cannot stall us here.
  SSL_shutdown(conn_);
  SSL_free(conn_);
  DEBUGP(("Closed SSL 0x%0*lx\n", 16, reinterpret_cast<unsigned long>(conn_)));
}

// Where a bulk cipher stands among suites that differ in nothing else: the
// faster AES-128 before ChaCha20-Poly1305 (fast without AES instructions)
// before AES-256, as browsers offer them.  Any other cipher keeps its place.
int bulk_cipher_rank(const SSL_CIPHER *c) {
  switch (SSL_CIPHER_get_cipher_nid(c)) {
  case NID_aes_128_gcm:
  case NID_aes_128_cbc: return 0;
  case NID_chacha20_poly1305: return 1;
  case NID_aes_256_gcm:
  case NID_aes_256_cbc: return 2;
  default: return -1;
  }
}

// Suites of one family share key exchange, authentication, record
// protection kind and oldest protocol: only their bulk ciphers differ.
bool same_family(const SSL_CIPHER *a, const SSL_CIPHER *b) {
  return SSL_CIPHER_get_kx_nid(a) == SSL_CIPHER_get_kx_nid(b) &&
         SSL_CIPHER_get_auth_nid(a) == SSL_CIPHER_get_auth_nid(b) &&
         SSL_CIPHER_is_aead(a) == SSL_CIPHER_is_aead(b) &&
         strcmp(SSL_CIPHER_get_version(a), SSL_CIPHER_get_version(b)) == 0;
}

} // namespace

std::string fast_first_cipher_list(SSL_CTX *ctx) {
  // TLS 1.3 suites are chosen apart (SSL_CTX_set_ciphersuites).
  std::vector<const SSL_CIPHER *> list;
  STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
    const SSL_CIPHER *c = sk_SSL_CIPHER_value(ciphers, i);
    if (SSL_CIPHER_get_kx_nid(c) != NID_kx_any) list.push_back(c);
  }
  // Within each family, the places its ranked members hold are given to
  // them again in rank order, so no key exchange or authentication moves
  // ahead of another and nothing is added or lost.
  std::vector<bool> done(list.size(), false);
  for (size_t i = 0; i < list.size(); i++) {
    if (done[i] || bulk_cipher_rank(list[i]) < 0) continue;
    std::vector<size_t> places;
    for (size_t j = i; j < list.size(); j++)
      if (!done[j] && bulk_cipher_rank(list[j]) >= 0 && same_family(list[i], list[j]))
        places.push_back(j);
    std::vector<const SSL_CIPHER *> members;
    for (size_t j : places) members.push_back(list[j]);
    std::stable_sort(members.begin(), members.end(),
                     [](const SSL_CIPHER *a, const SSL_CIPHER *b) {
                       return bulk_cipher_rank(a) < bulk_cipher_rank(b);
                     });
    for (size_t k = 0; k < places.size(); k++) {
      list[places[k]] = members[k];
      done[places[k]] = true;
    }
  }
  std::string names;
  for (const SSL_CIPHER *c : list) {
    if (!names.empty()) names += ':';
    names += SSL_CIPHER_get_name(c);
  }
  return names;
}

std::string fast_first_tls13_suites(SSL_CTX *ctx) {
  // The suites the configuration left enabled, and only those: a policy
  // that removed one must not see it offered again.
  std::vector<const SSL_CIPHER *> list;
  STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
    const SSL_CIPHER *c = sk_SSL_CIPHER_value(ciphers, i);
    if (SSL_CIPHER_get_kx_nid(c) == NID_kx_any) list.push_back(c);
  }
  // The ranked suites take the places ranked suites held, in rank order;
  // the others (CCM) stay where they are.
  std::vector<size_t> places;
  std::vector<const SSL_CIPHER *> ranked;
  for (size_t i = 0; i < list.size(); i++)
    if (bulk_cipher_rank(list[i]) >= 0) {
      places.push_back(i);
      ranked.push_back(list[i]);
    }
  std::stable_sort(ranked.begin(), ranked.end(), [](const SSL_CIPHER *a, const SSL_CIPHER *b) {
    return bulk_cipher_rank(a) < bulk_cipher_rank(b);
  });
  for (size_t k = 0; k < places.size(); k++) list[places[k]] = ranked[k];
  std::string names;
  for (const SSL_CIPHER *c : list) {
    if (!names.empty()) names += ':';
    names += SSL_CIPHER_get_name(c);
  }
  return names;
}

namespace {

// The faster suites first, within what the library's configuration (the
// system policy, OPENSSL_CONF) allows.  A server that prefers its own
// order still has its way.
bool prefer_fast_ciphers(SSL_CTX *ctx) {
  std::string list = fast_first_cipher_list(ctx);
  // An empty list (a configuration allowing TLS 1.3 only) stays as it is,
  // and so does an empty set of TLS 1.3 suites.
  if (!list.empty() && !SSL_CTX_set_cipher_list(ctx, list.c_str())) return false;
  std::string suites = fast_first_tls13_suites(ctx);
  return suites.empty() || SSL_CTX_set_ciphersuites(ctx, suites.c_str()) == 1;
}

bool seed_prng() {
  if (RAND_status()) return true;
  char namebuf[256];
  const char *random_file = nullptr;
  if (opt.randomfile)
    random_file = opt.randomfile->c_str();
  else
    random_file = RAND_file_name(namebuf, sizeof namebuf);
  if (random_file && *random_file) RAND_load_file(random_file, 16384);
#ifndef OPENSSL_NO_EGD
  if (!RAND_status() && opt.egdfile && !opt.egdfile->empty()) RAND_egd(opt.egdfile->c_str());
#endif
  // Where the library has no entropy-gathering daemon support, its own
  // sources are all there is beyond the random file.
  return RAND_status() == 1;
}

} // namespace

bool ssl_init() {
  std::lock_guard<std::mutex> hold(ssl_lock);
  if (!ssl_true_initialized) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ssl_true_initialized = true;
  }
  if (ssl_ctx) return true;

  if (!seed_prng()) {
    logprintf(log_notquiet, _("Could not seed PRNG; consider using --random-file.\n"));
    return false;
  }

  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                       OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                   nullptr);

  int pinned = 0;
  switch (opt.secureprotocol) {
  case secure_protocol_sslv2:
  case secure_protocol_sslv3:
    // These protocols are broken and the library no longer offers them.
    logprintf(log_notquiet, _("%s: the protocol %s is not supported by the TLS library.\n"),
              exec_name, opt.secureprotocol == secure_protocol_sslv2 ? "SSLv2" : "SSLv3");
    return false;
  case secure_protocol_tlsv1: pinned = TLS1_VERSION; break;
  case secure_protocol_tlsv1_1: pinned = TLS1_1_VERSION; break;
  case secure_protocol_tlsv1_2: pinned = TLS1_2_VERSION; break;
  case secure_protocol_tlsv1_3: pinned = TLS1_3_VERSION; break;
  default:
    // "auto" and "pfs" take the best version both ends support, within the
    // library's configured minimum.
    break;
  }

  const char *cert_file = opt.certificate ? opt.certificate->c_str() : nullptr;
  keyfile_type cert_type = opt.certificatetype;
  const char *key_file = opt.privatekey ? opt.privatekey->c_str() : nullptr;
  keyfile_type key_type = opt.privatekeytype;

  ssl_ctx = SSL_CTX_new(TLS_client_method());
  if (!ssl_ctx) goto error;
  if (pinned &&
      (!SSL_CTX_set_min_proto_version(ssl_ctx, pinned) ||
       !SSL_CTX_set_max_proto_version(ssl_ctx, pinned)))
    goto error;

  if (opt.secureprotocol == secure_protocol_pfs &&
      !SSL_CTX_set_cipher_list(ssl_ctx, "HIGH:MEDIUM:!RC4:!SRP:!PSK:!RSA:!aNULL@STRENGTH"))
    goto error;
  if (opt.secureprotocol == secure_protocol_auto && !prefer_fast_ciphers(ssl_ctx))
    goto error;

  set_default_ca_paths(ssl_ctx);
  // The file and the directory are loaded apart: the library gives up on
  // both at the first that fails, and a stale CA file must not silently
  // take a good directory's trust away.  A failure is not fatal: the
  // certificate check reports what could not be verified.
  if (opt.cacertificate &&
      !SSL_CTX_load_verify_locations(ssl_ctx, opt.cacertificate->c_str(), nullptr))
    print_errors();
  if (opt.cadirectory &&
      !SSL_CTX_load_verify_locations(ssl_ctx, nullptr, opt.cadirectory->c_str()))
    print_errors();
  ERR_clear_error();
  // The handshake always completes; the certificate is judged afterwards.
  SSL_CTX_set_verify(ssl_ctx, SSL_VERIFY_NONE, nullptr);

  if (cert_file && !key_file) {
    key_file = cert_file;
    key_type = cert_type;
  }
  if (cert_file &&
      SSL_CTX_use_certificate_file(ssl_ctx, cert_file, key_type_to_ssl_type(cert_type)) != 1)
    goto error;
  if (key_file &&
      SSL_CTX_use_PrivateKey_file(ssl_ctx, key_file, key_type_to_ssl_type(key_type)) != 1)
    goto error;

  SSL_CTX_set_mode(ssl_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
  // Many servers end a response by closing the connection without a
  // close_notify; such an end reads as end of stream, as it always did.
  SSL_CTX_set_options(ssl_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return true;

error:
  if (ssl_ctx) SSL_CTX_free(ssl_ctx);
  ssl_ctx = nullptr;
  print_errors();
  return false;
}

void ssl_cleanup() {
  std::lock_guard<std::mutex> hold(ssl_lock);
  if (ssl_ctx) SSL_CTX_free(ssl_ctx);
  ssl_ctx = nullptr;
}

std::unique_ptr<transport> tls_session_start(int fd, const char *hostname) {
  DEBUGP(("Initiating SSL handshake.\n"));
  SSL_CTX *ctx;
  {
    std::lock_guard<std::mutex> hold(ssl_lock);
    ctx = ssl_ctx;
  }
  if (!ctx) {
    fprintf(stderr, "%s: TLS handshake without a context\n", exec_name);
    abort();
  }
  int flags = fcntl(fd, F_GETFL);
  SSL *conn = SSL_new(ctx);
  if (!conn) goto error;
  if (!is_valid_ip_address(hostname) && !SSL_set_tlsext_host_name(conn, hostname)) {
    DEBUGP(("Failed to set TLS server-name indication."));
    goto error;
  }
  {
    BIO *bio = new_socket_bio(fd);
    if (!bio) goto error;
    SSL_set_bio(conn, bio, bio);
  }
  SSL_set_connect_state(conn);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) goto error;

  {
    deadline dl(opt.readtimeout);
    for (;;) {
      ERR_clear_error();
      int ret = SSL_connect(conn);
      if (ret == 1) break;
      int err = SSL_get_error(conn, ret);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (wait_for_library(fd, err, dl)) continue;
        if (errno == ETIMEDOUT) {
          DEBUGP(("SSL handshake timed out.\n"));
          SSL_free(conn);
          fcntl(fd, F_SETFL, flags);
          errno = ETIMEDOUT;
          return nullptr;
        }
        goto error;
      }
      if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      goto error;
    }
  }
  if (!SSL_is_init_finished(conn)) goto error;

  DEBUGP(("Handshake successful; connected socket %d to SSL handle 0x%0*lx\n", fd, 16,
          reinterpret_cast<unsigned long>(conn)));
  DEBUGP(("TLS protocol %s, cipher %s\n", SSL_get_version(conn), SSL_get_cipher_name(conn)));
  return std::make_unique<tls_session>(conn);

error : {
  int saved = errno;
  DEBUGP(("SSL handshake failed.\n"));
  print_errors();
  if (conn) SSL_free(conn);
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  errno = saved;
  return nullptr;
}
}

namespace {

// Longest texts compared; certificate names and host names are far shorter,
// and the limit bounds the work below.
constexpr size_t max_match_len = 4096;

const char *severity_word() { return opt.checkcertificate ? _("ERROR") : _("WARNING"); }

std::string name_oneline(X509_NAME *name) {
  char *text = X509_NAME_oneline(name, nullptr, 0);
  std::string r = text ? text : "";
  OPENSSL_free(text);
  return r;
}

} // namespace

// Nothing but a "." in the pattern consumes a "." of the host, so the two
// texts match exactly when they have as many labels and each pattern label
// matches its host label, where "*" is a plain wildcard.  Within a label
// the match backtracks only to the last star seen: an earlier star never
// needs another length, because the later one can take up any difference.
// Each step compares one pattern character with one host character or
// passes a star, and each backtrack moves the host position on, so the
// work never exceeds the product of the lengths, whatever pattern the
// server's certificate holds.
bool pattern_match(const char *pattern, const char *host, size_t *steps) {
  if (steps) *steps = 0;
  if (strlen(pattern) > max_match_len || strlen(host) > max_match_len) return false;
  size_t work = 0;
  const char *p = pattern, *h = host;
  for (;;) {
    const char *pe = strchrnul(p, '.'), *he = strchrnul(h, '.');
    const char *star = nullptr, *resume = nullptr;
    bool label_ok = true;
    while (h < he) {
      ++work;
      if (p < pe && *p == '*') {
        star = ++p;
        resume = h;
      } else if (p < pe && c_tolower(*p) == c_tolower(*h)) {
        ++p;
        ++h;
      } else if (star) {
        p = star;
        h = ++resume;
      } else {
        label_ok = false;
        break;
      }
    }
    while (label_ok && p < pe && *p == '*') ++p;
    if (!label_ok || p != pe || *pe != *he) break;
    if (*pe == '\0') {
      if (steps) *steps = work;
      return true;
    }
    p = pe + 1;
    h = he + 1;
  }
  if (steps) *steps = work;
  return false;
}

namespace {

// The library's chain verdict, reported; true when the chain verified.
bool chain_verified(X509 *cert, long verify_result, const char *host, const char *severity) {
  if (verify_result == X509_V_OK) return true;
  std::string issuer = name_oneline(X509_get_issuer_name(cert));
  logprintf(log_notquiet, _("%s: cannot verify %s's certificate, issued by %s:\n"), severity,
            escnonprint(host).c_str(), quote(issuer).c_str());
  switch (verify_result) {
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    logprintf(log_notquiet, _("  Unable to locally verify the issuer's authority.\n"));
    break;
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    logprintf(log_notquiet, _("  Self-signed certificate encountered.\n"));
    break;
  case X509_V_ERR_CERT_NOT_YET_VALID:
    logprintf(log_notquiet, _("  Issued certificate not yet valid.\n"));
    break;
  case X509_V_ERR_CERT_HAS_EXPIRED:
    logprintf(log_notquiet, _("  Issued certificate has expired.\n"));
    break;
  default:
    logprintf(log_notquiet, "  %s\n", X509_verify_cert_error_string(verify_result));
  }
  return false;
}

// Whether one subjectAltName entry names HOST (an address for an address,
// a DNS name otherwise); *CHECKED is set when the entry was of that kind.
bool alt_name_matches(const GENERAL_NAME *name, const char *host,
                      const ASN1_OCTET_STRING *host_ip, bool *checked) {
  if (host_ip) {
    if (name->type != GEN_IPADD) return false;
    *checked = true;
    return ASN1_STRING_cmp(host_ip, name->d.iPAddress) == 0;
  }
  if (name->type != GEN_DNS) return false;
  *checked = true;
  unsigned char *utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, name->d.dNSName);
  if (len < 0) return false;
  // A name with an embedded NUL would match only its first part.
  bool matched = strlen(reinterpret_cast<char *>(utf8)) == static_cast<size_t>(len) &&
                 pattern_match(reinterpret_cast<char *>(utf8), host);
  OPENSSL_free(utf8);
  return matched;
}

// The subjectAltName check: false when the certificate has names of the
// host's kind and none matches.  *CHECKED tells that it had such names.
bool alt_names_match(X509 *cert, const char *host, const char *severity, bool *checked) {
  auto *alt_names = static_cast<GENERAL_NAMES *>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!alt_names) return true;
  ASN1_OCTET_STRING *host_ip = is_valid_ip_address(host) ? a2i_IPADDRESS(host) : nullptr;
  bool matched = false;
  int n = sk_GENERAL_NAME_num(alt_names);
  for (int i = 0; i < n && !matched; i++) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(alt_names, i);
    if (name && alt_name_matches(name, host, host_ip, checked)) matched = true;
  }
  ASN1_OCTET_STRING_free(host_ip);
  GENERAL_NAMES_free(alt_names);
  if (*checked && !matched) {
    logprintf(log_notquiet,
              _("%s: no certificate subject alternative name matches\n"
                "\trequested host name %s.\n"),
              severity, quote_n(0, host).c_str());
    return false;
  }
  return true;
}

// The common-name fallback, for a certificate without names of the host's
// kind: the last common name must match and hold no NUL.
bool common_name_matches(X509 *cert, const char *host, const char *severity) {
  X509_NAME *xname = X509_get_subject_name(cert);
  char common_name[256] = "";
  X509_NAME_get_text_by_NID(xname, NID_commonName, common_name, sizeof common_name);
  if (!pattern_match(common_name, host)) {
    logprintf(log_notquiet,
              _("    %s: certificate common name %s doesn't match requested host name %s.\n"),
              severity, quote_n(0, common_name).c_str(), quote_n(1, host).c_str());
    return false;
  }
  int last = -1;
  for (int j = -1; (j = X509_NAME_get_index_by_NID(xname, NID_commonName, j)) >= 0;) last = j;
  X509_NAME_ENTRY *entry = last >= 0 ? X509_NAME_get_entry(xname, last) : nullptr;
  ASN1_STRING *data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
  if (!data || strlen(common_name) != static_cast<size_t>(ASN1_STRING_length(data))) {
    logprintf(log_notquiet,
              _("    %s: certificate common name is invalid (contains a NUL character).\n"
                "    This may be an indication that the host is not who it claims to be\n"
                "    (that is, it is not the real %s).\n"),
              severity, quote_n(0, host).c_str());
    return false;
  }
  return true;
}

} // namespace

bool ssl_check_certificate_x509(x509_st *cert, long verify_result, const char *host) {
  const char *severity = severity_word();
  bool success = true;
  if (!cert) {
    logprintf(log_notquiet, _("%s: No certificate presented by %s.\n"), severity,
              escnonprint(host).c_str());
    success = false;
  } else {
    if (opt.debug) {
      std::string subject = name_oneline(X509_get_subject_name(cert));
      std::string issuer = name_oneline(X509_get_issuer_name(cert));
      DEBUGP(("certificate:\n  subject: %s\n  issuer:  %s\n", escnonprint(subject.c_str()).c_str(),
              escnonprint(issuer.c_str()).c_str()));
    }
    if (!chain_verified(cert, verify_result, host, severity)) success = false;
    bool alt_name_checked = false;
    if (!alt_names_match(cert, host, severity, &alt_name_checked)) success = false;
    if (!alt_name_checked && !common_name_matches(cert, host, severity)) success = false;
    if (success)
      DEBUGP(("X509 certificate successfully verified and matches host %s\n",
              escnonprint(host).c_str()));
  }
  if (opt.checkcertificate && !success)
    logprintf(log_notquiet, _("To connect to %s insecurely, use `--no-check-certificate'.\n"),
              escnonprint(host).c_str());
  return opt.checkcertificate ? success : true;
}

bool tls_session_check(transport &session, const char *host) {
  SSL *conn = static_cast<tls_session &>(session).ssl();
  X509 *cert = SSL_get1_peer_certificate(conn);
  long verify_result = cert ? SSL_get_verify_result(conn) : X509_V_OK;
  bool ok = ssl_check_certificate_x509(cert, verify_result, host);
  X509_free(cert);
  return ok;
}
