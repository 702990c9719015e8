// The command-line option table and the getopt_long tables built from it.
#include "driver/options_table.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "driver/help.h"

// Rows are in alphabetical order of their long names.  Two rows may share a
// letter; the later one then owns it in optmap.
const cmdline_option option_data[] = {
    {"accept", 'A', option_kind::value, "accept", nullptr, arg_mode::unset},
    {"accept-regex", 0, option_kind::value, "acceptregex", nullptr, arg_mode::unset},
    {"adjust-extension", 'E', option_kind::boolean, "adjustextension", nullptr, arg_mode::unset},
    {"append-output", 'a', option_kind::append_output, nullptr, nullptr, arg_mode::required},
    {"ask-password", 0, option_kind::boolean, "askpassword", nullptr, arg_mode::unset},
    {"auth-no-challenge", 0, option_kind::boolean, "authnochallenge", nullptr, arg_mode::unset},
    {"background", 'b', option_kind::boolean, "background", nullptr, arg_mode::unset},
    {"backup-converted", 'K', option_kind::boolean, "backupconverted", nullptr, arg_mode::unset},
    {"backups", 0, option_kind::boolean, "backups", nullptr, arg_mode::unset},
    {"base", 'B', option_kind::value, "base", nullptr, arg_mode::unset},
    {"bind-address", 0, option_kind::value, "bindaddress", nullptr, arg_mode::unset},
    {"body-data", 0, option_kind::value, "bodydata", nullptr, arg_mode::unset},
    {"body-file", 0, option_kind::value, "bodyfile", nullptr, arg_mode::unset},
    {"ca-certificate", 0, option_kind::value, "cacertificate", nullptr, arg_mode::unset},
    {"ca-directory", 0, option_kind::value, "cadirectory", nullptr, arg_mode::unset},
    {"cache", 0, option_kind::boolean, "cache", nullptr, arg_mode::unset},
    {"certificate", 0, option_kind::value, "certificate", nullptr, arg_mode::unset},
    {"certificate-type", 0, option_kind::value, "certificatetype", nullptr, arg_mode::unset},
    {"check-certificate", 0, option_kind::boolean, "checkcertificate", nullptr, arg_mode::unset},
    {"clobber", 0, option_kind::clobber, nullptr, nullptr, arg_mode::optional},
    {"config", 0, option_kind::value, "chooseconfig", nullptr, arg_mode::unset},
    {"connect-timeout", 0, option_kind::value, "connecttimeout", nullptr, arg_mode::unset},
    {"content-disposition", 0, option_kind::boolean, "contentdisposition", nullptr, arg_mode::unset},
    {"content-on-error", 0, option_kind::boolean, "contentonerror", nullptr, arg_mode::unset},
    {"continue", 'c', option_kind::boolean, "continue", nullptr, arg_mode::unset},
    {"convert-links", 'k', option_kind::boolean, "convertlinks", nullptr, arg_mode::unset},
    {"cookies", 0, option_kind::boolean, "cookies", nullptr, arg_mode::unset},
    {"crawl-state", 0, option_kind::value, "crawlstate", nullptr, arg_mode::unset},
    {"crawl-state-reset", 0, option_kind::boolean, "crawlstatereset", nullptr, arg_mode::unset},
    {"cut-dirs", 0, option_kind::value, "cutdirs", nullptr, arg_mode::unset},
    {"debug", 'd', option_kind::boolean, "debug", nullptr, arg_mode::unset},
    {"default-page", 0, option_kind::value, "defaultpage", nullptr, arg_mode::unset},
    {"delete-after", 0, option_kind::boolean, "deleteafter", nullptr, arg_mode::unset},
    {"directories", 0, option_kind::boolean, "dirstruct", nullptr, arg_mode::unset},
    {"directory-prefix", 'P', option_kind::value, "dirprefix", nullptr, arg_mode::unset},
    {"dns-cache", 0, option_kind::boolean, "dnscache", nullptr, arg_mode::unset},
    {"dns-timeout", 0, option_kind::value, "dnstimeout", nullptr, arg_mode::unset},
    {"domains", 'D', option_kind::value, "domains", nullptr, arg_mode::unset},
    {"dont-remove-listing", 0, option_kind::dont_remove_listing, nullptr, nullptr, arg_mode::none},
    {"dot-style", 0, option_kind::value, "dotstyle", nullptr, arg_mode::unset},
    {"egd-file", 0, option_kind::value, "egdfile", nullptr, arg_mode::unset},
    {"exclude-directories", 'X', option_kind::value, "excludedirectories", nullptr, arg_mode::unset},
    {"exclude-domains", 0, option_kind::value, "excludedomains", nullptr, arg_mode::unset},
    {"execute", 'e', option_kind::execute, nullptr, nullptr, arg_mode::required},
    {"follow-ftp", 0, option_kind::boolean, "followftp", nullptr, arg_mode::unset},
    {"follow-tags", 0, option_kind::value, "followtags", nullptr, arg_mode::unset},
    {"force-directories", 'x', option_kind::boolean, "dirstruct", nullptr, arg_mode::unset},
    {"force-html", 'F', option_kind::boolean, "forcehtml", nullptr, arg_mode::unset},
    {"ftp-password", 0, option_kind::value, "ftppassword", nullptr, arg_mode::unset},
    {"ftp-user", 0, option_kind::value, "ftpuser", nullptr, arg_mode::unset},
    {"glob", 0, option_kind::boolean, "glob", nullptr, arg_mode::unset},
    {"header", 0, option_kind::value, "header", nullptr, arg_mode::unset},
    {"help", 'h', option_kind::funcall, nullptr, &print_help, arg_mode::none},
    {"host-directories", 0, option_kind::boolean, "addhostdir", nullptr, arg_mode::unset},
    {"html-extension", 'E', option_kind::boolean, "adjustextension", nullptr, arg_mode::unset},
    {"htmlify", 0, option_kind::boolean, "htmlify", nullptr, arg_mode::unset},
    {"http-keep-alive", 0, option_kind::boolean, "httpkeepalive", nullptr, arg_mode::unset},
    {"http-passwd", 0, option_kind::value, "httppassword", nullptr, arg_mode::unset},
    {"http-password", 0, option_kind::value, "httppassword", nullptr, arg_mode::unset},
    {"http-user", 0, option_kind::value, "httpuser", nullptr, arg_mode::unset},
    {"https-only", 0, option_kind::boolean, "httpsonly", nullptr, arg_mode::unset},
    {"ignore-case", 0, option_kind::boolean, "ignorecase", nullptr, arg_mode::unset},
    {"ignore-length", 0, option_kind::boolean, "ignorelength", nullptr, arg_mode::unset},
    {"ignore-tags", 0, option_kind::value, "ignoretags", nullptr, arg_mode::unset},
    {"include-directories", 'I', option_kind::value, "includedirectories", nullptr, arg_mode::unset},
    {"inet4-only", '4', option_kind::boolean, "inet4only", nullptr, arg_mode::unset},
    {"inet6-only", '6', option_kind::boolean, "inet6only", nullptr, arg_mode::unset},
    {"input-file", 'i', option_kind::value, "input", nullptr, arg_mode::unset},
    {"iri", 0, option_kind::boolean, "iri", nullptr, arg_mode::unset},
    {"keep-session-cookies", 0, option_kind::boolean, "keepsessioncookies", nullptr, arg_mode::unset},
    {"level", 'l', option_kind::value, "reclevel", nullptr, arg_mode::unset},
    {"limit-rate", 0, option_kind::value, "limitrate", nullptr, arg_mode::unset},
    {"load-cookies", 0, option_kind::value, "loadcookies", nullptr, arg_mode::unset},
    {"local-encoding", 0, option_kind::value, "localencoding", nullptr, arg_mode::unset},
    {"max-redirect", 0, option_kind::value, "maxredirect", nullptr, arg_mode::unset},
    {"method", 0, option_kind::value, "method", nullptr, arg_mode::unset},
    {"mirror", 'm', option_kind::boolean, "mirror", nullptr, arg_mode::unset},
    {"no", 'n', option_kind::no, nullptr, nullptr, arg_mode::required},
    {"no-clobber", 0, option_kind::boolean, "noclobber", nullptr, arg_mode::unset},
    {"no-config", 0, option_kind::boolean, "noconfig", nullptr, arg_mode::unset},
    {"no-parent", 0, option_kind::boolean, "noparent", nullptr, arg_mode::unset},
    {"output-document", 'O', option_kind::value, "outputdocument", nullptr, arg_mode::unset},
    {"output-file", 'o', option_kind::value, "logfile", nullptr, arg_mode::unset},
    {"page-requisites", 'p', option_kind::boolean, "pagerequisites", nullptr, arg_mode::unset},
    {"parent", 0, option_kind::parent, nullptr, nullptr, arg_mode::optional},
    {"passive-ftp", 0, option_kind::boolean, "passiveftp", nullptr, arg_mode::unset},
    {"password", 0, option_kind::value, "password", nullptr, arg_mode::unset},
    {"post-data", 0, option_kind::value, "postdata", nullptr, arg_mode::unset},
    {"post-file", 0, option_kind::value, "postfile", nullptr, arg_mode::unset},
    {"prefer-family", 0, option_kind::value, "preferfamily", nullptr, arg_mode::unset},
    {"preserve-permissions", 0, option_kind::boolean, "preservepermissions", nullptr, arg_mode::unset},
    {"private-key", 0, option_kind::value, "privatekey", nullptr, arg_mode::unset},
    {"private-key-type", 0, option_kind::value, "privatekeytype", nullptr, arg_mode::unset},
    {"progress", 0, option_kind::value, "progress", nullptr, arg_mode::unset},
    {"protocol-directories", 0, option_kind::boolean, "protocoldirectories", nullptr, arg_mode::unset},
    {"proxy", 0, option_kind::boolean, "useproxy", nullptr, arg_mode::unset},
    {"proxy-passwd", 0, option_kind::value, "proxypassword", nullptr, arg_mode::unset},
    {"proxy-password", 0, option_kind::value, "proxypassword", nullptr, arg_mode::unset},
    {"proxy-user", 0, option_kind::value, "proxyuser", nullptr, arg_mode::unset},
    {"proxy__compat", 'Y', option_kind::value, "useproxy", nullptr, arg_mode::unset},
    {"quiet", 'q', option_kind::boolean, "quiet", nullptr, arg_mode::unset},
    {"quota", 'Q', option_kind::value, "quota", nullptr, arg_mode::unset},
    {"random-file", 0, option_kind::value, "randomfile", nullptr, arg_mode::unset},
    {"random-wait", 0, option_kind::boolean, "randomwait", nullptr, arg_mode::unset},
    {"read-timeout", 0, option_kind::value, "readtimeout", nullptr, arg_mode::unset},
    {"recursive", 'r', option_kind::boolean, "recursive", nullptr, arg_mode::unset},
    {"referer", 0, option_kind::value, "referer", nullptr, arg_mode::unset},
    {"regex-type", 0, option_kind::value, "regextype", nullptr, arg_mode::unset},
    {"reject", 'R', option_kind::value, "reject", nullptr, arg_mode::unset},
    {"reject-regex", 0, option_kind::value, "rejectregex", nullptr, arg_mode::unset},
    {"relative", 'L', option_kind::boolean, "relativeonly", nullptr, arg_mode::unset},
    {"remote-encoding", 0, option_kind::value, "remoteencoding", nullptr, arg_mode::unset},
    {"remove-listing", 0, option_kind::boolean, "removelisting", nullptr, arg_mode::unset},
    {"report-speed", 0, option_kind::boolean, "reportspeed", nullptr, arg_mode::unset},
    {"restrict-file-names", 0, option_kind::boolean, "restrictfilenames", nullptr, arg_mode::unset},
    {"retr-symlinks", 0, option_kind::boolean, "retrsymlinks", nullptr, arg_mode::unset},
    {"retry-connrefused", 0, option_kind::boolean, "retryconnrefused", nullptr, arg_mode::unset},
    {"save-cookies", 0, option_kind::value, "savecookies", nullptr, arg_mode::unset},
    {"save-headers", 0, option_kind::boolean, "saveheaders", nullptr, arg_mode::unset},
    {"secure-protocol", 0, option_kind::value, "secureprotocol", nullptr, arg_mode::unset},
    {"server-response", 'S', option_kind::boolean, "serverresponse", nullptr, arg_mode::unset},
    {"show-progress", 0, option_kind::boolean, "showprogress", nullptr, arg_mode::unset},
    {"span-hosts", 'H', option_kind::boolean, "spanhosts", nullptr, arg_mode::unset},
    {"spider", 0, option_kind::boolean, "spider", nullptr, arg_mode::unset},
    {"start-pos", 0, option_kind::value, "startpos", nullptr, arg_mode::unset},
    {"strict-comments", 0, option_kind::boolean, "strictcomments", nullptr, arg_mode::unset},
    {"timeout", 'T', option_kind::value, "timeout", nullptr, arg_mode::unset},
    {"timestamping", 'N', option_kind::boolean, "timestamping", nullptr, arg_mode::unset},
    {"tries", 't', option_kind::value, "tries", nullptr, arg_mode::unset},
    {"trust-server-names", 0, option_kind::boolean, "trustservernames", nullptr, arg_mode::unset},
    {"unlink", 0, option_kind::boolean, "unlink", nullptr, arg_mode::unset},
    {"use-server-timestamps", 0, option_kind::boolean, "useservertimestamps", nullptr, arg_mode::unset},
    {"user", 0, option_kind::value, "user", nullptr, arg_mode::unset},
    {"user-agent", 'U', option_kind::value, "useragent", nullptr, arg_mode::unset},
    {"verbose", 'v', option_kind::boolean, "verbose", nullptr, arg_mode::unset},
    {"verbose", 0, option_kind::boolean, "verbose", nullptr, arg_mode::unset},
    {"version", 'V', option_kind::funcall, nullptr, &print_version, arg_mode::none},
    {"wait", 'w', option_kind::value, "wait", nullptr, arg_mode::unset},
    {"waitretry", 0, option_kind::value, "waitretry", nullptr, arg_mode::unset},
    {"warc-cdx", 0, option_kind::boolean, "warccdx", nullptr, arg_mode::unset},
    {"warc-compression", 0, option_kind::boolean, "warccompression", nullptr, arg_mode::unset},
    {"warc-dedup", 0, option_kind::value, "warccdxdedup", nullptr, arg_mode::unset},
    {"warc-digests", 0, option_kind::boolean, "warcdigests", nullptr, arg_mode::unset},
    {"warc-file", 0, option_kind::value, "warcfile", nullptr, arg_mode::unset},
    {"warc-header", 0, option_kind::value, "warcheader", nullptr, arg_mode::unset},
    {"warc-keep-credentials", 0, option_kind::boolean, "warckeepcredentials", nullptr, arg_mode::unset},
    {"warc-keep-log", 0, option_kind::boolean, "warckeeplog", nullptr, arg_mode::unset},
    {"warc-max-size", 0, option_kind::value, "warcmaxsize", nullptr, arg_mode::unset},
    {"warc-tempdir", 0, option_kind::value, "warctempdir", nullptr, arg_mode::unset},
};
const int option_data_count =
    static_cast<int>(sizeof option_data / sizeof option_data[0]);

