// Certificate name rules: wildcard matching, alternative names against the
// common name, embedded NULs, and the messages for chain results; run on
// certificates built in memory.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "log/quote.h"
#include "net/openssl.h"
#include "net_test_support.h"

using nettest::log_capture;
using nettest::opt_guard;

namespace {

// A star stands for zero or more characters within one label: "f*o.shop.test" accepts
// "fo.shop.test" with nothing under the star, while "*.shop.test" refuses "a.b.shop.test" because
// the star would have to cross a dot. Letter case is ignored and both strings must be used up, so
// a final dot on the host alone is a mismatch.
TEST(PatternMatch, Table) {
  struct {
    const char *pattern, *host;
    bool match;
  } cases[] = {
      {"*.shop.test", "a.shop.test", true},
      {"*.shop.test", "A.Shop.TEST", true},
      {"*.SHOP.test", "a.shop.test", true},
      {"*.shop.test", "shop.test", false},
      {"*.shop.test", "a.b.shop.test", false},
      {"f*.shop.test", "foo.shop.test", true},
      {"f*.shop.test", "bar.shop.test", false},
      {"*o.shop.test", "foo.shop.test", true},
      {"f*o.shop.test", "fo.shop.test", true},
      {"**.shop.test", "a.shop.test", true},
      {"*", "localhost", true},
      {"*", "a.b", false},
      {"*", "", true},
      {"www.shop.test", "WWW.shop.test", true},
      {"www.shop.test", "www.shop.test.", false},
      {"www.shop.test", "www.shop.tes", false},
      {"", "", true},
      {"", "a", false},
      {"a*", "abc", true},
      {"a*", "abc.d", false},
      {"*.*.test", "a.b.test", true},
      {"*.*.test", "a.test", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pattern_match(c.pattern, c.host), c.match) << c.pattern << " vs " << c.host;
}

TEST(PatternMatch, ManyStarsStayFast) {
  // Backtracking over every split would take astronomically long here.
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern += "*a";
  pattern += "*b";
  // The host satisfies all 40 "*a" pairs in a great many ways, and only the final "*b" fails,
  // which is the worst case for a matcher that retries every split.
  std::string host(200, 'a');
  EXPECT_FALSE(pattern_match(pattern.c_str(), host.c_str()));
  // With a last "b" the same pattern matches: the first 40 stars can stay empty over 40 letters,
  // and the last star takes the remaining 160.
  host += "b";
  EXPECT_TRUE(pattern_match(pattern.c_str(), host.c_str()));
}

TEST(PatternMatch, LongestTextsCostTheProductOfTheirLengths) {
  // Hostile certificate names at the length cap: stars that each could
  // rescan the rest of the label, a label with no dot to stop the scan.
  // A search that tried every split again for each star would take minutes
  // here; the bound is one step per (pattern, host) position pair.
  const size_t cap = 4096;
  // The loop stops at 4094 characters, so that adding the two of "*b" makes a pattern of exactly
  // 4096, the cap.
  std::string many_stars;
  while (many_stars.size() + 2 <= cap - 2) many_stars += "*a";
  // In the row with stars in every label, the last star and its 4085 letters face 4087 letters, so
  // that star has to take two. The last row would match by the star rule alone; it expects false
  // because the host has 4097 characters, one more than is accepted.
  struct {
    const char *what;
    std::string pattern, host;
    bool match;
  } cases[] = {
      {"stars before a missing last letter", many_stars + "*b", std::string(cap, 'a'), false},
      {"stars before a present last letter", many_stars + "*b", std::string(cap - 1, 'a') + "b",
       true},
      {"one star, letters after it", "*" + std::string(cap - 1, 'a'), std::string(cap, 'a'), true},
      {"one star, a long tail that fails at its end", "*" + std::string(cap / 2 - 1, 'a') + "b",
       std::string(cap, 'a'), false},
      {"stars in every label", "*a.*a.*a.*" + std::string(cap - 11, 'a'),
       "xa.ya.za." + std::string(cap - 9, 'a'), true},
      {"all stars", std::string(cap, '*'), std::string(cap, 'x'), true},
      {"all stars, a dot at the end", std::string(cap, '*'), std::string(cap - 1, 'x') + ".",
       false},
      {"star and letters, host one longer than the cap", "*a", std::string(cap + 1, 'a'), false},
  };
  for (const auto &c : cases) {
    // Set to zero for each row, so the count checked below belongs to this one call.
    size_t steps = 0;
    EXPECT_EQ(pattern_match(c.pattern.c_str(), c.host.c_str(), &steps), c.match) << c.what;
    // The added ones stand for the position past the end of each string: 4096 against 4096 allows
    // 4097 * 4097 = 16785409 steps. Counting steps gives the same verdict on a slow machine as on
    // a fast one, which a time limit would not.
    EXPECT_LE(steps, (c.pattern.size() + 1) * (c.host.size() + 1)) << c.what;
  }
  // A pattern with no star visits each host character once.
  size_t steps = 0;
  std::string literal(cap, 'q');
  EXPECT_TRUE(pattern_match(literal.c_str(), literal.c_str(), &steps));
  // This is an exact count and not an upper bound, so a single extra step anywhere fails the test.
  EXPECT_EQ(steps, cap);
}

// ---- certificates built in memory

struct x509_deleter {
  // Wrapping the C function in a type lets unique_ptr release the certificate at the end of its
  // scope, also when a failed ASSERT leaves the test early.
  void operator()(X509 *x) const { X509_free(x); }
};
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

// The tables fill this by position: DNS names, IP addresses, common names, then san. A row that
// ends after the common names keeps san true; one ending in false gets a certificate without the
// extension.
struct cert_recipe {
  std::vector<std::string> dns;
  std::vector<std::string> ips;
  std::vector<std::string> cns; // may hold NUL bytes
  bool san = true;              // add the extension even when both lists are empty
};

// Builds a certificate signed with its own key, though its issuer name differs from its subject.
// That is enough here because these tests hand the chain result to the check themselves, and only
// the names have to be real.
x509_ptr make_cert(const cert_recipe &recipe) {
  // The key is made on the first call and kept until the process ends. All certificates share it,
  // since only their names differ between rows.
  static EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  // X.509 counts versions from zero, so 2 means version 3, the one that may carry extensions such
  // as the alternative names.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  // This pointer refers to the name inside the certificate. Entries added through it land there
  // directly, and it must not be freed, unlike the issuer name below.
  X509_NAME *subject = X509_get_subject_name(x);
  // The length is passed explicitly so that a NUL byte inside the name is stored with everything
  // after it; a length of -1 would stop at the first NUL.
  for (const std::string &cn : recipe.cns)
    X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char *>(cn.data()),
                               static_cast<int>(cn.size()), -1, 0);
  X509_NAME *issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Test Issuer"), -1, -1, 0);
  // The certificate takes a copy of the name, which is why the local one is freed right after.
  X509_set_issuer_name(x, issuer);
  X509_NAME_free(issuer);
  if (recipe.san) {
    GENERAL_NAMES *gens = sk_GENERAL_NAME_new_null();
    for (const std::string &d : recipe.dns) {
      ASN1_IA5STRING *s = ASN1_IA5STRING_new();
      // As with the common name, the explicit length carries embedded NUL bytes into the entry.
      ASN1_STRING_set(s, d.data(), static_cast<int>(d.size()));
      GENERAL_NAME *g = GENERAL_NAME_new();
      // Ownership moves along here: the entry takes the string and the list takes the entry, so
      // freeing the list at the end releases all of them.
      GENERAL_NAME_set0_value(g, GEN_DNS, s);
      sk_GENERAL_NAME_push(gens, g);
    }
    for (const std::string &ip : recipe.ips) {
      GENERAL_NAME *g = GENERAL_NAME_new();
      // The text becomes raw address bytes, 4 for IPv4 and 16 for IPv6, which is the form an IP
      // entry has in a certificate.
      GENERAL_NAME_set0_value(g, GEN_IPADD, a2i_IPADDRESS(ip.c_str()));
      sk_GENERAL_NAME_push(gens, g);
    }
    // The call encodes the list into a new extension and leaves the list itself with the caller,
    // hence the free that follows.
    X509_add1_ext_i2d(x, NID_subject_alt_name, gens, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(gens);
  }
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers the names, the dates and the public key set
  // before it.
  X509_sign(x, key, EVP_sha256());
  return x509_ptr(x);
}

std::string insecure_hint(const char *host) {
  return std::string("To connect to ") + host + " insecurely, use `--no-check-certificate'.\n";
}

std::string san_mismatch(const char *sev, const char *host) {
  return std::string(sev) + ": no certificate subject alternative name matches\n"
                            "\trequested host name " + quote(host) + ".\n";
}

std::string cn_mismatch(const char *sev, const std::string &cn, const char *host) {
  return std::string("    ") + sev + ": certificate common name " + quote_n(0, cn) +
         " doesn't match requested host name " + quote_n(1, host) + ".\n";
}

std::string cn_nul(const char *sev, const char *host) {
  return std::string("    ") + sev +
         ": certificate common name is invalid (contains a NUL character).\n"
         "    This may be an indication that the host is not who it claims to be\n"
         "    (that is, it is not the real " + quote(host) + ").\n";
}

TEST(CertificateNames, AlternativeNamesAndCommonName) {
  using namespace std::string_literals;
  // The s suffix keeps all 20 bytes. Built from a plain C string, the name would end at
  // "good.test", match the host and leave the NUL case untested.
  const std::string nul_dns = "good.test\0.evil.test"s;
  const std::string nul_cn = "good.test\0evil.test"s;
  // The common name counts only when no alternative name of the host's own kind exists. A DNS host
  // is held to DNS entries if there are any, and an IP host to IP entries. So "name.test" with
  // only an IP entry falls back to the common name, while "good.test" beside a DNS entry holding a
  // NUL does not.
  struct {
    const char *what;
    cert_recipe cert;
    const char *host;
    bool ok;
    std::string messages; // with checkcertificate on
  } cases[] = {
      {"DNS name matches", {{"shop.test"}, {}, {"shop.test"}}, "shop.test", true, ""},
      {"DNS wildcard", {{"*.shop.test"}, {}, {"x"}}, "a.shop.test", true, ""},
      {"second DNS name matches", {{"x.test", "good.test"}, {}, {}}, "good.test", true, ""},
      {"common name ignored when a DNS name exists",
       {{"a.shop.test"}, {}, {"shop.test"}},
       "shop.test",
       false,
       san_mismatch("ERROR", "shop.test") + insecure_hint("shop.test")},
      {"IP host with only DNS names uses the common name",
       {{"a.shop.test"}, {}, {"192.0.2.1"}},
       "192.0.2.1",
       true,
       ""},
      {"IP host, DNS names only, common name differs",
       {{"192.0.2.1"}, {}, {"other"}},
       "192.0.2.1",
       false,
       cn_mismatch("ERROR", "other", "192.0.2.1") + insecure_hint("192.0.2.1")},
      {"IP address entry matches", {{"x.test"}, {"192.0.2.1"}, {"x"}}, "192.0.2.1", true, ""},
      {"IP address entry differs",
       {{}, {"192.0.2.2"}, {"192.0.2.1"}},
       "192.0.2.1",
       false,
       san_mismatch("ERROR", "192.0.2.1") + insecure_hint("192.0.2.1")},
      {"IPv6 entry matches", {{}, {"::1"}, {}}, "::1", true, ""},
      {"IP entries do not serve a DNS host",
       {{}, {"192.0.2.1"}, {"name.test"}},
       "name.test",
       true,
       ""},
      {"DNS name with a NUL never matches",
       {{nul_dns}, {}, {"good.test"}},
       "good.test",
       false,
       san_mismatch("ERROR", "good.test") + insecure_hint("good.test")},
      {"common name only", {{}, {}, {"good.test"}, false}, "GOOD.test", true, ""},
      {"common name wildcard", {{}, {}, {"*.good.test"}, false}, "www.good.test", true, ""},
      {"common name mismatch",
       {{}, {}, {"good.test"}, false},
       "evil.test",
       false,
       cn_mismatch("ERROR", "good.test", "evil.test") + insecure_hint("evil.test")},
      {"common name with a NUL",
       {{}, {}, {nul_cn}, false},
       "good.test",
       false,
       cn_nul("ERROR", "good.test") + insecure_hint("good.test")},
      {"no names at all",
       {{}, {}, {}, false},
       "good.test",
       false,
       cn_mismatch("ERROR", "", "good.test") + insecure_hint("good.test")},
  };
  for (const auto &c : cases) {
    x509_ptr cert = make_cert(c.cert);
    // Declared outside both blocks, so checkcertificate is put back after the second pass; the log
    // captures restore only verbose and quiet.
    opt_guard g;
    {
      opt.checkcertificate = true;
      log_capture log;
      EXPECT_EQ(ssl_check_certificate_x509(cert.get(), X509_V_OK, c.host), c.ok) << c.what;
      EXPECT_EQ(log.text(), c.messages) << c.what;
    }
    {
      // Without checking, the same problems are warnings and never fatal.
      opt.checkcertificate = false;
      log_capture log;
      EXPECT_TRUE(ssl_check_certificate_x509(cert.get(), X509_V_OK, c.host)) << c.what;
      std::string warn = c.messages;
      // The loop ends because "WARNING" does not contain "ERROR", so each turn leaves one fewer to
      // find.
      for (size_t p; (p = warn.find("ERROR")) != std::string::npos;) warn.replace(p, 5, "WARNING");
      size_t hint = warn.find("To connect to ");
      // The hint is the last part of each error message, so erasing from its start to the end
      // removes nothing else.
      if (hint != std::string::npos) warn.erase(hint);
      EXPECT_EQ(log.text(), warn) << c.what;
    }
  }
}

// The certificate's name fits the host, so the log holds just the complaint about the chain result
// passed in, followed by the hint.
TEST(CertificateNames, ChainResults) {
  x509_ptr cert = make_cert({{"good.test"}, {}, {"good.test"}});
  const std::string head =
      std::string("ERROR: cannot verify good.test's certificate, issued by ") +
      quote("/CN=Test Issuer") + ":\n";
  // The revoked row takes its text from OpenSSL, so it stands for results that are reported in the
  // library's words and follows the installed library if those change.
  struct {
    long result;
    std::string line;
  } cases[] = {
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "  Unable to locally verify the issuer's authority.\n"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "  Self-signed certificate encountered.\n"},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "  Self-signed certificate encountered.\n"},
      {X509_V_ERR_CERT_NOT_YET_VALID, "  Issued certificate not yet valid.\n"},
      {X509_V_ERR_CERT_HAS_EXPIRED, "  Issued certificate has expired.\n"},
      {X509_V_ERR_CERT_REVOKED,
       std::string("  ") + X509_verify_cert_error_string(X509_V_ERR_CERT_REVOKED) + "\n"},
  };
  for (const auto &c : cases) {
    opt_guard g;
    log_capture log;
    EXPECT_FALSE(ssl_check_certificate_x509(cert.get(), c.result, "good.test"));
    EXPECT_EQ(log.text(), head + c.line + insecure_hint("good.test"));
  }
}

