// Mapping a parsed URL to a local file name.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/options.h"
#include "log/log.h"
#include "url/url.h"
#include "core/common.h"
#include "util/fsutil.h"
#include "util/utils.h"

namespace {

// Bits of the file-name character classes.
constexpr unsigned char filechr_not_unix = 1;
constexpr unsigned char filechr_not_windows = 2;
constexpr unsigned char filechr_control = 4;

// Builds the lookup table at compile time. A byte may carry several class bits, and a byte left at
// 0 is escaped only when restrict_nonascii applies.
constexpr std::array<unsigned char, 256> make_filechr_table() {
  std::array<unsigned char, 256> t{};
  t[0] = filechr_not_unix | filechr_not_windows | filechr_control;
  for (int c = 1; c <= 0x1f; ++c) t[c] = filechr_control;
  for (int c = 0x7f; c <= 0x9f; ++c) t[c] = filechr_control;
  // "/" is in both operating system classes, so either choice of escape_mask escapes it and no
  // element can split in two.
  t['/'] = filechr_not_unix | filechr_not_windows;
  for (unsigned char c : std::string_view("\"*:<>?\\|")) t[c] = filechr_not_windows;
  return t;
}
constexpr std::array<unsigned char, 256> filechr_table = make_filechr_table();

unsigned char escape_mask() {
  // Any restrict_os value other than restrict_windows selects the Unix class.
  unsigned char mask = opt.restrict_os == restrict_windows ? filechr_not_windows : filechr_not_unix;
  if (opt.restrict_ctrl) mask |= filechr_control;
  return mask;
}

// Folds ASCII letters from index `from` onward, leaving the directories already in the string as
// they are. Other restrict_case values change nothing.
void fold_case(std::string &s, size_t from) {
  if (opt.restrict_case == restrict_lowercase) {
    for (size_t i = from; i < s.size(); ++i)
      if (s[i] >= 'A' && s[i] <= 'Z') s[i] = char(s[i] - 'A' + 'a');
  } else if (opt.restrict_case == restrict_uppercase) {
    for (size_t i = from; i < s.size(); ++i)
      if (s[i] >= 'a' && s[i] <= 'z') s[i] = char(s[i] - 'a' + 'A');
  }
}

// Append one name element, escaped so that it stays one element of a name
// the local file system accepts.
void append_element(std::string &out, std::string_view elem, bool with_case) {
  static constexpr char hex[] = "0123456789ABCDEF";
  size_t from = out.size();
  // An element of just ".." would climb out of its directory, and "." is in no escaped class, so
  // it is spelled out here.
  if (elem == "..") {
    out += "%2E%2E";
  } else {
    unsigned char mask = escape_mask();
    for (unsigned char c : elem) {
      if ((filechr_table[c] & mask) || (opt.restrict_nonascii && c > 127)) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += char(c);
      }
    }
  }
  // Folding comes after escaping, so hex digits are folded too: with lowercase, "%2E" ends as
  // "%2e".
  if (with_case) fold_case(out, from);
}

// An empty prefix gets no separator, which keeps the name relative instead of starting it at "/".
void append_sep(std::string &out) {
  if (!out.empty()) out += '/';
}

bool is_directory(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one; a failed stat counts as
  // no directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string url_file_root() { return opt.dirprefix ? *opt.dirprefix : std::string(); }

local_name url_file_name(const url *u, const char *replaced_filename, bool in_place) {
  const std::string index = opt.defaultpage ? *opt.defaultpage : "index.html";
  const bool windows = opt.restrict_os == restrict_windows;

  std::string root = url_file_root();
  // dirpart grows from a copy, so root stays unchanged and the final path begins with it.
  std::string dirpart = root;

  if (opt.dirstruct) {
    if (opt.protocoldirectories) {
      append_sep(dirpart);
      dirpart += supported_schemes[u->scheme].name;
    }
    if (opt.addhostdir) {
      append_sep(dirpart);
      // The host is escaped like any element so that no host text can
      // name a parent directory or carry control characters.
      append_element(dirpart, u->host, false);
      // The port is added after the host was escaped, so its ":" stays literal. Windows names
      // cannot hold ":", hence "+".
      if (u->port != scheme_default_port(u->scheme)) {
        dirpart += windows ? '+' : ':';
        dirpart += std::to_string(u->port);
      }
    }
    int cut = opt.cutdirs;
    std::string_view path = u->path;
    size_t start = 0;
    // Only elements followed by "/" are visited; the text after the last one is the file name,
    // handled below.
    for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
      std::string_view elem = path.substr(start, slash - start);
      // Empty elements use up the cut as well: "a//b/f" with cutdirs 2 drops "a" and the empty
      // element, leaving "b".
      if (cut > 0) {
        --cut;
        continue;
      }
      if (elem.empty()) continue;
      std::string decoded(elem);
      // Decoding follows the split, so an escaped slash never separates: "a%2Fb" becomes "a/b" and
      // append_element writes "a%2Fb" again.
      url_unescape(decoded);
      append_sep(dirpart);
      append_element(dirpart, decoded, true);
    }
  }

  std::string fname;
  if (replaced_filename && *replaced_filename) {
    append_element(fname, replaced_filename, true);
  } else {
    // A URL whose path is empty or ends in "/" has no file name and takes the index name.
    std::string f = u->file.empty() ? index : u->file;
    if (u->query) {
      f += windows ? '@' : '?';
      f += *u->query;
    }
    // Name and query are escaped as one element, so file "f" with query "x=a/b" gives "f?x=a%2Fb"
    // under the Unix rules.
    append_element(fname, f, true);
  }

  long max_length = get_max_length(dirpart.c_str(), static_cast<int>(dirpart.size()), _PC_NAME_MAX);
  long limit = max_length - 19;
  // The length is measured after escaping. A maximum of 255 gives a limit of 236; a limit of zero
  // or less skips shortening, and the test also keeps a negative value from turning into a huge
  // size_t.
  if (limit > 0 && fname.size() > size_t(limit)) {
    logprintf(log_notquiet, _("The name is too long, %lu chars total.\n"), (unsigned long)fname.size());
    logprintf(log_notquiet, _("Trying to shorten...\n"));
    fname.resize(size_t(limit));
    logprintf(log_notquiet, _("New name is %s.\n"), escnonprint(fname.c_str()).c_str());
  }

  std::string path = dirpart;
  append_sep(path);
  path += fname;

  // Under these options an existing file's name is returned unchanged, but a directory standing
  // there still sends the name through unique_name.
  bool reuse = opt.noclobber || opt.alwaysrest || opt.timestamping || opt.dirstruct ||
               opt.outputdocument || opt.backups > 0;
  if (in_place || (reuse && !is_directory(path))) return {std::move(root), std::move(path)};
  return {std::move(root), unique_name(path, true)};
}
