// Shape texts: building them line by line and naming their first difference.
#include "crawl/crawl_shape.h"

#include <map>
#include <optional>

#include "core/options.h"

namespace {

// Turns a crawl's options into text of "name=value" lines and, given two such texts, names the
// first entry that differs. crawl_shape_of passes the start URLs and the options through
// crawl_shape_add, which escapes a value so that its line cannot break. crawl_shape_difference
// goes the other way: it splits both texts into entries, joins the entries of one name and
// compares the joined values. The escapes are not undone there, so values are compared and shown
// in escaped form. Nothing is kept between calls.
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
    // operator[] makes the entry even when its value is empty, so the name still counts as present
    // in the comparison. "url=a" and "url=b" become "a b", so swapping them is a difference.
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
  // The backslash is escaped too; otherwise a real newline and the two typed characters "\n" would
  // give the same text.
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
  // The names of NOW come first, then those of STORED, so an entry that has gone since is still
  // found and reported.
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

namespace {

std::string list_text(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &i : items) {
    if (!out.empty()) out += ',';
    out += i;
  }
  return out;
}

}  // namespace

// The names written here end up in state files: adding, renaming or dropping one makes an existing
// file compare as different, and opening it is then refused.
std::string crawl_shape_of(const options &o, const std::vector<std::string> &urls) {
  std::string s;
  auto flag = [&](const char *name, bool v) { crawl_shape_add(&s, name, v ? "on" : "off"); };
  auto text = [&](const char *name, const std::optional<std::string> &v) {
    crawl_shape_add(&s, name, v ? *v : "");
  };
  auto number = [&](const char *name, long long v) { crawl_shape_add(&s, name, std::to_string(v)); };
  for (const std::string &u : urls) crawl_shape_add(&s, "url", u);
  text("--input-file", o.input);
  text("--base", o.base);
  flag("--force-html", o.forcehtml);
  // What is visited.
  flag("--recursive", o.recursive);
  number("--level", o.reclevel);
  flag("--page-requisites", o.pagerequisites);
  flag("--span-hosts", o.spanhosts);
  flag("--relative", o.relativeonly);
  flag("--no-parent", o.noparent);
  flag("--follow-ftp", o.followftp);
  flag("--https-only", o.httpsonly);
  flag("--robots", o.robots);
  crawl_shape_add(&s, "--domains", list_text(o.domains));
  crawl_shape_add(&s, "--exclude-domains", list_text(o.excludedomains));
  crawl_shape_add(&s, "--accept", list_text(o.accept));
  crawl_shape_add(&s, "--reject", list_text(o.reject));
  text("--accept-regex", o.acceptregex);
  text("--reject-regex", o.rejectregex);
  number("--regex-type", o.regextype);
  crawl_shape_add(&s, "--include-directories", list_text(o.includedirectories));
  crawl_shape_add(&s, "--exclude-directories", list_text(o.excludedirectories));
  flag("--ignore-case", o.ignorecase);
  crawl_shape_add(&s, "--follow-tags", list_text(o.followtags));
  crawl_shape_add(&s, "--ignore-tags", list_text(o.ignoretags));
  number("--quota", o.quota);
  // Where it is saved.
  text("--directory-prefix", o.dirprefix);
  flag("--force-directories", o.dirstruct);
  flag("--no-directories", o.nodirstruct);
  flag("--host-directories", o.addhostdir);
  flag("--protocol-directories", o.protocoldirectories);
  number("--cut-dirs", o.cutdirs);
  text("--default-page", o.defaultpage);
  flag("--adjust-extension", o.adjustextension);
  // Packs four settings into one number: restrict_os 1, restrict_case 2 and restrict_ctrl set give
  // 100 + 20 + 1 = 121.
  number("--restrict-file-names", o.restrict_os * 100 + o.restrict_case * 10 +
                                      (o.restrict_ctrl ? 1 : 0) + (o.restrict_nonascii ? 2 : 0));
  flag("--content-disposition", o.contentdisposition);
  flag("--trust-server-names", o.trustservernames);
  flag("--delete-after", o.deleteafter);
  flag("--spider", o.spider);
  return s;
}