TEST(CertificateNames, NoCertificate) {
  opt_guard g;
  {
    log_capture log;
    // The chain result says all is well on purpose: it must not make up for an absent certificate.
    EXPECT_FALSE(ssl_check_certificate_x509(nullptr, X509_V_OK, "bare.test"));
    EXPECT_EQ(log.text(), "ERROR: No certificate presented by bare.test.\n" +
                              insecure_hint("bare.test"));
  }
  {
    opt.checkcertificate = false;
    log_capture log;
    EXPECT_TRUE(ssl_check_certificate_x509(nullptr, X509_V_OK, "bare.test"));
    EXPECT_EQ(log.text(), "WARNING: No certificate presented by bare.test.\n");
  }
}

TEST(CertificateNames, HostShownEscaped) {
  opt_guard g;
  log_capture log;
  // The hex escape ends before "i", which is not a hex digit, so the host holds the single byte
  // 0x1b. The test asks only that this raw byte stays out of the log, whatever is shown in its
  // place.
  EXPECT_FALSE(ssl_check_certificate_x509(nullptr, X509_V_OK, "ev\x1bil"));
  EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
}

} // namespace

// The order offered under "auto": only suites that differ in nothing but the
// bulk cipher trade places, and the list keeps every suite it had.
TEST(FastFirstCipherList, Table) {
  // In the first row the ECDSA suites hold places 0, 2 and 3, and are put back there as AES-128,
  // ChaCha20, AES-256. The RSA suites hold places 1 and 4 and swap. Sorting the whole list at once
  // would mix the two groups.
  struct {
    const char *given, *offered;
  } cases[] = {
      {"ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384"},
      // A suite without forward secrecy never moves ahead of one with it,
      // and CBC suites trade places only among themselves.
      {"ECDHE-RSA-AES256-GCM-SHA384:AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA:"
       "ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA",
       "ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA:"
       "ECDHE-RSA-AES256-GCM-SHA384:AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA"},
      // Other ciphers keep their places.
      {"ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-CCM:ECDHE-ECDSA-AES128-GCM-SHA256",
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-CCM:ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384",
       "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"},
  };
  for (const auto &c : cases) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    // Level 0 rules out no suite, so the result depends on the list given and not on a stricter
    // level in the machine's OpenSSL configuration.
    SSL_CTX_set_security_level(ctx, 0);
    // This succeeds as soon as one suite can be selected, so a name unknown to the library would
    // show up only in the comparison that follows.
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, c.given), 1) << c.given;
    EXPECT_EQ(fast_first_cipher_list(ctx), c.offered) << c.given;
    SSL_CTX_free(ctx);
  }
}

