// WWW-Authenticate challenges: the scheme test, the Digest reader and
// encoder, and the NTLM challenge reader.  An answer is one header line:
// it never holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/http_auth.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string challenge = "Digest " + text;
  uerr_t result = RES_OK;
  auto v = digest_authentication_encode(challenge, "user", "pass", "GET", "/p?q", &result);
  if (v && (v->find_first_of("\r\n") != std::string::npos || result != RES_OK)) abort();
  if (!v && result == RES_OK) abort();

  if (known_authentication_scheme_p(text)) {
    ntlm_state st;
    bool finished = false;
    uerr_t r2 = RES_OK;
    auto line = create_authorization_line(text, "DOM\\user", "pw", "GET", "/", &st,
                                          &finished, &r2);
    if (line && line->find_first_of("\r\n") != std::string::npos) abort();
    // A second round on the same state, as the transaction would make.
    line = create_authorization_line(text, "DOM\\user", "pw", "GET", "/", &st, &finished, &r2);
    if (line && line->find_first_of("\r\n") != std::string::npos) abort();
  }
  return 0;
}
