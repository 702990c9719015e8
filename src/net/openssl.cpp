// The TLS transport over OpenSSL.
#include "net/openssl.h"

#include <cctype>

bool ssl_init() { return false; }
bool ssl_connect_tarva(int, const char *) { return false; }
bool ssl_check_certificate(int, const char *) { return false; }
bool pattern_match(const char *, const char *) { return false; }
void ssl_cleanup() {}
