// Placeholder while the conversions are written.
#include "url/iri.h"
iri_ptr iri_new() { return std::make_unique<iri>(); }
iri_ptr iri_dup(const iri *i) { return std::make_unique<iri>(*i); }
bool remote_to_utf8(const iri *, std::string_view, std::string &) { return false; }
std::optional<std::string> idn_encode(const iri *, std::string_view) { return std::nullopt; }
