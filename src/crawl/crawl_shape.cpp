// Shape texts: building them line by line and naming their first difference.
#include "crawl/crawl_shape.h"

#include <map>

namespace {

struct shape_entry {
  std::string name;
  std::string value;
};

std::vector<shape_entry> shape_entries(std::string_view text) {
  std::vector<shape_entry> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      out.push_back({std::string(line), std::string()});
    } else {
      out.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    }
  }
  return out;
}

// The entries of one name joined, for names given several times (start URLs,
// rules lists).
std::map<std::string, std::string> shape_values(const std::vector<shape_entry> &entries) {
  std::map<std::string, std::string> out;
  for (const shape_entry &e : entries) {
    std::string &v = out[e.name];
    if (!v.empty()) v += ' ';
    v += e.value;
  }
  return out;
}

std::string shown_value(const std::map<std::string, std::string> &values, const std::string &name) {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return "unset";
  return "\"" + it->second + "\"";
}

}  // namespace

void crawl_shape_add(std::string *shape, std::string_view name, std::string_view value) {
  shape->append(name);
  *shape += '=';
  for (char c : value) {
    if (c == '\\')
      *shape += "\\\\";
    else if (c == '\n')
      *shape += "\\n";
    else
      *shape += c;
  }
  *shape += '\n';
}

std::string crawl_shape_difference(std::string_view stored, std::string_view now) {
  std::vector<shape_entry> was_list = shape_entries(stored), now_list = shape_entries(now);
  std::map<std::string, std::string> was = shape_values(was_list), is = shape_values(now_list);
  if (was == is) return {};
  std::vector<std::string> names;
  for (const shape_entry &e : now_list) names.push_back(e.name);
  for (const shape_entry &e : was_list) names.push_back(e.name);
  for (const std::string &name : names) {
    auto a = was.find(name), b = is.find(name);
    bool same = a != was.end() && b != is.end() && a->second == b->second;
    if (!same) return name + " was " + shown_value(was, name) + ", now " + shown_value(is, name);
  }
  return {};
}
