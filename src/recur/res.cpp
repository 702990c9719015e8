// Robots exclusion: the robots.txt parser, the per-host rule store, the path test and the fetch.
#include "recur/res.h"

#include <cerrno>
#include <cstring>

#include "core/options.h"
#include "core/request.h"
#include "crawl/crawl_state.h"
#include "log/log.h"
#include "log/quote.h"
#include "retr/retr.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/hash.h"
#include "util/hex.h"
#include "util/strutil.h"
#include "util/utils.h"

namespace {

// The token this program answers to in User-agent lines.
constexpr std::string_view agent_token = "tarva";

bool is_blank(char c) { return c_isspace(static_cast<unsigned char>(c)); }

bool is_field_char(char c) {
  return c_isalnum(static_cast<unsigned char>(c)) || c == '-';
}

void add_rule(robots_specs &specs, std::string_view value, bool allowed, bool exact) {
  if (!value.empty() && value.front() == '/') value.remove_prefix(1);
  specs.rules.push_back(path_rule{std::string(value), allowed, exact});
}

// The byte at S[*I] with a %XX escape decoded, except an escaped '/': that
// stays three characters, since 'a%2Fb' is one path segment, not two.
// Advances *I past what it read.
char next_decoded(std::string_view s, size_t *i) {
  char c = s[*i];
  if (c == '%' && *i + 2 < s.size() && is_hex_digit(s[*i + 1]) && is_hex_digit(s[*i + 2])) {
    char decoded = static_cast<char>(hex_digit_value(s[*i + 1]) * 16 + hex_digit_value(s[*i + 2]));
    if (decoded != '/') {
      *i += 3;
      return decoded;
    }
  }
  ++*i;
  return c;
}

// RULE is a leading part of PATH, escapes compared by what they encode.
bool matches(std::string_view rule, std::string_view path) {
  size_t i = 0, j = 0;
  for (;;) {
    if (i == rule.size()) return true;
    if (j == path.size()) return false;
    if (next_decoded(rule, &i) != next_decoded(path, &j)) return false;
  }
}

std::unique_ptr<hash_table<std::string, robots_specs_ptr>> registered_specs;

std::string specs_key(const std::string &host, int port) {
  return host + ":" + std::to_string(port);
}

}  // namespace

robots_specs_ptr res_parse(std::string_view text) {
  auto specs = std::make_unique<robots_specs>();
  bool agent_applies = false, agent_exact = false, exact_seen = false;
  int rules_in_record = 0;
  int line_no = 0;
  size_t pos = 0;

  while (pos < text.size()) {
    ++line_no;
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;

    size_t p = 0;
    while (p < line.size() && is_blank(line[p])) ++p;
    if (p == line.size() || line[p] == '#') continue;

    // A '#' opens a comment only at the start of a word, so '/a#b' keeps it.
    size_t end = p;
    while (end < line.size() && !(line[end] == '#' && is_blank(line[end - 1]))) ++end;
    while (end > p && is_blank(line[end - 1])) --end;

    size_t name_start = p;
    while (p < end && is_field_char(line[p])) ++p;
    std::string_view name = line.substr(name_start, p - name_start);
    while (p < end && is_blank(line[p])) ++p;
    if (name.empty() || p == end || line[p] != ':') {
      DEBUGP(("Ignoring malformed line %d\n", line_no));
      continue;
    }
    ++p;
    while (p < end && is_blank(line[p])) ++p;
    std::string_view value = line.substr(p, end - p);

    if (c_strcaseeq(name, "user-agent")) {
      // Consecutive User-agent lines form one record: once one of them
      // named us, the rest of that run is not looked at.
      if (rules_in_record != 0 || !agent_applies) {
        if (value == "*") {
          agent_applies = true;
          agent_exact = false;
        } else if (c_strcaseeq(value, agent_token)) {
          agent_applies = agent_exact = true;
        } else {
          agent_applies = agent_exact = false;
        }
      }
      if (agent_exact) exact_seen = true;
      rules_in_record = 0;
    } else if (c_strcaseeq(name, "allow")) {
      if (agent_applies) add_rule(*specs, value, true, agent_exact);
      ++rules_in_record;
    } else if (c_strcaseeq(name, "disallow")) {
      if (agent_applies) add_rule(*specs, value, value.empty(), agent_exact);
      ++rules_in_record;
    } else {
      DEBUGP(("Ignoring unknown field at line %d\n", line_no));
    }
  }

  // A record for us by name replaces the general one entirely.
  if (exact_seen) {
    std::vector<path_rule> kept;
    for (path_rule &r : specs->rules)
      if (r.exact_agent) kept.push_back(std::move(r));
    specs->rules = std::move(kept);
  }
  specs->rules.shrink_to_fit();
  return specs;
}

