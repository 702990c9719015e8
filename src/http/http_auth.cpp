// Basic and Digest answers, the scheme test, the choice of scheme for a
// challenge, and the hosts known to want Basic credentials.
#include "http/http_auth.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/options.h"
#include "log/log.h"
#include "util/base64.h"
#include "util/hash.h"
#include "util/numbers.h"
#include "util/strutil.h"

namespace {

// The hosts that have asked for Basic credentials: every later request to
// them sends the credentials at once.  Transfers side by side read and add
// to it, so it keeps its own lock.
struct basic_auth_hosts {
  std::mutex lock;
  // Null until the first host is registered; a lookup takes null to mean that no host is known
  // yet.
  std::unique_ptr<hash_table<std::string, bool>> hosts;
};
basic_auth_hosts basic_authed_hosts;

bool basic_auth_host_known(std::string_view host) {
  std::lock_guard<std::mutex> hold(basic_authed_hosts.lock);
  return basic_authed_hosts.hosts && hash_table_contains(basic_authed_hosts.hosts.get(), host);
}

// Digest hashes are built from the hexadecimal text of other hashes, not from their raw bytes, so
// the digits must be lower case with the high half first: byte 0x3a gives "3a", and the 16 bytes
// of an MD5 give 32 characters.
std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string make_cnonce() {
  unsigned int r = 0;
  // RAND_bytes returns 1 only on success; any other outcome leaves R to the fallback generator.
  if (RAND_bytes(reinterpret_cast<unsigned char *>(&r), sizeof r) == 1)
    r %= 2147483647u;
  else
    r = static_cast<unsigned int>(random_number(INT_MAX));
  char buf[16];
  // Zero-padded to eight digits, so 255 becomes "000000ff".
  snprintf(buf, sizeof buf, "%08x", r);
  return buf;
}

// A text that would end the header line, or the quoted string it goes in.
bool unsafe_in_quotes(std::string_view s) {
  // The length 4 is given because the set itself holds a NUL: without it the view would end after
  // CR and LF, and neither NUL nor the double quote would be found.
  return s.find_first_of(std::string_view("\r\n\0\"", 4)) != std::string_view::npos;
}

// True when the comma-separated qop list holds "auth".
bool qop_offers_auth(std::string_view qop) {
  // Items are compared whole after trimming: in "auth-int , auth" the first item fails although it
  // begins with "auth", and the second matches. An empty list, or one ending in a comma, simply
  // runs out.
  while (!qop.empty()) {
    size_t comma = qop.find(',');
    std::string_view item = qop.substr(0, comma);
    while (!item.empty() && c_isspace(item.front())) item.remove_prefix(1);
    while (!item.empty() && c_isspace(item.back())) item.remove_suffix(1);
    if (item == "auth") return true;
    if (comma == std::string_view::npos) break;
    qop.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

// For "user" and "pass" the text encoded is "user:pass", giving "Basic dXNlcjpwYXNz".
std::string basic_authentication_encode(std::string_view user, std::string_view passwd) {
  std::string plain(user);
  plain += ':';
  plain += passwd;
  return "Basic " + base64_encode(plain);
}

bool known_authentication_scheme_p(std::string_view challenge) {
  for (std::string_view scheme : {"Basic", "Digest", "NTLM"}) {
    // The name must end where the challenge ends or at white space, so "basic realm=x" and a bare
    // "NTLM" pass while "Basically" does not.
    if (challenge.size() >= scheme.size() &&
        c_strcaseeq(challenge.substr(0, scheme.size()), scheme) &&
        (challenge.size() == scheme.size() || c_isspace(challenge[scheme.size()])))
      return true;
  }
  return false;
}

// Collects the challenge's parameters, refuses what it cannot answer, then hashes in three stages:
// ha1 from the credentials, ha2 from the request, and the response from both and the nonce. On
// nullopt *RESULT holds the reason; on success it is left untouched.
std::optional<std::string> digest_authentication_encode(
    std::string_view challenge, const char *user, const char *passwd,
    std::string_view method, std::string_view path, uerr_t *result) {
  std::optional<std::string> realm, opaque, nonce, qop, algorithm;
  // Skips the 6 letters of "Digest". A shorter challenge gives an empty cursor, hence no
  // parameters, and ends as RES_AUTH_ATTR_MISSING.
  std::string_view cursor = challenge.size() > 6 ? challenge.substr(6) : std::string_view();
  std::string_view name;
  std::optional<std::string_view> value;
  while (extract_param(&cursor, &name, &value, ',', nullptr)) {
    // A parameter without a value counts as absent; of a repeated one, the last value wins.
    if (!value) continue;
    if (name == "realm") realm = std::string(*value);
    else if (name == "opaque") opaque = std::string(*value);
    else if (name == "nonce") nonce = std::string(*value);
    else if (name == "qop") qop = std::string(*value);
    else if (name == "algorithm") algorithm = std::string(*value);
  }

  // Servers commonly offer "auth,auth-int"; "auth" is what is answered.
  if (qop && !qop_offers_auth(*qop)) {
    logprintf(log_notquiet, _("Unsupported quality of protection '%s'.\n"),
              escnonprint(qop->c_str()).c_str());
    *result = RES_AUTH_ATTR_UNKNOWN;
    return std::nullopt;
  }
  // A challenge that names no algorithm passes here and is answered with plain MD5.
  if (algorithm && *algorithm != "MD5" && *algorithm != "MD5-sess") {
    logprintf(log_notquiet, _("Unsupported algorithm '%s'.\n"),
              escnonprint(algorithm->c_str()).c_str());
    *result = RES_AUTH_ATTR_UNKNOWN;
    return std::nullopt;
  }
  // Must come before the quoting test and the hashing, which dereference realm and nonce and build
  // strings from USER and PASSWD; a null pointer there would be undefined behaviour.
  if (!realm || !nonce || !user || !passwd || path.empty() || method.empty()) {
    *result = RES_AUTH_ATTR_MISSING;
    return std::nullopt;
  }
  // Every text goes between double quotes on one header line.
  const char *unsafe = unsafe_in_quotes(user)     ? "user name"
                       : unsafe_in_quotes(*realm) ? "realm"
                       : unsafe_in_quotes(*nonce) ? "nonce"
                       : opaque && unsafe_in_quotes(*opaque) ? "opaque value"
                       : unsafe_in_quotes(path)   ? "request path"
                                                  : nullptr;
  // The password and method are not among the tested texts because they enter only the hashes. The
  // qop is sent as the fixed word "auth", and the algorithm has already been narrowed to two
  // names.
  if (unsafe) {
    logprintf(log_notquiet,
              _("Cannot answer the Digest challenge: the %s holds a double quote, CR, LF "
                "or NUL.\n"),
              unsafe);
    *result = RES_AUTH_ATTR_UNKNOWN;
    return std::nullopt;
  }

  std::string cnonce;
  std::string ha1 = md5_hex(std::string(user) + ":" + *realm + ":" + passwd);
  if (algorithm && *algorithm == "MD5-sess") {
    cnonce = make_cnonce();
    // The session variant hashes the first ha1 again together with both nonces.
    ha1 = md5_hex(ha1 + ":" + *nonce + ":" + cnonce);
  }
  std::string ha2 = md5_hex(std::string(method) + ":" + std::string(path));
  std::string response;
  if (qop) {
    // A cnonce already mixed into ha1 for MD5-sess must be used again here, since the server
    // recomputes both hashes from the single cnonce in the header.
    if (cnonce.empty()) cnonce = make_cnonce();
    // The count 00000001, the cnonce and the word "auth" must equal the nc, cnonce and qop fields
    // written below, or the server's own hash will differ.
    response = md5_hex(ha1 + ":" + *nonce + ":00000001:" + cnonce + ":auth:" + ha2);
  } else {
    response = md5_hex(ha1 + ":" + *nonce + ":" + ha2);
  }

  std::string out = "Digest username=\"" + std::string(user) + "\", realm=\"" + *realm +
                    "\", nonce=\"" + *nonce + "\", uri=\"" + std::string(path) +
                    "\", response=\"" + response + "\"";
  if (qop) out += ", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\"";
  if (opaque) out += ", opaque=\"" + *opaque + "\"";
  if (algorithm) out += ", algorithm=\"" + *algorithm + "\"";
  return out;
}

std::optional<std::string> create_authorization_line(
    std::string_view challenge, const char *user, const char *passwd,
    std::string_view method, std::string_view path, ntlm_state *ntlm,
    bool *finished, uerr_t *result) {
  // Only the first letter is looked at, so the caller must have checked the scheme with
  // known_authentication_scheme_p; an empty challenge becomes 0 and takes the default branch.
  switch (challenge.empty() ? 0 : c_toupper(challenge[0])) {
  case 'B':
    *finished = true;
    return basic_authentication_encode(user ? user : "", passwd ? passwd : "");
  case 'D':
    *finished = true;
    // Basic and Digest need a single answer, so *FINISHED is set even when this returns nullopt.
    // Only this branch writes *RESULT.
    return digest_authentication_encode(challenge, user, passwd, method, path, result);
  case 'N':
    if (!ntlm_input(ntlm, challenge)) {
      *finished = true;
      return std::nullopt;
    }
    // NTLM takes several messages, so here *FINISHED is left to ntlm_output, and NTLM carries the
    // handshake from one call to the next.
    return ntlm_output(ntlm, user, passwd, finished);
  default:
    *finished = true;
    return std::nullopt;
  }
}

bool maybe_send_basic_creds(std::string_view host, const char *user,
                            const char *passwd, request *req) {
  // A string_view need not end in NUL, which the %s of the debug lines requires.
  std::string h(host);
  bool send = false;
  if (opt.authnochallenge) {
    DEBUGP(("Auth-without-challenge set, sending Basic credentials.\n"));
    send = true;
  } else if (basic_auth_host_known(host)) {
    DEBUGP(("Found %s in basic_authed_hosts.\n", h.c_str()));
    send = true;
  } else {
    DEBUGP(("Host %s has not issued a general basic challenge.\n", h.c_str()));
  }
  if (send)
    request_set_header(req, "Authorization",
                       basic_authentication_encode(user ? user : "", passwd ? passwd : ""));
  return send;
}

void register_basic_auth_host(std::string_view host) {
  {
    std::lock_guard<std::mutex> hold(basic_authed_hosts.lock);
    std::unique_ptr<hash_table<std::string, bool>> &hosts = basic_authed_hosts.hosts;
    if (!hosts) hosts = make_nocase_string_hash_table<bool>(0);
    // A host already present ends the call here, so a repeated challenge adds no entry and no log
    // line.
    if (hash_table_contains(hosts.get(), host)) return;
    hash_table_put(hosts.get(), std::string(host), true);
  }
  // The inner block has ended, so the lock is no longer held while logging.
  std::string h(host);
  DEBUGP(("Inserted %s into basic_authed_hosts\n", h.c_str()));
}
