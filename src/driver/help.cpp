// The usage line, the help text, the version report and the "--help" hint.
#include "driver/help.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "driver/init.h"
#include "core/options.h"
#include "core/common.h"

#ifndef LOCALEDIR
#define LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef SYSCONFDIR
#define SYSCONFDIR "/usr/local/etc"
#endif

int print_usage(bool to_stderr) {
  return fprintf(to_stderr ? stderr : stdout, _("Usage: %s [OPTION]... [URL]...\n"),
                 exec_name);
}

void print_usage_and_try() {
  print_usage(true);
  fputs("\n", stderr);
  fprintf(stderr, _("Try `%s --help' for more options.\n"), exec_name);
}

namespace {
// Each piece is one translatable unit: a heading, an option with its
// description (continuation lines indented to the description column), or
// the blank line that closes a section.
const char *const help_pieces[] = {
    N_("\n"),
    N_("Mandatory arguments to long options are mandatory for short options too.\n"),
    N_("\n"),
    N_("Startup:\n"),
    N_("  -V,  --version                   display the version of Tarva and exit.\n"),
    N_("  -h,  --help                      print this help.\n"),
    N_("  -b,  --background                go to background after startup.\n"),
    N_("  -e,  --execute=COMMAND           execute a `.tarvarc'-style command.\n"),
    N_("\n"),
    N_("Logging and input file:\n"),
    N_("  -o,  --output-file=FILE          log messages to FILE.\n"),
    N_("  -a,  --append-output=FILE        append messages to FILE.\n"),
    N_("  -d,  --debug                     print debug output.\n"),
    N_("  -q,  --quiet                     quiet (no output).\n"),
    N_("  -v,  --verbose                   print what is being done (the default).\n"),
    N_("  -nv, --no-verbose                print less, but not nothing.\n"),
    N_("       --report-speed=TYPE         report rates in TYPE units; TYPE may be\n"
       "                                   bits.\n"),
    N_("  -i,  --input-file=FILE           fetch the URLs listed in FILE (a local file\n"
       "                                   or a URL).\n"),
    N_("  -F,  --force-html                treat input file as HTML.\n"),
    N_("  -B,  --base=URL                  base URL for relative links of an HTML input\n"
       "                                   file (-i -F).\n"),
    N_("       --config=FILE               specify config file to use.\n"),
    N_("       --no-config                 do not read any config file.\n"),
    N_("\n"),
    N_("Download:\n"),
    N_("  -t,  --tries=NUMBER              try each URL up to NUMBER times (0 means no\n"
       "                                   limit).\n"),
    N_("       --retry-connrefused         retry even if connection is refused.\n"),
    N_("  -O,  --output-document=FILE      write documents to FILE.\n"),
    N_("  -nc, --no-clobber                do not fetch a file again when the local\n"
       "                                   copy already exists.\n"),
    N_("  -c,  --continue                  continue a partially downloaded file.\n"),
    N_("       --start-pos=OFFSET          start downloading from zero-based position\n"
       "                                   OFFSET.\n"),
    N_("       --progress=TYPE             select progress gauge type.\n"),
    N_("       --show-progress             display the progress bar in any verbosity\n"
       "                                   mode.\n"),
    N_("  -N,  --timestamping              fetch only files newer than the local copy.\n"),
    N_("       --no-use-server-timestamps  leave the local file's time as it is instead\n"
       "                                   of copying the server's.\n"),
    N_("  -S,  --server-response           print server response.\n"),
    N_("       --spider                    don't download anything.\n"),
    N_("  -T,  --timeout=SECONDS           set all timeout values to SECONDS.\n"),
    N_("       --dns-timeout=SECS          set the DNS lookup timeout to SECS.\n"),
    N_("       --connect-timeout=SECS      set the connect timeout to SECS.\n"),
    N_("       --read-timeout=SECS         set the read timeout to SECS.\n"),
    N_("  -w,  --wait=SECONDS              wait SECONDS between retrievals.\n"),
    N_("       --waitretry=SECONDS         wait at most SECONDS between retries of one\n"
       "                                   URL.\n"),
    N_("       --random-wait               vary the wait between 0.5 and 1.5 times\n"
       "                                   WAIT.\n"),
    N_("       --no-proxy                  explicitly turn off proxy.\n"),
    N_("  -Q,  --quota=NUMBER              set retrieval quota to NUMBER.\n"),
    N_("       --bind-address=ADDRESS      bind to ADDRESS (hostname or IP) on local\n"
       "                                   host.\n"),
    N_("       --limit-rate=RATE           limit download rate to RATE.\n"),
    N_("       --no-dns-cache              disable caching DNS lookups.\n"),
    N_("       --restrict-file-names=OS    keep local file names to the characters OS\n"
       "                                   allows.\n"),
    N_("       --ignore-case               ignore case when matching files/directories.\n"),
    N_("  -4,  --inet4-only                connect only to IPv4 addresses.\n"),
    N_("  -6,  --inet6-only                connect only to IPv6 addresses.\n"),
    N_("       --prefer-family=FAMILY      try addresses of FAMILY first: IPv6, IPv4 or\n"
       "                                   none.\n"),
    N_("       --user=USER                 set both ftp and http user to USER.\n"),
    N_("       --password=PASS             set both ftp and http password to PASS.\n"),
    N_("       --ask-password              prompt for passwords.\n"),
    N_("       --no-iri                    turn off IRI support.\n"),
    N_("       --local-encoding=ENC        use ENC as the local encoding for IRIs.\n"),
    N_("       --remote-encoding=ENC       use ENC as the default remote encoding.\n"),
    N_("       --unlink                    remove an existing file before writing it\n"
       "                                   anew.\n"),
    N_("\n"),
    N_("Directories:\n"),
    N_("  -nd, --no-directories            don't create directories.\n"),
    N_("  -x,  --force-directories         force creation of directories.\n"),
    N_("  -nH, --no-host-directories       don't create host directories.\n"),
    N_("       --protocol-directories      use protocol name in directories.\n"),
    N_("  -P,  --directory-prefix=PREFIX   save files to PREFIX/...\n"),
    N_("       --cut-dirs=NUMBER           ignore NUMBER remote directory components.\n"),
    N_("\n"),
    N_("HTTP options:\n"),
    N_("       --http-user=USER            set http user to USER.\n"),
    N_("       --http-password=PASS        set http password to PASS.\n"),
    N_("       --no-cache                  ask servers and proxies for fresh data.\n"),
    N_("       --default-page=NAME         local name for URLs ending in a directory\n"
       "                                   (index.html unless set).\n"),
    N_("  -E,  --adjust-extension          save HTML/CSS documents with proper\n"
       "                                   extensions.\n"),
    N_("       --ignore-length             ignore 'Content-Length' header field.\n"),
    N_("       --header=STRING             add STRING to the request header.\n"),
    N_("       --max-redirect              maximum redirections allowed per page.\n"),
    N_("       --proxy-user=USER           set USER as proxy username.\n"),
    N_("       --proxy-password=PASS       set PASS as proxy password.\n"),
    N_("       --referer=URL               include 'Referer: URL' header in HTTP\n"
       "                                   request.\n"),
    N_("       --save-headers              save the HTTP headers to file.\n"),
    N_("  -U,  --user-agent=AGENT          identify as AGENT instead of Tarva/VERSION.\n"),
    N_("       --no-http-keep-alive        disable HTTP keep-alive (persistent\n"
       "                                   connections).\n"),
    N_("       --no-cookies                don't use cookies.\n"),
    N_("       --load-cookies=FILE         load cookies from FILE before session.\n"),
    N_("       --save-cookies=FILE         save cookies to FILE after session.\n"),
    N_("       --keep-session-cookies      also save cookies that end with the session.\n"),
    N_("       --post-data=STRING          use the POST method; send STRING as the\n"
       "                                   data.\n"),
    N_("       --post-file=FILE            use the POST method; send contents of FILE.\n"),
    N_("       --method=HTTPMethod         use method \"HTTPMethod\" in the request.\n"),
    N_("       --body-data=STRING          send STRING as data. --method MUST be set.\n"),
    N_("       --body-file=FILE            send contents of FILE. --method MUST be set.\n"),
    N_("       --content-disposition       name local files after the\n"
       "                                   Content-Disposition header field.\n"),
    N_("       --content-on-error          output the received content on server\n"
       "                                   errors.\n"),
    N_("       --auth-no-challenge         send Basic credentials without waiting for\n"
       "                                   the server to ask.\n"),
    N_("\n"),
    N_("HTTPS (SSL/TLS) options:\n"),
    N_("       --secure-protocol=PR        TLS protocol: auto, SSLv2, SSLv3, TLSv1,\n"
       "                                   TLSv1_1, TLSv1_2 or PFS.\n"),
    N_("       --https-only                only follow secure HTTPS links.\n"),
    N_("       --no-check-certificate      don't validate the server's certificate.\n"),
    N_("       --certificate=FILE          client certificate file.\n"),
    N_("       --certificate-type=TYPE     client certificate type, PEM or DER.\n"),
    N_("       --private-key=FILE          private key file.\n"),
    N_("       --private-key-type=TYPE     private key type, PEM or DER.\n"),
    N_("       --ca-certificate=FILE       file with the bundle of CAs.\n"),
    N_("       --ca-directory=DIR          directory of hashed CA certificates.\n"),
    N_("       --random-file=FILE          file of random data to seed the TLS library.\n"),
    N_("       --egd-file=FILE             EGD socket to take random data from.\n"),
    N_("\n"),
    N_("FTP options:\n"),
    N_("       --ftp-user=USER             set ftp user to USER.\n"),
    N_("       --ftp-password=PASS         set ftp password to PASS.\n"),
    N_("       --no-remove-listing         don't remove `.listing' files.\n"),
    N_("       --no-glob                   turn off FTP file name globbing.\n"),
    N_("       --no-passive-ftp            disable the \"passive\" transfer mode.\n"),
    N_("       --preserve-permissions      preserve remote file permissions.\n"),
    N_("       --retr-symlinks             when recursing, fetch what symbolic links\n"
       "                                   point to.\n"),
    N_("\n"),
    N_("WARC options:\n"),
    N_("       --warc-file=FILENAME        save request/response data to a .warc.gz\n"
       "                                   file.\n"),
    N_("       --warc-header=STRING        insert STRING into the warcinfo record.\n"),
    N_("       --warc-max-size=NUMBER      set maximum size of WARC files to NUMBER.\n"),
    N_("       --warc-cdx                  write CDX index files.\n"),
    N_("       --warc-dedup=FILENAME       do not store records listed in this CDX\n"
       "                                   file.\n"),
    N_("       --no-warc-compression       do not compress WARC files with GZIP.\n"),
    N_("       --no-warc-digests           do not calculate SHA1 digests.\n"),
    N_("       --no-warc-keep-log          do not store the log file in a WARC record.\n"),
    N_("       --warc-keep-credentials     keep Authorization, Proxy-Authorization\n"
       "                                   and --header cookies in WARC records.\n"),
    N_("       --warc-tempdir=DIRECTORY    directory for the WARC writer's temporary\n"
       "                                   files.\n"),
    N_("\n"),
    N_("Recursive download:\n"),
    N_("  -r,  --recursive                 specify recursive download.\n"),
    N_("  -l,  --level=NUMBER              maximum recursion depth (inf or 0 for\n"
       "                                   infinite).\n"),
    N_("       --delete-after              delete files locally after downloading them.\n"),
    N_("  -k,  --convert-links             rewrite links in saved HTML and CSS to point\n"
       "                                   to the local copies.\n"),
    N_("       --backups=N                 keep up to N numbered backups of files\n"
       "                                   overwritten.\n"),
    N_("  -K,  --backup-converted          keep X.orig before converting the links of\n"
       "                                   X.\n"),
    N_("  -m,  --mirror                    the same as -N -r -l inf\n"
       "                                   --no-remove-listing.\n"),
    N_("  -p,  --page-requisites           fetch everything needed to show the pages\n"
       "                                   (images, styles...).\n"),
    N_("       --crawl-state=FILE          keep the crawl's state in FILE; the same\n"
       "                                   command continues an interrupted crawl.\n"),
    N_("       --crawl-state-reset         start the crawl in FILE afresh.\n"),
    N_("       --strict-comments           turn on strict (SGML) handling of HTML\n"
       "                                   comments.\n"),
    N_("\n"),
    N_("Recursive accept/reject:\n"),
    N_("  -A,  --accept=LIST               comma-separated list of accepted extensions.\n"),
    N_("  -R,  --reject=LIST               comma-separated list of rejected extensions.\n"),
    N_("       --accept-regex=REGEX        regex matching accepted URLs.\n"),
    N_("       --reject-regex=REGEX        regex matching rejected URLs.\n"),
    N_("       --regex-type=TYPE           regex type (posix|pcre).\n"),
    N_("  -D,  --domains=LIST              comma-separated list of accepted domains.\n"),
    N_("       --exclude-domains=LIST      comma-separated list of rejected domains.\n"),
    N_("       --follow-ftp                follow FTP links from HTML documents.\n"),
    N_("       --follow-tags=LIST          comma-separated list of followed HTML tags.\n"),
    N_("       --ignore-tags=LIST          comma-separated list of ignored HTML tags.\n"),
    N_("  -H,  --span-hosts                follow links to other hosts when recursive.\n"),
    N_("  -L,  --relative                  follow relative links only.\n"),
    N_("  -I,  --include-directories=LIST  list of allowed directories.\n"),
    N_("       --trust-server-names        name files after the last redirection\n"
       "                                   target.\n"),
    N_("  -X,  --exclude-directories=LIST  list of excluded directories.\n"),
    N_("  -np, --no-parent                 never go up to the parent directory.\n"),
    N_("\n"),
    N_("Report problems with tarva to its maintainers.\n"),
};

// Any failed write to standard output ends the report with status 3; the
// final flush catches failures the stream buffer delayed.
[[noreturn]] void finish_report() {
  if (fflush(stdout) != 0 || ferror(stdout)) exit(3);
  exit(0);
}

void check_write(int r) {
  if (r < 0) exit(3);
}
}

