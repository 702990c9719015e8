// Reading .netrc and looking up credentials in it.
#include "netrc/netrc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/options.h"
#include "log/quote.h"
#include "core/common.h"
#include "util/fsutil.h"
#include "util/strutil.h"

namespace {

// An entry being read; it only makes it into the list with a login.
struct pending_entry {
  std::optional<std::string> host;
  std::optional<std::string> login;
  std::optional<std::string> password;
};

void maybe_add_to_list(std::optional<pending_entry> &cur, netrc_list &list) {
  if (cur && cur->login)
    list.push_back(netrc_account{std::move(cur->host), std::move(*cur->login),
                                 std::move(cur->password)});
  cur.reset();
}

// The next token of LINE from position I: quoted tokens run to the next
// double quote, others to the next blank; a backslash takes the following
// character literally.  The character that ends the token is consumed.
std::string next_token(const std::string &line, size_t &i) {
  std::string tok;
  size_t n = line.size();
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') {
      if (line[i] == '\\' && ++i >= n) break;
      tok += line[i++];
    }
  } else {
    while (i < n && !c_isspace(static_cast<unsigned char>(line[i]))) {
      if (line[i] == '\\' && ++i >= n) break;
      tok += line[i++];
    }
  }
  if (i < n) ++i;
  return tok;
}

enum class keyword { none, machine, login, password, account };

// Read once, by the first transfer that asks (the others wait for it), and
// never changed after, so the strings handed out stay valid and need no lock.
netrc_list process_wide_list;
std::once_flag process_wide_loaded;

} // namespace

netrc_list parse_netrc(const char *path) {
  netrc_list list;
  FILE *fp = fopen(path, "r");
  if (!fp) {
    fprintf(stderr, _("%s: Cannot read %s (%s).\n"), exec_name, path,
            strerror(errno));
    return list;
  }

  std::optional<pending_entry> cur;
  keyword expect = keyword::none;
  bool in_macro = false;
  bool after_unknown = false;
  int ln = 0;
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&buf, &cap, fp)) != -1) {
    ++ln;
    std::string line(buf, static_cast<size_t>(len));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t i = 0;
    while (i < line.size() && c_isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) {
      in_macro = false;
      continue;
    }
    if (in_macro) continue;

    after_unknown = false;
    for (;;) {
      while (i < line.size() && c_isspace(static_cast<unsigned char>(line[i])))
        ++i;
      if (i >= line.size() || line[i] == '#') break;
      std::string tok = next_token(line, i);

      if (expect != keyword::none) {
        switch (expect) {
        case keyword::machine:
          maybe_add_to_list(cur, list);
          cur = pending_entry{tok, std::nullopt, std::nullopt};
          break;
        case keyword::login:
          if (cur) cur->login = std::move(tok);
          break;
        case keyword::password:
          if (cur) cur->password = std::move(tok);
          break;
        case keyword::account:
        case keyword::none:
          break;
        }
        expect = keyword::none;
        after_unknown = false;
        continue;
      }

      bool needs_entry = tok == "login" || tok == "password" ||
                         tok == "account" || tok == "macdef";
      if (needs_entry && !cur)
        fprintf(stderr,
                _("%s: %s:%d: warning: %s token appears before any machine "
                  "name\n"),
                exec_name, path, ln, quote(tok).c_str());

      if (tok == "machine") {
        expect = keyword::machine;
      } else if (tok == "login") {
        expect = keyword::login;
      } else if (tok == "password") {
        expect = keyword::password;
      } else if (tok == "account") {
        expect = keyword::account;
      } else if (tok == "macdef") {
        // The macro's name and body are of no use here: skip them up to the
        // next empty line.
        in_macro = true;
        after_unknown = false;
        break;
      } else if (tok == "default") {
        maybe_add_to_list(cur, list);
        cur = pending_entry{};
      } else {
        // A misspelt keyword ("passwd") is followed by its value, which may
        // be a password: of a run of unknown words on one line only the
        // first is shown.
        if (!after_unknown)
          fprintf(stderr, _("%s: %s:%d: unknown token \"%s\"\n"), exec_name,
                  path, ln, tok.c_str());
        after_unknown = true;
        continue;
      }
      after_unknown = false;
    }
  }
  maybe_add_to_list(cur, list);
  free(buf);
  fclose(fp);
  return list;
}

void netrc_lookup(const netrc_list &list, const char *host, const char **login,
                  const char **password, bool use_default) {
  if (list.empty() || (*login && *password)) return;

  const netrc_account *found = nullptr;
  for (const auto &acc : list)
    if (acc.host && c_strcaseeq(*acc.host, host)) {
      found = &acc;
      break;
    }

  if (found) {
    if (*login) {
      *password = strcmp(found->login.c_str(), *login) == 0 && found->password
                      ? found->password->c_str()
                      : nullptr;
    } else {
      *login = found->login.c_str();
      if (found->password) *password = found->password->c_str();
    }
    return;
  }

  if (!use_default || *login) return;
  for (const auto &acc : list)
    if (!acc.host) {
      *login = acc.login.c_str();
      if (!*password && acc.password) *password = acc.password->c_str();
      return;
    }
}

void search_netrc(const char *host, const char **login, const char **password,
                  bool use_default) {
  if (!opt.netrc) return;
  std::call_once(process_wide_loaded, [] {
    if (auto home = home_dir()) {
      std::string path = *home + "/" + ".netrc";
      if (file_exists_p(path.c_str()))
        process_wide_list = parse_netrc(path.c_str());
    }
  });
  netrc_lookup(process_wide_list, host, login, password, use_default);
}
