// NTLM version 1: challenge reading, type-1 and type-3 messages, and the LM
// and NT responses made with DES and MD4.
#include "http/http_ntlm.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "log/log.h"
#include "util/base64.h"
#include "util/strutil.h"

namespace {

// DES and MD4 are kept in OpenSSL's legacy provider.  They are fetched
// from a library context of our own, so loading that provider does not
// change what the TLS code may negotiate.
struct legacy_ciphers {
  // Null if creation failed; des and md4 then stay null too, as both are fetched from this
  // context.
  OSSL_LIB_CTX *ctx = nullptr;
  EVP_CIPHER *des = nullptr;
  EVP_MD *md4 = nullptr;
  std::atomic<bool> reported = false;
};

// Loaded once for the process, whichever transfer asks first; afterwards
// only read.
legacy_ciphers &ciphers() {
  static legacy_ciphers c;
  static std::once_flag loaded;
  // The first caller does the loading and concurrent callers wait for it. A failed load is not
  // tried again: the null pointers remain for the life of the process.
  std::call_once(loaded, [] {
    c.ctx = OSSL_LIB_CTX_new();
    if (c.ctx) {
      OSSL_PROVIDER_load(c.ctx, "legacy");
      // Loading a provider by name turns off the automatic fallback to the default one, so it is
      // loaded by name as well.
      OSSL_PROVIDER_load(c.ctx, "default");
      c.des = EVP_CIPHER_fetch(c.ctx, "DES-ECB", nullptr);
      c.md4 = EVP_MD_fetch(c.ctx, "MD4", nullptr);
    }
  });
  return c;
}

bool ciphers_available() {
  legacy_ciphers &c = ciphers();
  if (c.des && c.md4) return true;
  // exchange returns the old value, so of several threads arriving together just one sees false
  // and logs.
  if (!c.reported.exchange(true)) {
    logputs(log_notquiet, _("NTLM authentication is not available: the crypto "
                            "library offers no DES or MD4.\n"));
  }
  return false;
}

// Seven key bytes spread over eight, each with odd parity.
void setup_des_key(const unsigned char k7[7], unsigned char k8[8]) {
  k8[0] = k7[0];
  // Each output byte takes the next seven key bits into its upper seven positions; the cast drops
  // bits shifted out above. With k7 starting 0x41 0x42, this gives 0x80 | 0x21 = 0xA1.
  k8[1] = static_cast<unsigned char>((k7[0] << 7) | (k7[1] >> 1));
  k8[2] = static_cast<unsigned char>((k7[1] << 6) | (k7[2] >> 2));
  k8[3] = static_cast<unsigned char>((k7[2] << 5) | (k7[3] >> 3));
  k8[4] = static_cast<unsigned char>((k7[3] << 4) | (k7[4] >> 4));
  k8[5] = static_cast<unsigned char>((k7[4] << 3) | (k7[5] >> 5));
  k8[6] = static_cast<unsigned char>((k7[5] << 2) | (k7[6] >> 6));
  k8[7] = static_cast<unsigned char>(k7[6] << 1);
  for (int i = 0; i < 8; ++i) {
    // The low bit carries no key material, so it is cleared and reused for parity: 0xA1 becomes
    // 0xA0, which has two ones, so the bit is set and the byte is 0xA1 again.
    unsigned char b = k8[i] & 0xfe;
    int ones = __builtin_popcount(b);
    k8[i] = static_cast<unsigned char>(b | ((ones & 1) ? 0 : 1));
  }
}

bool des_ecb(const unsigned char k7[7], const unsigned char in[8], unsigned char out[8]) {
  unsigned char key[8];
  setup_des_key(k7, key);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0, fin = 0;
  bool ok = EVP_EncryptInit_ex(ctx, ciphers().des, nullptr, key, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out, &len, in, 8) == 1 &&
            EVP_EncryptFinal_ex(ctx, out + len, &fin) == 1 && len + fin == 8;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Three DES encryptions of the challenge under the 21-byte hash.
bool calc_resp(const unsigned char hash[21], const unsigned char challenge[8],
               unsigned char resp[24]) {
  // The hash is cut into three 7-byte keys. Callers fill 16 bytes and leave five zero, so the
  // third key is two hash bytes followed by zeros.
  return des_ecb(hash, challenge, resp) && des_ecb(hash + 7, challenge, resp + 8) &&
         des_ecb(hash + 14, challenge, resp + 16);
}

void put16(unsigned char *p, size_t v) {
  // Low byte first, whatever the host's byte order: 0x202 is stored as 02 02, and 0x8201 through
  // put32 as 01 82 00 00.
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
void put32(unsigned char *p, size_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, (v >> 16) & 0xffff);
}
// A security buffer: length, allocated length, offset.
void put_buffer(unsigned char *p, size_t len, size_t offset) {
  put16(p, len);
  put16(p + 2, len);
  put32(p + 4, offset);
}

} // namespace

bool ntlm_responses(const char *passwd, const unsigned char challenge[8],
                    unsigned char lm[24], unsigned char nt[24]) {
  if (!ciphers_available()) return false;
  size_t plen = strlen(passwd);

  // LM: the upper-cased password, 14 bytes, encrypts the fixed constant.
  static const unsigned char magic[8] = {0x4B, 0x47, 0x53, 0x21, 0x40, 0x23, 0x24, 0x25};
  // Zero-filled, so a shorter password is padded with zeros; characters past the fourteenth do not
  // affect the LM response.
  unsigned char pw[14] = {};
  for (size_t i = 0; i < plen && i < 14; ++i)
    pw[i] = static_cast<unsigned char>(c_toupper(passwd[i]));
  unsigned char lmhash[21] = {};
  // Each half of the password is a DES key of its own, giving hash bytes 0-7 and 8-15.
  if (!des_ecb(pw, magic, lmhash) || !des_ecb(pw + 7, magic, lmhash + 8)) return false;
  if (!calc_resp(lmhash, challenge, lm)) return false;

  // NT: MD4 of the password widened byte by byte.
  std::string wide;
  for (size_t i = 0; i < plen; ++i) {
    // "ab" becomes 61 00 62 00. Case is kept and the whole length counts, unlike for LM. Bytes
    // above 0x7F are widened as they are, without character set conversion.
    wide += passwd[i];
    wide += '\0';
  }
  unsigned char nthash[21] = {};
  unsigned int mdlen = 0;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestInit_ex(md, ciphers().md4, nullptr) == 1 &&
            EVP_DigestUpdate(md, wide.data(), wide.size()) == 1 &&
            EVP_DigestFinal_ex(md, nthash, &mdlen) == 1 && mdlen == 16;
  // Freeing a null context does nothing, so the failed allocation needs no branch of its own.
  EVP_MD_CTX_free(md);
  return ok && calc_resp(nthash, challenge, nt);
}

bool ntlm_input(ntlm_state *st, std::string_view header) {
  if (header.substr(0, 4) != "NTLM") return false;
  header.remove_prefix(4);
  while (!header.empty() && c_isspace(header.front())) header.remove_prefix(1);
  if (!header.empty()) {
    DEBUGP(("Received a type-2 NTLM message.\n"));
    std::string decoded;
    // Text that does not decode leaves the state as it was.
    if (!base64_decode(header, decoded)) return false;
    st->state = 2;
    if (decoded.size() >= 48) memcpy(st->challenge, decoded.data() + 24, 8);
    return true;
  }
  // A bare "NTLM" is accepted once per record. Coming again after the exchange has begun, it makes
  // the function return false, which keeps a refused login from restarting endlessly.
  if (st->state == 0) {
    DEBUGP(("Empty NTLM message, starting transaction.\n"));
    st->state = 1;
    return true;
  }
  DEBUGP(("Unexpected empty NTLM message.\n"));
  return false;
}

std::optional<std::string> ntlm_output(ntlm_state *st, const char *user,
                                       const char *passwd, bool *finished) {
  *finished = false;
  if (!user) user = "";
  if (!passwd) passwd = "";
  switch (st->state) {
  case 0:
  case 1: {
    // The state is not advanced here; ntlm_input moves it to 2 when the challenge arrives.
    DEBUGP(("Creating a type-1 NTLM message.\n"));
    unsigned char msg[32] = {};
    // Eight bytes, so the string's terminating NUL is part of the signature.
    memcpy(msg, "NTLMSSP", 8);
    put32(msg + 8, 1);
    put32(msg + 12, 0x202);
    // Both buffers are empty and point at offset 32, the end of the message.
    put_buffer(msg + 16, 0, 32);
    put_buffer(msg + 24, 0, 32);
    return "NTLM " + base64_encode(std::string_view(reinterpret_cast<char *>(msg), 32));
  }
  case 2: {
    DEBUGP(("Creating a type-3 NTLM message.\n"));
    *finished = true;
    std::string_view u = user, domain;
    size_t sep = u.find('\\');
    // The slash is tried when there is no backslash, so "DOM\a/b" splits into "DOM" and "a/b".
    // Without either, the domain stays empty.
    if (sep == std::string_view::npos) sep = u.find('/');
    if (sep != std::string_view::npos) {
      domain = u.substr(0, sep);
      u = u.substr(sep + 1);
    }
    // Offset where the responses begin, after the 64-byte header and both names. For "CORP\bob" it
    // is 64 + 4 + 3 = 71, putting LM at 71 and NT at 95, with a total size of 119.
    size_t payload = 64 + domain.size() + u.size();
    if (payload >= 256) return std::nullopt;
    unsigned char lm[24], nt[24];
    if (!ntlm_responses(passwd, st->challenge, lm, nt)) return std::nullopt;
    unsigned char msg[256] = {};
    memcpy(msg, "NTLMSSP", 8);
    put32(msg + 8, 3);
    put_buffer(msg + 12, 24, payload);
    put_buffer(msg + 20, 24, payload + 24);
    put_buffer(msg + 28, domain.size(), 64);
    put_buffer(msg + 36, u.size(), 64 + domain.size());
    put_buffer(msg + 44, 0, payload);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!domain.empty()) memcpy(msg + 64, domain.data(), domain.size());
    if (!u.empty()) memcpy(msg + 64 + domain.size(), u.data(), u.size());
    size_t size = payload;
    if (size < 232) {
      memcpy(msg + size, lm, 24);
      size += 24;
    }
    if (size < 232) {
      memcpy(msg + size, nt, 24);
      size += 24;
    }
    // Another empty buffer, written last because its offset is the final message size.
    put16(msg + 52, 0);
    put16(msg + 54, 0);
    put32(msg + 56, size);
    put32(msg + 60, 0x8201);
    // A further call falls into the default case and yields nullopt with *finished set.
    st->state = 3;
    return "NTLM " + base64_encode(std::string_view(reinterpret_cast<char *>(msg), size));
  }
  default:
    *finished = true;
    return std::nullopt;
  }
}