const int long_options_capacity = 2 * 146 + 1;
option long_options[long_options_capacity];
char short_options[2 * 146 + 1];
int optmap[96];

const char *no_prefix(const char *name) {
  // A deque never moves its elements, so the pointers handed out stay valid.
  static std::deque<std::string> names;
  names.push_back(std::string("no-") + name);
  return names.back().c_str();
}

namespace {
int getopt_has_arg(const cmdline_option &row) {
  switch (row.kind) {
  case option_kind::value: return required_argument;
  case option_kind::boolean: return optional_argument;
  default: break;
  }
  switch (row.argtype) {
  case arg_mode::none: return no_argument;
  case arg_mode::required: return required_argument;
  case arg_mode::optional: return optional_argument;
  case arg_mode::unset: break;
  }
  fprintf(stderr, "%s: option %s has no argument mode\n", "tarva", row.long_name);
  abort();
}
}

void init_switches() {
  static_assert(sizeof option_data / sizeof option_data[0] == 149);
  static bool done = false;
  if (done) return;
  done = true;

  for (int &m : optmap) m = -1;
  int o = 0;
  char *p = short_options;
  for (int i = 0; i < option_data_count; ++i) {
    const cmdline_option &row = option_data[i];
    int has_arg = getopt_has_arg(row);
    // A second row under the same long name (verbose has one without a
    // letter) does the same thing; giving its entries the first row's index
    // keeps abbreviations such as --verb unambiguous.
    int index = i;
    if (i > 0 && strcmp(option_data[i - 1].long_name, row.long_name) == 0)
      index = long_options[o - (option_data[i - 1].kind == option_kind::boolean ? 2 : 1)].val;
    if (row.short_name) {
      *p++ = row.short_name;
      if (has_arg == required_argument) *p++ = ':';
      optmap[static_cast<unsigned char>(row.short_name) - 32] = o;
    }
    long_options[o].name = row.long_name;
    long_options[o].has_arg = has_arg;
    long_options[o].flag = nullptr;
    long_options[o].val = index;
    ++o;
    if (row.kind == option_kind::boolean) {
      long_options[o].name = no_prefix(row.long_name);
      long_options[o].has_arg = no_argument;
      long_options[o].flag = nullptr;
      long_options[o].val = index | BOOLEAN_NEG_MARKER;
      ++o;
    }
  }
  assert(o < long_options_capacity);
  long_options[o] = option{nullptr, 0, nullptr, 0};
  *p = '\0';
}
