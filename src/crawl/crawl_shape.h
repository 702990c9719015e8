// The shape of a crawl: the options that decide which URLs it visits and
// where it saves them (start URLs, depth, rules, spans, directory layout),
// written as text, one "name=value" a line, so that a state file can tell a
// restart of its own crawl from another crawl.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Adds "NAME=VALUE" to SHAPE; newlines and backslashes in VALUE are
// escaped so every entry stays one line.
void crawl_shape_add(std::string *shape, std::string_view name, std::string_view value);

// Empty when the two shapes are equal; otherwise the first difference, in
// the order of NOW, as the user reads it: "--level was 5, now 3".
std::string crawl_shape_difference(std::string_view stored, std::string_view now);

struct options;

// The shape of the crawl the options O and the start URLS describe: what
// a state file records, and what a restart must repeat.
std::string crawl_shape_of(const options &o, const std::vector<std::string> &urls);
