// Authorization values: Basic, Digest answers recomputed from the RFC 2617
// formulas, and NTLM checked against the published NTLMv1 example values.
#include "http/http_auth.h"

#include <gtest/gtest.h>

#include <map>
#include <openssl/evp.h>

#include "util/base64.h"

namespace {

// Gives lower-case hex, the form in which Digest puts one hash into the input of the next;
// upper-case digits would change every later hash. The buffer holds two digits and the closing
// NUL.
std::string md5(const std::string &s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// name -> value of a Digest answer (values unquoted).
std::map<std::string, std::string> digest_fields(std::string v) {
  // The parameter is taken by value, and cur, name and value are views into it, so it has to live
  // until the loop is done. The map keeps copies.
  std::map<std::string, std::string> out;
  EXPECT_EQ(v.rfind("Digest ", 0), 0u) << v;
  // Skips the 7 characters of the scheme and its blank. Each extract_param call then moves cur
  // past one parameter, until none is left.
  std::string_view cur = std::string_view(v).substr(7);
  std::string_view name;
  std::optional<std::string_view> value;
  while (extract_param(&cur, &name, &value, ',', nullptr))
    out[std::string(name)] = value ? std::string(*value) : "";
  return out;
}

// For raw bytes, which may contain NUL, hence the explicit length.
std::string hex(const unsigned char *p, size_t n) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

TEST(Basic, EncodesUserColonPassword) {
  EXPECT_EQ(basic_authentication_encode("Aladdin", "open sesame"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // The colon between name and password is part of the encoded text even if nothing follows it.
  EXPECT_EQ(basic_authentication_encode("u", ""), "Basic dTo=");
}

TEST(Scheme, KnownSchemesAreWholeWords) {
  // Case does not matter, and the name may be followed by a blank, a tab or the end of the text.
  // In the list below, Basically and NTLMv2 begin with a known name but go on with other
  // characters, so they must fail.
  for (const char *yes : {"Basic", "basic realm=\"x\"", "Digest realm=x", "NTLM",
                          "NTLM TlRMTVNTUAAC", "ntlm\tx"})
    EXPECT_TRUE(known_authentication_scheme_p(yes)) << yes;
  for (const char *no : {"", "Negotiate", "Basically", "NTLMv2", "Bearer realm=x"})
    EXPECT_FALSE(known_authentication_scheme_p(no)) << no;
}

TEST(Digest, AnswersFollowTheRfcFormulas) {
  // The first hash covers user, realm and password, the second method and path. Both are computed
  // here independently, so that the encoder is not checked against itself.
  const std::string ha1 = md5("Mufasa:testrealm@host.com:Circle Of Life");
  const std::string ha2 = md5("GET:/dir/index.html");
  const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  struct row {
    std::string challenge;
    bool qop, sess;
  } rows[] = {
      {"Digest realm=\"testrealm@host.com\", nonce=\"" + nonce + "\"", false, false},
      {"Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"" + nonce +
           "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"", true, false},
      // What Apache and others commonly offer: auth is picked out of the list.
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"" + nonce + "\"",
       true, false},
      {"Digest realm=\"testrealm@host.com\", nonce=\"" + nonce +
           "\", algorithm=MD5-sess, qop=\"auth\"", true, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.challenge);
    uerr_t res = RES_OK;
    auto v = digest_authentication_encode(r.challenge, "Mufasa", "Circle Of Life", "GET",
                                          "/dir/index.html", &res);
    // Fatal, as the answer is dereferenced below.
    ASSERT_TRUE(v);
    EXPECT_EQ(res, RES_OK);
    auto f = digest_fields(*v);
    EXPECT_EQ(f["username"], "Mufasa");
    EXPECT_EQ(f["realm"], "testrealm@host.com");
    EXPECT_EQ(f["uri"], "/dir/index.html");
    // With MD5-sess the first hash is hashed again with both nonces. The cnonce is chosen by the
    // encoder, so it is read back from the answer. Reading it with [] would add a missing key to
    // the map, but the conditional evaluates that side for session rows alone, which keeps the
    // count in the branch without qop honest.
    std::string h1 = r.sess ? md5(ha1 + ":" + nonce + ":" + f["cnonce"]) : ha1;
    if (r.qop) {
      EXPECT_EQ(f["qop"], "auth");
      EXPECT_EQ(f["nc"], "00000001");
      EXPECT_EQ(f["cnonce"].size(), 8u);
      EXPECT_EQ(f["response"],
                md5(h1 + ":" + nonce + ":00000001:" + f["cnonce"] + ":auth:" + ha2));
    } else {
      // Without qop the answer must leave out all three fields, and the response is the shorter
      // form with neither counter nor cnonce.
      EXPECT_EQ(f.count("qop") + f.count("nc") + f.count("cnonce"), 0u);
      EXPECT_EQ(f["response"], md5(h1 + ":" + nonce + ":" + ha2));
    }
  }
}

TEST(Digest, RefusesWhatItCannotAnswer) {
  // A challenge lacking realm or nonce gives the MISSING code; one that asks for something
  // unsupported, or a text that cannot be put in quotes, gives the UNKNOWN code. Rows that do not
  // name a user or a path get u and /.
  struct row {
    const char *challenge;
    uerr_t result;
    const char *message;
    const char *user = "u";
    const char *path = "/";
  } rows[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", RES_AUTH_ATTR_UNKNOWN,
       "Unsupported quality of protection 'auth-int'.\n"},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", RES_AUTH_ATTR_UNKNOWN,
       "Unsupported algorithm 'SHA-256'.\n"},
      {"Digest nonce=\"n\"", RES_AUTH_ATTR_MISSING, ""},
      {"Digest realm=\"r\"", RES_AUTH_ATTR_MISSING, ""},
      // Parameter names are case-sensitive.
      {"Digest Realm=\"r\", nonce=\"n\"", RES_AUTH_ATTR_MISSING, ""},
      // Texts that would break out of their quotes or the header line.
      {"Digest realm=\"r\", nonce=\"n\"", RES_AUTH_ATTR_UNKNOWN,
       "Cannot answer the Digest challenge: the user name holds a double quote", "a\"b"},
      {"Digest realm=r\rx, nonce=\"n\"", RES_AUTH_ATTR_UNKNOWN, "the realm holds"},
      {"Digest realm=\"r\", nonce=n\nx", RES_AUTH_ATTR_UNKNOWN, "the nonce holds"},
      {"Digest realm=\"r\", nonce=\"n\", opaque=o\"x", RES_AUTH_ATTR_UNKNOWN,
       "the opaque value holds"},
      {"Digest realm=\"r\", nonce=\"n\"", RES_AUTH_ATTR_UNKNOWN, "the request path holds", "u",
       "/a\"b"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.challenge);
    uerr_t res = RES_OK;
    // Capturing starts anew in each row, so a message from an earlier row cannot satisfy a later
    // one.
    testing::internal::CaptureStderr();
    auto v = digest_authentication_encode(r.challenge, r.user, "p", "GET", r.path, &res);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v);
    EXPECT_EQ(res, r.result);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
  }
}

TEST(Ntlm, ResponsesMatchThePublishedExample) {
  // User "User", domain "Domain", password "Password", server challenge
  // 0123456789abcdef: the NTLMv1 example of the protocol's documentation.
  const unsigned char challenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // Each response is 24 bytes long. The function gets the password and the challenge but neither
  // user nor domain, so those do not affect the result.
  unsigned char lm[24], nt[24];
  ASSERT_TRUE(ntlm_responses("Password", challenge, lm, nt));
  EXPECT_EQ(hex(lm, 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(hex(nt, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

std::string decode_ntlm(const std::string &value) {
  EXPECT_EQ(value.rfind("NTLM ", 0), 0u);
  std::string out;
  // Skips the 5 characters of the scheme and its blank; what remains is base64.
  EXPECT_TRUE(base64_decode(std::string_view(value).substr(5), out));
  return out;
}

// Reads a 16-bit number with its low byte first: 0x34 0x12 gives 0x1234. The casts matter where
// char is signed, since a byte of 0x80 or more would otherwise turn negative and spoil the upper
// bits.
unsigned u16(const std::string &m, size_t at) {
  return static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8;
}

TEST(Ntlm, HandshakeMessages) {
  ntlm_state st;
  // Starts as true, so the check below proves that the first output sets it to false.
  bool finished = true;
  ASSERT_TRUE(ntlm_input(&st, "NTLM"));
  auto t1 = ntlm_output(&st, "Domain\\User", "Password", &finished);
  ASSERT_TRUE(t1);
  EXPECT_FALSE(finished);
  std::string m1 = decode_ntlm(*t1);
  // The length is given because the message is full of NULs, at which the literal would otherwise
  // be cut off.
  EXPECT_EQ(m1, std::string("NTLMSSP\0\1\0\0\0\2\2\0\0\0\0\0\0\40\0\0\0\0\0\0\0\40\0\0\0", 32));

  // A second bare challenge after the type-1 message cannot be answered.
  ntlm_state again = st;
  // Tried on a copy, so that the refused input cannot disturb st, which goes on with the
  // handshake.
  EXPECT_FALSE(ntlm_input(&again, "NTLM"));

  // A type-2 message carrying the challenge at offset 24.
  std::string t2(48, '\0');
  // Copies 8 bytes: the 7 letters and the literal's closing NUL, which is part of the signature.
  // The type number follows at offset 8.
  memcpy(t2.data(), "NTLMSSP", 8);
  t2[8] = 2;
  const char ch[] = "\x01\x23\x45\x67\x89\xab\xcd\xef";
  // The array has a ninth byte, its closing NUL, which must stay out of the message.
  memcpy(t2.data() + 24, ch, 8);
  ASSERT_TRUE(ntlm_input(&st, "NTLM " + base64_encode(t2)));
  auto t3 = ntlm_output(&st, "Domain\\User", "Password", &finished);
  ASSERT_TRUE(t3);
  EXPECT_TRUE(finished);
  std::string m3 = decode_ntlm(*t3);
  // A fixed head of 64 bytes, then Domain with 6, User with 4 and two responses of 24 each, 122 in
  // all.
  ASSERT_EQ(m3.size(), 64u + 6 + 4 + 48);
  EXPECT_EQ(u16(m3, 28), 6u);   // domain length
  EXPECT_EQ(u16(m3, 36), 4u);   // user length
  EXPECT_EQ(m3.substr(64, 10), "DomainUser");
  // The responses follow the names: the first at 64 + 10 = 74, the second at 74 + 24 = 98.
  // Password and challenge are those of the test above, so the values must be the same.
  EXPECT_EQ(hex(reinterpret_cast<const unsigned char *>(m3.data()) + 74, 24),
            "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(hex(reinterpret_cast<const unsigned char *>(m3.data()) + 98, 24),
            "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  // After the type-3 message nothing more is sent.
  EXPECT_FALSE(ntlm_output(&st, "Domain\\User", "Password", &finished));

  // A name alone gives an empty domain.
  ntlm_state plain;
  // Puts the state directly where an accepted type-2 message would leave it, which saves a second
  // handshake.
  plain.state = 2;
  memcpy(plain.challenge, ch, 8);
  std::string m = decode_ntlm(*ntlm_output(&plain, "User", "Password", &finished));
  EXPECT_EQ(u16(m, 28), 0u);
  // An empty domain takes no bytes, so the user name starts right after the head.
  EXPECT_EQ(m.substr(64, 4), "User");
}

} // namespace
