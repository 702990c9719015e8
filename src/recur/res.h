// Robots exclusion: parsing robots.txt for the rules that concern this
// program (agent token "tarva"), the process-wide store of parsed rules per
// host and port, the path test, and fetching a host's robots.txt.
//
// Ownership: res_parse and res_parse_from_file return records the caller
// owns until it hands them to res_register_specs, which keeps them for the
// rest of the run; res_get_specs lends a stored record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct iri;

struct path_rule {
  std::string path;         // the prefix, without its leading '/'
  bool allowed = false;     // Allow, or an empty Disallow
  bool exact_agent = false; // from a record naming "tarva" itself, not "*"
};

// The rules of one robots.txt in file order; the first matching rule
// decides.
struct robots_specs {
  std::vector<path_rule> rules;
};

using robots_specs_ptr = std::unique_ptr<robots_specs>;

// Parse robots.txt text (NUL bytes are plain bytes here).
robots_specs_ptr res_parse(std::string_view text);
// Read and parse a saved robots.txt; null (after a message) when the file
// cannot be read.
robots_specs_ptr res_parse_from_file(const char *file);
// True when PATH (a URL path without its leading '/') may be fetched; null
// specs allow everything.
bool res_match_path(const robots_specs *specs, std::string_view path);
// Keep SPECS (may be null) for HOST and PORT, replacing earlier ones.
void res_register_specs(const std::string &host, int port, robots_specs_ptr specs);
// The stored specs, or null when none (or null) was stored.
const robots_specs *res_get_specs(const std::string &host, int port);
// Whether anything, even null, was stored for HOST and PORT.
bool res_specs_registered(const std::string &host, int port);
// Download the robots.txt of URL's host; true, with *FILE set to the saved
// file, when that worked.  The exit status is not touched.
bool res_retrieve_file(const char *url, std::optional<std::string> *file, const iri *iri);
// URL is its host's robots.txt.
bool is_robots_txt_url(std::string_view url);
// Forget every stored rule set.
void res_cleanup();
