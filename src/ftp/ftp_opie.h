// S/Key and OPIE one-time passwords: the answer to a "331 s/key N SEED" or
// "331 opiekey N SEED" challenge, computed with MD5 and written as six words
// of the standard dictionary.
#pragma once

#include <string>

// The one-time password for sequence COUNT, SEED and the pass phrase.
std::string skey_response(int count, const char *seed, const char *pass);
// Six dictionary words (with the 2-bit checksum) for a 64-bit key.
std::string skey_btoe(const unsigned char key[8]);
