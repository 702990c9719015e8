// HTTP authentication: the values of the Authorization header for Basic,
// Digest (MD5 and MD5-sess, qop "auth" or none) and NTLM challenges, and
// the set of origins (scheme, host and port, as the caller keys them) that
// asked for Basic credentials once, to which later requests send them at
// once.
//
// Every value returned is owned by the caller.  The NTLM state belongs to
// the kept-open connection; the caller passes it in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/exits.h"
#include "http/http_message.h"
#include "http/http_ntlm.h"

// "Basic " and the base64 form of USER ":" PASSWD.
std::string basic_authentication_encode(std::string_view user, std::string_view passwd);

// True when CHALLENGE begins with "Basic", "Digest" or "NTLM" (any case)
// followed by its end or by white space.
bool known_authentication_scheme_p(std::string_view challenge);

// The Authorization value answering CHALLENGE (of a known scheme) for a
// request METHOD PATH, or nullopt.  *FINISHED tells that no further round
// will follow; *RESULT is set to RES_AUTH_ATTR_MISSING or
// RES_AUTH_ATTR_UNKNOWN when a Digest challenge cannot be answered.
std::optional<std::string> create_authorization_line(
    std::string_view challenge, const char *user, const char *passwd,
    std::string_view method, std::string_view path, ntlm_state *ntlm,
    bool *finished, uerr_t *result);

// The Digest answer to CHALLENGE (beginning with "Digest").
std::optional<std::string> digest_authentication_encode(
    std::string_view challenge, const char *user, const char *passwd,
    std::string_view method, std::string_view path, uerr_t *result);

// Adds Basic credentials to REQ when the authnochallenge option is on or
// HOST (an origin key) asked for them before; true when it did.
bool maybe_send_basic_creds(std::string_view host, const char *user,
                            const char *passwd, request *req);
// Remembers that HOST (an origin key) answers with a Basic challenge.
void register_basic_auth_host(std::string_view host);
