// The certificate check on arbitrary certificates from a hostile server:
// the first byte gives the length of the requested host name, the next
// byte the chain verification result, the rest is the DER certificate.
// Nothing may crash or leak, and without checking the result is always
// true.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/options.h"
#include "net/openssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t host_len = data[0] % 64;
  if (2 + host_len > size) return 0;
  std::string host(reinterpret_cast<const char *>(data + 2), host_len);
  host = host.substr(0, host.find('\0'));
  long verify = data[1] % 4 == 0 ? 0 : data[1];
  const unsigned char *der = data + 2 + host_len;
  X509 *cert = d2i_X509(nullptr, &der, static_cast<long>(size - 2 - host_len));
  if (!cert) return 0;
  opt.quiet = true;
  opt.checkcertificate = true;
  ssl_check_certificate_x509(cert, verify, host.c_str());
  opt.checkcertificate = false;
  if (!ssl_check_certificate_x509(cert, verify, host.c_str())) abort();
  X509_free(cert);
  return 0;
}
