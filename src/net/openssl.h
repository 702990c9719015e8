// The TLS transport over OpenSSL: the process-wide context built from the
// options (protocol, ciphers, CA locations, client certificate and key), the
// client handshake with server-name indication under the read timeout, and
// the check of the server certificate against the requested host.
//
// The session and the check are the connection's business
// (net/connection.cpp): protocol code asks connection_open for a ready
// connection and never calls them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class transport;

// True when the TLS context is ready (created on the first call).
bool ssl_init();
// Handshake on the connected socket FD, sending HOSTNAME as server name
// unless it is a numeric address: the TLS session for FD (which it leaves
// non-blocking), or null.  FD stays the caller's.
std::unique_ptr<transport> tls_session_start(int fd, const char *hostname);
// True when the connection may be used: with checkcertificate on, only when
// every check passed; with it off always (problems are warnings).  SESSION
// comes from tls_session_start.
bool tls_session_check(transport &session, const char *host);

// The checks of tls_session_check on a certificate (null: none was
// presented) and the library's chain verification result, with the same
// messages and result.
struct x509_st;
bool ssl_check_certificate_x509(x509_st *cert, long verify_result, const char *host);

// Wildcard match of a certificate name PATTERN against HOST, ASCII case
// folded; "*" matches within one label.  STEPS, when given, receives the
// number of comparison steps taken: never more than (pattern length + 1) ×
// (host length + 1).
bool pattern_match(const char *pattern, const char *host, size_t *steps = nullptr);

// The context's TLS 1.2-and-older suites, in its own order except that
// among suites differing only in the bulk cipher AES-128 comes first, then
// ChaCha20-Poly1305, then AES-256; as a list for SSL_CTX_set_cipher_list.
struct ssl_ctx_st;
std::string fast_first_cipher_list(ssl_ctx_st *ctx);
// The context's TLS 1.3 suites, no more and no fewer, AES-128-GCM first,
// then ChaCha20-Poly1305, then AES-256-GCM, others in their place; as a
// list for SSL_CTX_set_ciphersuites (empty when none is enabled).
std::string fast_first_tls13_suites(ssl_ctx_st *ctx);

// Frees the TLS context (end of run, tests).
void ssl_cleanup();