// On the library's own default list: the same suites, each place keeping
// its key exchange and authentication, AES-128-GCM first.
std::vector<const SSL_CIPHER *> tls12_suites(SSL_CTX *ctx) {
  std::vector<const SSL_CIPHER *> list;
  // The context owns this stack, so it is not freed here. The cipher objects belong to the
  // library's tables, which lets the tests compare them by pointer.
  STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
    const SSL_CIPHER *c = sk_SSL_CIPHER_value(ciphers, i);
    // TLS 1.3 suites do not fix a key exchange and report NID_kx_any. They are left out because
    // SSL_CTX_set_cipher_list does not govern them.
    if (SSL_CIPHER_get_kx_nid(c) != NID_kx_any) list.push_back(c);
  }
  return list;
}

TEST(FastFirstCipherList, LibraryDefaultKeepsEverySuite) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  // Taken before the new list is set, since that replaces the order being compared against.
  std::vector<const SSL_CIPHER *> before = tls12_suites(ctx);
  ASSERT_FALSE(before.empty());
  std::string offered = fast_first_cipher_list(ctx);
  ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, offered.c_str()), 1);
  std::vector<const SSL_CIPHER *> after = tls12_suites(ctx);
  ASSERT_EQ(after.size(), before.size());
  // Guards against a function that returns its input unchanged, which would pass the per-place
  // checks below.
  EXPECT_NE(after, before);
  EXPECT_EQ(SSL_CIPHER_get_cipher_nid(after.front()), NID_aes_128_gcm);
  for (size_t i = 0; i < after.size(); i++) {
    EXPECT_EQ(SSL_CIPHER_get_kx_nid(after[i]), SSL_CIPHER_get_kx_nid(before[i])) << i;
    EXPECT_EQ(SSL_CIPHER_get_auth_nid(after[i]), SSL_CIPHER_get_auth_nid(before[i])) << i;
  }
  // Sorting by address has no meaning of its own, but puts both lists in the same order, so
  // equality then means the same suites. It must follow the loop above, which needs the original
  // places.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  SSL_CTX_free(ctx);
}

// TLS 1.3 suites are reordered among those the configuration enabled and
// never brought back when a policy removed them.
TEST(FastFirstTls13Suites, Table) {
  struct {
    const char *given, *offered;
  } cases[] = {
      {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
       "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"},
      // A policy allowing one suite offers that one alone.
      {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256",
       "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"},
      // CCM keeps its place while the others trade theirs.
      {"TLS_AES_256_GCM_SHA384:TLS_AES_128_CCM_SHA256:TLS_AES_128_GCM_SHA256",
       "TLS_AES_128_GCM_SHA256:TLS_AES_128_CCM_SHA256:TLS_AES_256_GCM_SHA384"},
      {"", ""},
  };
  for (const auto &c : cases) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    // TLS 1.3 suites have a setter of their own; SSL_CTX_set_cipher_list would leave them as they
    // were.
    ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx, c.given), 1) << c.given;
    EXPECT_EQ(fast_first_tls13_suites(ctx), c.offered) << c.given;
    SSL_CTX_free(ctx);
  }
}