robots_specs_ptr res_parse_from_file(const char *file) {
  std::unique_ptr<file_image> fm = tarva_read_file(file);
  if (!fm) {
    logprintf(log_notquiet, _("Cannot open %s: %s"), file, strerror(errno));
    return nullptr;
  }
  return res_parse(std::string_view(fm->content, static_cast<size_t>(fm->length)));
}

bool res_match_path(const robots_specs *specs, std::string_view path) {
  if (!specs) return true;
  for (const path_rule &r : specs->rules) {
    if (matches(r.path, path)) {
      DEBUGP(("%s path %s because of rule %s.\n", r.allowed ? "Allowing" : "Rejecting",
              escnonprint(std::string(path).c_str()).c_str(), quote(r.path).c_str()));
      return r.allowed;
    }
  }
  return true;
}

namespace {

// The rules as the crawl state keeps them, and back.
crawl_robots specs_to_state(const robots_specs *specs) {
  crawl_robots out;
  out.present = specs != nullptr;
  if (specs)
    for (const path_rule &r : specs->rules) out.rules.push_back({r.path, r.allowed, r.exact_agent});
  return out;
}

robots_specs_ptr specs_from_state(const crawl_robots &stored) {
  if (!stored.present) return nullptr;
  auto specs = std::make_unique<robots_specs>();
  for (const crawl_robots_rule &r : stored.rules) specs->rules.push_back({r.path, r.allowed, r.exact_agent});
  return specs;
}

void cache_specs(std::string key, robots_specs_ptr specs) {
  if (!registered_specs) registered_specs = make_nocase_string_hash_table<robots_specs_ptr>(0);
  if (robots_specs_ptr *old = hash_table_get(registered_specs, key)) {
    *old = std::move(specs);
    return;
  }
  hash_table_put(registered_specs, std::move(key), std::move(specs));
}

// The cached entry for HOST and PORT, loaded from the crawl state (where an
// earlier run may have left it) on first use; null when none is known.
robots_specs_ptr *cached_specs(const std::string &host, int port) {
  std::string key = specs_key(host, port);
  if (registered_specs)
    if (robots_specs_ptr *found = hash_table_get(registered_specs, key)) return found;
  crawl_robots stored = crawl_current()->robots_get(host, port);
  if (!stored.registered) return nullptr;
  cache_specs(key, specs_from_state(stored));
  return hash_table_get(registered_specs, key);
}

}  // namespace

void res_register_specs(const std::string &host, int port, robots_specs_ptr specs) {
  crawl_current()->robots_put(host, port, specs_to_state(specs.get()));
  cache_specs(specs_key(host, port), std::move(specs));
}

const robots_specs *res_get_specs(const std::string &host, int port) {
  robots_specs_ptr *found = cached_specs(host, port);
  return found ? found->get() : nullptr;
}

bool res_specs_registered(const std::string &host, int port) {
  return cached_specs(host, port) != nullptr;
}

bool res_retrieve_file(const char *url, std::optional<std::string> *file, const iri *iri) {
  std::string robots_url = uri_merge(url, "/robots.txt");
  iri_ptr i = iri_new();
  set_uri_encoding(i.get(), iri && iri->uri_encoding ? iri->uri_encoding->c_str() : nullptr,
                   false);
  i->to_utf8 = false;

  logputs(log_verbose, _("Loading robots.txt; please ignore errors.\n"));
  // robots.txt is always wanted whole: neither compared by time stamp nor
  // merely checked as a spider would.
  retrieval_request whole = request_defaults(opt);
  whole.timestamping = false;
  whole.spider = false;

  uerr_t err;
  int perr = 0;
  url_ptr u = url_parse(robots_url, &perr, i.get(), true);
  if (!u) {
    logprintf(log_notquiet, "%s: %s.\n", hide_url_password(robots_url).c_str(),
              url_error(robots_url, perr).c_str());
    err = RES_URL_ERROR;
  } else {
    retrieval_result got;
    err = retrieve_url({.parsed = u.get(), .origurl = robots_url, .iri = i.get(), .request = whole},
                       &got);
    *file = std::move(got.local_file);
  }

  if (err != RES_OK) {
    file->reset();
    return false;
  }
  return file->has_value();
}

bool is_robots_txt_url(std::string_view url) {
  return are_urls_equal(url, uri_merge(url, "/robots.txt"));
}

void res_cleanup() {
  registered_specs.reset();
  crawl_current()->robots_clear();
}
