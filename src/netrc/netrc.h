// The user's .netrc: machine/login/password entries from which HTTP and FTP
// take credentials that the URL does not carry.  The process-wide list is
// read from "$HOME/.netrc" at the first lookup and kept for the whole run;
// the strings search_netrc hands out belong to that list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct netrc_account {
  std::optional<std::string> host;     // none for the "default" entry
  std::string login;                   // entries without a login are dropped
  std::optional<std::string> password;
};

using netrc_list = std::vector<netrc_account>;

// Entries of the file at PATH in file order; problems are reported on
// standard error and give fewer (or no) entries.
netrc_list parse_netrc(const char *path);

// Fill in the missing credentials for HOST from LIST.  *LOGIN and *PASSWORD
// are null when unknown; the pointers stored point into LIST.  HTTP passes
// use_default false, FTP true (the "default" entry then serves unknown hosts).
void netrc_lookup(const netrc_list &list, const char *host, const char **login,
                  const char **password, bool use_default);

// netrc_lookup over the process-wide list, unless opt.netrc is off.
void search_netrc(const char *host, const char **login, const char **password,
                  bool use_default);