void print_help() {
  check_write(printf(_("Olmo Tarva %s, a non-interactive network retriever.\n"),
                     version_string));
  check_write(print_usage(false));
  for (const char *piece : help_pieces)
    check_write(fputs(_(piece), stdout));
  finish_report();
}

int format_and_print_line(const char *prefix, const char *text, int line_length) {
  assert(prefix != nullptr);
  assert(text != nullptr);
  assert(line_length > 4);
  if (printf("%s", prefix) < 0) return -1;
  std::string copy(text);
  int remaining = 0;
  size_t pos = 0;
  while (pos < copy.size()) {
    size_t end = copy.find(' ', pos);
    if (end == std::string::npos) end = copy.size();
    std::string word = copy.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue; // runs of spaces separate, they are no words
    int len = static_cast<int>(word.size());
    if (remaining <= len) {
      if (printf("\n    ") < 0) return -1;
      remaining = line_length - 4;
    }
    if (printf("%s ", word.c_str()) < 0) return -1;
    remaining -= len + 1;
  }
  if (printf("\n") < 0) return -1;
  return 0;
}

void print_version() {
  check_write(printf(_("Olmo Tarva %s built on %s.\n\n"), version_string, os_type));

  for (int i = 0; i < compiled_features_count;) {
    int budget = 72;
    while (budget > 0 && i < compiled_features_count) {
      check_write(printf("%s ", compiled_features[i]));
      budget -= static_cast<int>(strlen(compiled_features[i])) + 2;
      ++i;
    }
    check_write(printf("\n"));
  }
  check_write(printf("\n"));

  // The startup files this run would read: the TARVARC file (whose absence
  // ends the program), the user file when present, and the system file.
  check_write(printf("%s\n", _("Tarvarc: ")));
  std::optional<std::string> env_file = tarvarc_env_file_name();
  if (env_file)
    check_write(printf(_("    %s (env)\n"), env_file->c_str()));
  std::optional<std::string> user_file = tarvarc_user_file_name();
  if (user_file)
    check_write(printf(_("    %s (user)\n"), user_file->c_str()));
  check_write(printf(_("    %s (system)\n"), SYSCONFDIR "/tarvarc"));

  check_write(format_and_print_line(_("Locale: "), LOCALEDIR, 72));
  if (compilation_string)
    check_write(format_and_print_line(_("Compile: "), compilation_string, 72));
  if (link_string)
    check_write(format_and_print_line(_("Link: "), link_string, 72));
  check_write(printf("\n"));

  check_write(fputs(_("This is free software: you may change and share it.\n"
                      "There is NO WARRANTY, to the extent permitted by law.\n"),
                    stdout));
  finish_report();
}
