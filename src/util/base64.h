// Standard Base64 (the RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters base64_encode writes for `len` bytes (without the terminator).
#define BASE64_LENGTH(len) (4 * (((len) + 2) / 3))

// Encodes len bytes into out, which must hold BASE64_LENGTH(len) + 1 bytes;
// writes a terminating zero and returns the number of characters written.
size_t base64_encode(const void *data, size_t len, char *out);
std::string base64_encode(std::string_view data);

// Decodes text, skipping white space between characters.  out must hold
// 3 * (text.size() / 4) + 3 bytes.  Returns the number of bytes written, or
// -1 when a character is outside the alphabet, the padding is misplaced
// ("=" in the first two places of a group, anything but white space after
// it) or the last group is incomplete.
long base64_decode(std::string_view text, void *out);
// The same into a string; false (out unchanged) on malformed input.
bool base64_decode(std::string_view text, std::string &out);
