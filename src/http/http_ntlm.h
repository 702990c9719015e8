// NTLM version 1 authentication: reading the server's challenge messages
// and making the type-1 and type-3 messages with LM and NT responses.
// NTLM authenticates a connection, so the state lives with the kept-open
// connection; this module only reads and updates the record it is given.
//
// The values returned are owned by the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ntlm_state {
  // 0 none, 1 type-1 sent, 2 type-2 received, 3 type-3 sent.
  int state = 0;
  unsigned char challenge[8] = {};
};

// True when HEADER (a WWW-Authenticate value beginning "NTLM") can be
// answered: a bare "NTLM" starts the exchange, "NTLM <base64>" carries the
// server's type-2 message.
bool ntlm_input(ntlm_state *st, std::string_view header);

// The next Authorization value ("NTLM <base64>"), or nullopt; *FINISHED
// tells that no further NTLM message will follow.  USER may be
// "DOMAIN\name".  Nothing is made (and a message is logged once) when the
// DES and MD4 ciphers cannot be had from the crypto library.
std::optional<std::string> ntlm_output(ntlm_state *st, const char *user,
                                       const char *passwd, bool *finished);

// The 24-byte LM and NT responses to CHALLENGE for PASSWD; false when the
// ciphers are unavailable.
bool ntlm_responses(const char *passwd, const unsigned char challenge[8],
                    unsigned char lm[24], unsigned char nt[24]);
