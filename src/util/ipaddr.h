// Textual IP addresses: whether a range of text is a dotted IPv4 address or
// an IPv6 address in the forms inet_pton reads (groups may carry leading
// zeros while their value fits 16 bits).  URL parsing, the resolver, cookies
// and TLS name checks all ask the same question here.
#pragma once

bool is_valid_ipv4_address(const char *start, const char *end);
bool is_valid_ipv6_address(const char *start, const char *end);
// Either of them over the whole of TEXT.
bool is_valid_ip_address(const char *text);
