// The Strict-Transport-Security header: directive [= value] separated by
// ';', with optional white space around every piece.  A header that does
// not follow the grammar is ignored whole, as a misconfigured server's rule
// is safer dropped than half applied.
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "hsts/hsts.h"
#include "util/strutil.h"

namespace {

// ';', '=', '"' and white space are not among these, which is what makes take_token stop at the
// end of a name or value.
bool is_tchar(char c) {
  return c_isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skip_ows(std::string_view &s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Cuts the longest run of token characters off the front of S. The result points into the same
// text and is empty when S starts with something else; split_directives treats that as an error.
std::string_view take_token(std::string_view &s) {
  size_t n = 0;
  while (n < s.size() && is_tchar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A quoted string at the start of S (which begins with '"'), unescaped.
std::optional<std::string> take_quoted(std::string_view &s) {
  std::string out;
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A backslash takes the next character as it is, so \" does not end the string: "a\"b";x
    // yields a"b and leaves ;x in S. A backslash with nothing after it is malformed.
    if (c == '\\') {
      if (++i == s.size()) return std::nullopt;
      c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 && c != '\t') return std::nullopt;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(c));
  }
  // The text ran out before a closing quote.
  if (i == s.size()) return std::nullopt;
  s.remove_prefix(i + 1);
  return out;
}

struct directive {
  std::string name;  // lower case
  std::optional<std::string> value;
};

// The directives of VALUE, or nullopt when it breaks the grammar.
std::optional<std::vector<directive>> split_directives(std::string_view s) {
  std::vector<directive> out;
  for (;;) {
    skip_ows(s);
    // Nothing between two semicolons is allowed, so "; max-age=5;;" still gives one directive.
    if (!s.empty() && s.front() != ';') {
      directive d;
      std::string_view name = take_token(s);
      if (name.empty()) return std::nullopt;
      d.name = xstrdup_lower(name);
      skip_ows(s);
      if (!s.empty() && s.front() == '=') {
        s.remove_prefix(1);
        skip_ows(s);
        if (!s.empty() && s.front() == '"')
          d.value = take_quoted(s);
        else if (std::string_view t = take_token(s); !t.empty())
          d.value = std::string(t);
        // An '=' must be followed by a value. Without this check "includeSubDomains=" would look
        // the same as the plain name.
        if (!d.value) return std::nullopt;
        skip_ows(s);
      }
      out.push_back(std::move(d));
    }
    if (s.empty()) return out;
    // After a directive only ';' or the end may follow: "max-age=5 foo" is refused here.
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
  }
}

std::optional<uint64_t> delta_seconds(const std::string &text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (!c_isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // The test is made before multiplying. With v at 1844674407370955161 a next digit of 5 gives
    // exactly the maximum, while 6 saturates. A saturated value stays so, and the loop goes on so
    // that a later non-digit still refuses the text.
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<hsts_policy> hsts_parse_header(std::string_view value) {
  auto directives = split_directives(value);
  if (!directives) return std::nullopt;
  hsts_policy policy;
  bool have_max_age = false;
  std::set<std::string> seen;
  for (const directive &d : *directives) {
    // Names were lowered when split, so "Max-Age" and "max-age" count as the same directive.
    // Unknown names are held to this rule too.
    if (!seen.insert(d.name).second) return std::nullopt;
    if (d.name == "max-age") {
      // The quotes are already gone, so max-age="300" and max-age=300 are alike.
      auto secs = d.value ? delta_seconds(*d.value) : std::nullopt;
      if (!secs) return std::nullopt;
      policy.max_age = *secs;
      have_max_age = true;
    } else if (d.name == "includesubdomains") {
      if (d.value) return std::nullopt;
      policy.include_subdomains = true;
    }
  }
  if (!have_max_age) return std::nullopt;
  return policy;
}
