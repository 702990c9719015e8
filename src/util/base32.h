// Base32 with the RFC 4648 alphabet ("A"-"Z", "2"-"7", "=" padding), as
// WARC digests and CDX checksum columns write SHA-1 values.
#pragma once

#include <string>
#include <string_view>

// The padded encoding of DATA (8 characters for every 5 bytes begun).
std::string base32_encode(std::string_view data);

// Decodes TEXT into OUT.  Upper- and lower-case letters are accepted;
// padding may be present or left out, but nothing may follow it.  False
// (OUT unchanged) for a character outside the alphabet, a group length no
// encoder writes, or set bits beyond the last whole byte.
bool base32_decode(std::string_view text, std::string &out);
