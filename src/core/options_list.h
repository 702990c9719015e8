// Every setting of a run, declared once.  This list is read four times, each
// time with its own meaning given to the entry macros below: as the fields
// of the options record (core/options.h), as the configuration commands
// that -e, startup files and options go through (driver/init.cpp), as the
// command-line option rows (driver/options_table.cpp) and as the --help text
// (driver/help.cpp).  Every reader defines all eight macros; the list
// undefines them at its end.
//
// The list runs in --help order, section by section.  The fields of the
// record follow the same order; the commands and the option rows are sorted
// by name at compile time, so their order here does not matter.
//
// TARVA_OPTION(type, field, default, parser, shown, long_name, letter, form, help)
//     The common case: a field, the command of the same name that sets it
//     with `parser` (one of the value parsers of driver/init.cpp), the
//     option --long_name (letter 0 for none) of form `value` (takes an
//     argument) or `boolean` (optional argument plus a "no-" form) that
//     runs the command, and its help piece.
// TARVA_COMMAND(type, field, default, parser, shown)
//     A field with its command but no option.
// TARVA_FIELD(type, field, default)
//     A field no command sets directly.
// TARVA_ALIAS(name, field)
//     Another command name for the command of `field`.
// TARVA_RECORD_COMMAND(name, parser)
//     A command whose parser sets several fields of the record.
// TARVA_ROW(long_name, letter, form, command, help)
//     Another option row that runs an existing command.
// TARVA_SPECIAL(long_name, letter, form, function, argument, help)
//     An option row with a behaviour of its own (option_kind in
//     driver/options_table.h); `function` for funcall rows, else nullptr.
// TARVA_HELP(text)
//     A help piece of no option: headings and the blank lines between
//     sections.
//
// `shown` says how the debug log shows a value and whether startup files
// expand "~/" in it: plain, file, directory (both expanded), secret (never
// shown), proxy (URL password hidden), header (credential headers hidden).
// A help piece of nullptr keeps the option out of --help.  Each help piece is
// one translatable unit, continuation lines indented to the description
// column.
//
// Adding a setting is one entry in its section, for example
//   TARVA_OPTION(bool, warccdx, false, cmd_boolean, plain,
//                "warc-cdx", 0, boolean,
//                N_("       --warc-cdx                  write CDX index files.\n"))
// which gives opt.warccdx, the command warccdx, --warc-cdx, --no-warc-cdx
// and the help line.
//
// No include guard: the list is meant to be read more than once.

#if !defined(TARVA_OPTION) || !defined(TARVA_COMMAND) || !defined(TARVA_FIELD) ||        \
    !defined(TARVA_ALIAS) || !defined(TARVA_RECORD_COMMAND) || !defined(TARVA_ROW) ||     \
    !defined(TARVA_SPECIAL) || !defined(TARVA_HELP)
#error "a reader of the settings list defines every TARVA_ entry macro"
#endif

TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Mandatory arguments to long options are mandatory for short options too.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Startup:\n"))
TARVA_SPECIAL("version", 'V', funcall, print_version, none,
              N_("  -V,  --version                   display the version of Tarva and exit.\n"))
TARVA_SPECIAL("help", 'h', funcall, print_help, none,
              N_("  -h,  --help                      print this help.\n"))
// go to the background after start-up
TARVA_OPTION(bool, background, false, cmd_boolean, plain,
             "background", 'b', boolean,
             N_("  -b,  --background                go to background after startup.\n"))
TARVA_SPECIAL("execute", 'e', execute, nullptr, required,
              N_("  -e,  --execute=COMMAND           execute a `.tarvarc'-style command.\n"))
TARVA_SPECIAL("no", 'n', no, nullptr, required, nullptr)
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Logging and input file:\n"))
// log file name
TARVA_OPTION(optional_string, logfile, {}, cmd_file, file,
             "output-file", 'o', value,
             N_("  -o,  --output-file=FILE          log messages to FILE.\n"))
TARVA_SPECIAL("append-output", 'a', append_output, nullptr, required,
              N_("  -a,  --append-output=FILE        append messages to FILE.\n"))
// debug output
TARVA_OPTION(bool, debug, false, cmd_boolean, plain,
             "debug", 'd', boolean,
             N_("  -d,  --debug                     print debug output.\n"))
// no output
TARVA_OPTION(bool, quiet, false, cmd_boolean, plain,
             "quiet", 'q', boolean,
             N_("  -q,  --quiet                     quiet (no output).\n"))
// -1 until set; 1 verbose, 0 not; the driver resolves -1
TARVA_OPTION(int, verbose, -1, cmd_spec_verbose, plain,
             "verbose", 'v', boolean,
             N_("  -v,  --verbose                   print what is being done (the default).\n"))
// The same long name once more, without the letter; getopt takes the two
// rows as one option.
TARVA_ROW("verbose", 0, boolean, "verbose",
          N_("  -nv, --no-verbose                print less, but not nothing.\n"))
// report rates in bits per second
TARVA_OPTION(bool, reportspeed, false, cmd_spec_report_speed, plain,
             "report-speed", 0, boolean,
             N_("       --report-speed=TYPE         report rates in TYPE units; TYPE may be\n"
                "                                   bits.\n"))
// file of URLs to retrieve
TARVA_OPTION(optional_string, input, {}, cmd_file, file,
             "input-file", 'i', value,
             N_("  -i,  --input-file=FILE           fetch the URLs listed in FILE (a local file\n"
                "                                   or a URL).\n"))
// treat the input file as HTML
TARVA_OPTION(bool, forcehtml, false, cmd_boolean, plain,
             "force-html", 'F', boolean,
             N_("  -F,  --force-html                treat input file as HTML.\n"))
// base URL for relative links of the input file
TARVA_OPTION(optional_string, base, {}, cmd_string, plain,
             "base", 'B', value,
             N_("  -B,  --base=URL                  base URL for relative links of an HTML input\n"
                "                                   file (-i -F).\n"))
// the startup file chosen with --config
TARVA_OPTION(optional_string, chooseconfig, {}, cmd_file, file,
             "config", 0, value,
             N_("       --config=FILE               specify config file to use.\n"))
// read no startup file
TARVA_OPTION(bool, noconfig, false, cmd_boolean, plain,
             "no-config", 0, boolean,
             N_("       --no-config                 do not read any config file.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Download:\n"))
// attempts per URL; 0 unlimited
TARVA_OPTION(int, tries, 20, cmd_number_inf, plain,
             "tries", 't', value,
             N_("  -t,  --tries=NUMBER              try each URL up to NUMBER times (0 means no\n"
                "                                   limit).\n"))
TARVA_ALIAS("numtries", tries)
// retry even when the connection is refused
TARVA_OPTION(bool, retryconnrefused, false, cmd_boolean, plain,
             "retry-connrefused", 0, boolean,
             N_("       --retry-connrefused         retry even if connection is refused.\n"))
// HTTP statuses retried like network errors
TARVA_OPTION(status_list, retryonhttperror, {}, cmd_spec_retry_on_http_error, plain,
             "retry-on-http-error", 0, value,
             N_("       --retry-on-http-error=LIST  comma-separated list of HTTP statuses to\n"
                "                                   retry.\n"))
// single file that receives every document ("-" for standard output)
TARVA_OPTION(optional_string, outputdocument, {}, cmd_file, file,
             "output-document", 'O', value,
             N_("  -O,  --output-document=FILE      write documents to FILE.\n"))
// skip downloads that would overwrite existing files
TARVA_OPTION(bool, noclobber, false, cmd_boolean, plain,
             "no-clobber", 0, boolean,
             N_("  -nc, --no-clobber                do not fetch a file again when the local\n"
                "                                   copy already exists.\n"))
TARVA_SPECIAL("clobber", 0, clobber, nullptr, optional, nullptr)
// resume partially downloaded files
TARVA_COMMAND(bool, alwaysrest, false, cmd_boolean, plain)
TARVA_ALIAS("continue", alwaysrest)
TARVA_ROW("continue", 'c', boolean, "continue",
          N_("  -c,  --continue                  continue a partially downloaded file.\n"))
// start every download at this byte position; -1 none
TARVA_OPTION(wgint, startpos, -1, cmd_bytes, plain,
             "start-pos", 0, value,
             N_("       --start-pos=OFFSET          start downloading from zero-based position\n"
                "                                   OFFSET.\n"))
// progress gauge type with parameters
TARVA_OPTION(optional_string, progress, {}, cmd_spec_progress, plain,
             "progress", 0, value,
             N_("       --progress=TYPE             select progress gauge type.\n"))
// dot-gauge style name
TARVA_OPTION(optional_string, dotstyle, {}, cmd_string, plain,
             "dot-style", 0, value, nullptr)
// bytes per dot
TARVA_COMMAND(wgint, dotbytes, 1024, cmd_bytes, plain)
// dots per line
TARVA_COMMAND(int, dotsinline, 50, cmd_number, plain)
// dots per cluster
TARVA_COMMAND(int, dotspacing, 10, cmd_number, plain)
// show the gauge whatever the verbosity
TARVA_OPTION(bool, showprogress, false, cmd_boolean, plain,
             "show-progress", 0, boolean,
             N_("       --show-progress             display the progress bar in any verbosity\n"
                "                                   mode.\n"))
// the bar gauge does not scroll the file name
TARVA_FIELD(bool, noscroll, false)
// download only when newer than the local file
TARVA_OPTION(bool, timestamping, false, cmd_boolean, plain,
             "timestamping", 'N', boolean,
             N_("  -N,  --timestamping              fetch only files newer than the local copy.\n"))
// set the local file time from the server
TARVA_OPTION(bool, useservertimestamps, true, cmd_boolean, plain,
             "use-server-timestamps", 0, boolean,
             N_("       --no-use-server-timestamps  leave the local file's time as it is instead\n"
                "                                   of copying the server's.\n"))
// print server responses
TARVA_OPTION(bool, serverresponse, false, cmd_boolean, plain,
             "server-response", 'S', boolean,
             N_("  -S,  --server-response           print server response.\n"))
// check links without saving anything
TARVA_OPTION(bool, spider, false, cmd_boolean, plain,
             "spider", 0, boolean,
             N_("       --spider                    don't download anything.\n"))
// the DNS, connect and read time limits at once
TARVA_RECORD_COMMAND("timeout", cmd_spec_timeout)
TARVA_ROW("timeout", 'T', value, "timeout",
          N_("  -T,  --timeout=SECONDS           set all timeout values to SECONDS.\n"))
// host lookup time limit; 0 none
TARVA_OPTION(double, dnstimeout, 0, cmd_time, plain,
             "dns-timeout", 0, value,
             N_("       --dns-timeout=SECS          set the DNS lookup timeout to SECS.\n"))
// connect time limit; 0 none
TARVA_OPTION(double, connecttimeout, 0, cmd_time, plain,
             "connect-timeout", 0, value,
             N_("       --connect-timeout=SECS      set the connect timeout to SECS.\n"))
// idle time allowed while reading
TARVA_OPTION(double, readtimeout, 900, cmd_time, plain,
             "read-timeout", 0, value,
             N_("       --read-timeout=SECS         set the read timeout to SECS.\n"))
// pause between retrievals
TARVA_OPTION(double, wait, 0, cmd_time, plain,
             "wait", 'w', value,
             N_("  -w,  --wait=SECONDS              wait SECONDS between retrievals.\n"))
// longest pause between retries of one URL
TARVA_OPTION(double, waitretry, 10, cmd_time, plain,
             "waitretry", 0, value,
             N_("       --waitretry=SECONDS         wait at most SECONDS between retries of one\n"
                "                                   URL.\n"))
// vary the wait between 0.5 and 1.5 times `wait`
TARVA_OPTION(bool, randomwait, false, cmd_boolean, plain,
             "random-wait", 0, boolean,
             N_("       --random-wait               vary the wait between 0.5 and 1.5 times\n"
                "                                   WAIT.\n"))
// use proxies
TARVA_OPTION(bool, useproxy, true, cmd_boolean, plain,
             "proxy", 0, boolean,
             N_("       --no-proxy                  explicitly turn off proxy.\n"))
TARVA_ROW("proxy__compat", 'Y', value, "useproxy", nullptr)
// proxy for http URLs
TARVA_COMMAND(optional_string, httpproxy, {}, cmd_string, proxy)
// proxy for https URLs
TARVA_COMMAND(optional_string, httpsproxy, {}, cmd_string, proxy)
// proxy for ftp URLs
TARVA_COMMAND(optional_string, ftpproxy, {}, cmd_string, proxy)
// domains reached without proxy
TARVA_COMMAND(string_list, noproxy, {}, cmd_vector, plain)
// download quota in bytes; 0 none
TARVA_OPTION(wgint, quota, 0, cmd_bytes_sum, plain,
             "quota", 'Q', value,
             N_("  -Q,  --quota=NUMBER              set retrieval quota to NUMBER.\n"))
// local address to bind to
TARVA_OPTION(optional_string, bindaddress, {}, cmd_string, plain,
             "bind-address", 0, value,
             N_("       --bind-address=ADDRESS      bind to ADDRESS (hostname or IP) on local\n"
                "                                   host.\n"))
// bandwidth limit in bytes per second; 0 none
TARVA_OPTION(wgint, limitrate, 0, cmd_bytes, plain,
             "limit-rate", 0, value,
             N_("       --limit-rate=RATE           limit download rate to RATE (each transfer's\n"
                "                                   own rate when several run at once).\n"))
// transfers at once
TARVA_OPTION(int, parallel, 1, cmd_positive, plain,
             "parallel", 0, value,
             N_("       --parallel=NUMBER           run up to NUMBER transfers at once.\n"))
// transfers at once to one host
TARVA_OPTION(int, hostconnections, 4, cmd_positive, plain,
             "host-connections", 0, value,
             N_("       --host-connections=NUMBER   at most NUMBER of them to one host (4).\n"))
// cache host lookups
TARVA_OPTION(bool, dnscache, true, cmd_boolean, plain,
             "dns-cache", 0, boolean,
             N_("       --no-dns-cache              disable caching DNS lookups.\n"))
// list every address of a host
TARVA_COMMAND(bool, showalldnsentries, false, cmd_boolean, plain)
// the four file-name rules below, from one comma-separated value
TARVA_RECORD_COMMAND("restrictfilenames", cmd_spec_restrict_file_names)
TARVA_ROW("restrict-file-names", 0, boolean, "restrictfilenames",
          N_("       --restrict-file-names=OS    keep local file names to the characters OS\n"
             "                                   allows.\n"))
// character rules for local file names
TARVA_FIELD(restrict_os_type, restrict_os, restrict_unix)
// escape control characters in file names
TARVA_FIELD(bool, restrict_ctrl, true)
// escape bytes above 127 in file names
TARVA_FIELD(bool, restrict_nonascii, false)
// case folding of file names
TARVA_FIELD(restrict_case_type, restrict_case, restrict_no_case_restriction)
// ignore case when matching files and directories
TARVA_OPTION(bool, ignorecase, false, cmd_boolean, plain,
             "ignore-case", 0, boolean,
             N_("       --ignore-case               ignore case when matching files/directories.\n"))
// IPv4 only
TARVA_OPTION(bool, inet4only, false, cmd_boolean, plain,
             "inet4-only", '4', boolean,
             N_("  -4,  --inet4-only                connect only to IPv4 addresses.\n"))
// IPv6 only
TARVA_OPTION(bool, inet6only, false, cmd_boolean, plain,
             "inet6-only", '6', boolean,
             N_("  -6,  --inet6-only                connect only to IPv6 addresses.\n"))
// address family tried first
TARVA_OPTION(prefer_family_type, preferfamily, prefer_none, cmd_spec_prefer_family, plain,
             "prefer-family", 0, value,
             N_("       --prefer-family=FAMILY      try addresses of FAMILY first: IPv6, IPv4 or\n"
                "                                   none.\n"))
// user for both FTP and HTTP
TARVA_OPTION(optional_string, user, {}, cmd_string, plain,
             "user", 0, value,
             N_("       --user=USER                 set both ftp and http user to USER.\n"))
// password for both FTP and HTTP
TARVA_OPTION(optional_string, password, {}, cmd_string, secret,
             "password", 0, value,
             N_("       --password=PASS             set both ftp and http password to PASS.\n"))
// prompt for the password
TARVA_OPTION(bool, askpassword, false, cmd_boolean, plain,
             "ask-password", 0, boolean,
             N_("       --ask-password              prompt for passwords.\n"))
// look up credentials in .netrc
TARVA_COMMAND(bool, netrc, true, cmd_boolean, plain)
// IRI support
TARVA_OPTION(bool, iri, true, cmd_boolean, plain,
             "iri", 0, boolean,
             N_("       --no-iri                    turn off IRI support.\n"))
// local encoding
TARVA_OPTION(optional_string, localencoding, {}, cmd_string, plain,
             "local-encoding", 0, value,
             N_("       --local-encoding=ENC        use ENC as the local encoding for IRIs.\n"))
// default remote encoding
TARVA_OPTION(optional_string, remoteencoding, {}, cmd_string, plain,
             "remote-encoding", 0, value,
             N_("       --remote-encoding=ENC       use ENC as the default remote encoding.\n"))
// remove an existing file before writing it
TARVA_OPTION(bool, unlink, false, cmd_boolean, plain,
             "unlink", 0, boolean,
             N_("       --unlink                    remove an existing file before writing it\n"
                "                                   anew.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Directories:\n"))
// create the remote directory structure locally
TARVA_OPTION(bool, dirstruct, false, cmd_spec_dirstruct, plain,
             "directories", 0, boolean,
             N_("  -nd, --no-directories            don't create directories.\n"))
TARVA_ROW("force-directories", 'x', boolean, "dirstruct",
          N_("  -x,  --force-directories         force creation of directories.\n"))
// never create directories (the driver also sets it for spider and deleteafter)
TARVA_FIELD(bool, nodirstruct, false)
// create a directory per host
TARVA_OPTION(bool, addhostdir, true, cmd_boolean, plain,
             "host-directories", 0, boolean,
             N_("  -nH, --no-host-directories       don't create host directories.\n"))
// add a directory named after the scheme
TARVA_OPTION(bool, protocoldirectories, false, cmd_boolean, plain,
             "protocol-directories", 0, boolean,
             N_("       --protocol-directories      use protocol name in directories.\n"))
// directory under which files are saved
TARVA_OPTION(optional_string, dirprefix, {}, cmd_directory, directory,
             "directory-prefix", 'P', value,
             N_("  -P,  --directory-prefix=PREFIX   save files to PREFIX/...\n"))
// number of remote directory components to drop
TARVA_OPTION(int, cutdirs, 0, cmd_number, plain,
             "cut-dirs", 0, value,
             N_("       --cut-dirs=NUMBER           ignore NUMBER remote directory components.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("HTTP options:\n"))
// HTTP user
TARVA_OPTION(optional_string, httpuser, {}, cmd_string, plain,
             "http-user", 0, value,
             N_("       --http-user=USER            set http user to USER.\n"))
// HTTP password
TARVA_OPTION(optional_string, httppassword, {}, cmd_string, secret,
             "http-password", 0, value,
             N_("       --http-password=PASS        set http password to PASS.\n"))
TARVA_ROW("http-passwd", 0, value, "httppassword", nullptr)
TARVA_ALIAS("httppasswd", httppassword)
// allow server-cached data
TARVA_OPTION(bool, cache, true, cmd_boolean, plain,
             "cache", 0, boolean,
             N_("       --no-cache                  ask servers and proxies for fresh data.\n"))
// local name for a URL that ends in a directory
TARVA_OPTION(optional_string, defaultpage, {}, cmd_string, plain,
             "default-page", 0, value,
             N_("       --default-page=NAME         local name for URLs ending in a directory\n"
                "                                   (index.html unless set).\n"))
// give HTML and CSS documents a matching suffix
TARVA_OPTION(bool, adjustextension, false, cmd_boolean, plain,
             "adjust-extension", 'E', boolean,
             N_("  -E,  --adjust-extension          save HTML/CSS documents with proper\n"
                "                                   extensions.\n"))
TARVA_ROW("html-extension", 'E', boolean, "adjustextension", nullptr)
TARVA_ALIAS("htmlextension", adjustextension)
// ignore the Content-Length header field
TARVA_OPTION(bool, ignorelength, false, cmd_boolean, plain,
             "ignore-length", 0, boolean,
             N_("       --ignore-length             ignore 'Content-Length' header field.\n"))
// extra HTTP request header lines
TARVA_OPTION(string_list, header, {}, cmd_spec_header, header,
             "header", 0, value,
             N_("       --header=STRING             add STRING to the request header.\n"))
// redirections allowed per URL
TARVA_OPTION(int, maxredirect, 20, cmd_number, plain,
             "max-redirect", 0, value,
             N_("       --max-redirect              maximum redirections allowed per page.\n"))
// proxy user
TARVA_OPTION(optional_string, proxyuser, {}, cmd_string, plain,
             "proxy-user", 0, value,
             N_("       --proxy-user=USER           set USER as proxy username.\n"))
// proxy password
TARVA_OPTION(optional_string, proxypassword, {}, cmd_string, secret,
             "proxy-password", 0, value,
             N_("       --proxy-password=PASS       set PASS as proxy password.\n"))
TARVA_ROW("proxy-passwd", 0, value, "proxypassword", nullptr)
TARVA_ALIAS("proxypasswd", proxypassword)
// Referer header value
TARVA_OPTION(optional_string, referer, {}, cmd_string, plain,
             "referer", 0, value,
             N_("       --referer=URL               include 'Referer: URL' header in HTTP\n"
                "                                   request.\n"))
// save HTTP headers into the file
TARVA_OPTION(bool, saveheaders, false, cmd_boolean, plain,
             "save-headers", 0, boolean,
             N_("       --save-headers              save the HTTP headers to file.\n"))
// User-Agent text
TARVA_OPTION(optional_string, useragent, {}, cmd_spec_useragent, plain,
             "user-agent", 'U', value,
             N_("  -U,  --user-agent=AGENT          identify as AGENT instead of Tarva/VERSION.\n"))
// use persistent HTTP connections
TARVA_OPTION(bool, httpkeepalive, true, cmd_boolean, plain,
             "http-keep-alive", 0, boolean,
             N_("       --no-http-keep-alive        disable HTTP keep-alive (persistent\n"
                "                                   connections).\n"))
// use cookies
TARVA_OPTION(bool, cookies, true, cmd_boolean, plain,
             "cookies", 0, boolean,
             N_("       --no-cookies                don't use cookies.\n"))
// cookie file to load
TARVA_OPTION(optional_string, loadcookies, {}, cmd_file, file,
             "load-cookies", 0, value,
             N_("       --load-cookies=FILE         load cookies from FILE before session.\n"))
// cookie file to save
TARVA_OPTION(optional_string, savecookies, {}, cmd_file, file,
             "save-cookies", 0, value,
             N_("       --save-cookies=FILE         save cookies to FILE after session.\n"))
// also save session cookies
TARVA_OPTION(bool, keepsessioncookies, false, cmd_boolean, plain,
             "keep-session-cookies", 0, boolean,
             N_("       --keep-session-cookies      also save cookies that end with the session.\n"))
// POST body text
TARVA_OPTION(optional_string, postdata, {}, cmd_string, plain,
             "post-data", 0, value,
             N_("       --post-data=STRING          use the POST method; send STRING as the\n"
                "                                   data.\n"))
// file holding the POST body
TARVA_OPTION(optional_string, postfile, {}, cmd_file, file,
             "post-file", 0, value,
             N_("       --post-file=FILE            use the POST method; send contents of FILE.\n"))
// request method, stored in upper case
TARVA_OPTION(optional_string, method, {}, cmd_string_uppercase, plain,
             "method", 0, value,
             N_("       --method=HTTPMethod         use method \"HTTPMethod\" in the request.\n"))
// request body text
TARVA_OPTION(optional_string, bodydata, {}, cmd_string, plain,
             "body-data", 0, value,
             N_("       --body-data=STRING          send STRING as data. --method MUST be set.\n"))
// file holding the request body
TARVA_OPTION(optional_string, bodyfile, {}, cmd_string, plain,
             "body-file", 0, value,
             N_("       --body-file=FILE            send contents of FILE. --method MUST be set.\n"))
// honour Content-Disposition when naming files
TARVA_OPTION(bool, contentdisposition, false, cmd_boolean, plain,
             "content-disposition", 0, boolean,
             N_("       --content-disposition       name local files after the\n"
                "                                   Content-Disposition header field.\n"))
// save the body of error responses
TARVA_OPTION(bool, contentonerror, false, cmd_boolean, plain,
             "content-on-error", 0, boolean,
             N_("       --content-on-error          output the received content on server\n"
                "                                   errors.\n"))
// send Basic credentials without waiting for a challenge
TARVA_OPTION(bool, authnochallenge, false, cmd_boolean, plain,
             "auth-no-challenge", 0, boolean,
             N_("       --auth-no-challenge         send Basic credentials without waiting for\n"
                "                                   the server to ask.\n"))
// content codings asked for and undone
TARVA_OPTION(compression_type, compression, compression_none, cmd_spec_compression, plain,
             "compression", 0, value,
             N_("       --compression=TYPE          ask for compressed bodies and decode them:\n"
                "                                   auto, gzip or none (the default).\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("HTTPS (SSL/TLS) options:\n"))
// TLS protocol choice
TARVA_OPTION(secure_protocol, secureprotocol, secure_protocol_auto, cmd_spec_secure_protocol, plain,
             "secure-protocol", 0, value,
             N_("       --secure-protocol=PR        TLS protocol: auto, SSLv2, SSLv3, TLSv1,\n"
                "                                   TLSv1_1, TLSv1_2, TLSv1_3 or PFS.\n"))
// follow only HTTPS links
TARVA_OPTION(bool, httpsonly, false, cmd_boolean, plain,
             "https-only", 0, boolean,
             N_("       --https-only                only follow secure HTTPS links.\n"))
// obey and record Strict-Transport-Security
TARVA_OPTION(bool, hsts, true, cmd_boolean, plain,
             "hsts", 0, boolean,
             N_("       --no-hsts                   disable HSTS (Strict-Transport-Security).\n"))
// the HSTS store; unset: ~/.tarva-hsts
TARVA_OPTION(optional_string, hstsfile, {}, cmd_file, file,
             "hsts-file", 0, value,
             N_("       --hsts-file=FILE            the HSTS store (default ~/.tarva-hsts).\n"))
// verify server certificates
TARVA_OPTION(bool, checkcertificate, true, cmd_boolean, plain,
             "check-certificate", 0, boolean,
             N_("       --no-check-certificate      don't validate the server's certificate.\n"))
// client certificate file
TARVA_OPTION(optional_string, certificate, {}, cmd_file, file,
             "certificate", 0, value,
             N_("       --certificate=FILE          client certificate file.\n"))
// client certificate encoding
TARVA_OPTION(keyfile_type, certificatetype, keyfile_pem, cmd_cert_type, plain,
             "certificate-type", 0, value,
             N_("       --certificate-type=TYPE     client certificate type, PEM or DER.\n"))
// private key file
TARVA_OPTION(optional_string, privatekey, {}, cmd_file, file,
             "private-key", 0, value,
             N_("       --private-key=FILE          private key file.\n"))
// private key encoding
TARVA_OPTION(keyfile_type, privatekeytype, keyfile_pem, cmd_cert_type, plain,
             "private-key-type", 0, value,
             N_("       --private-key-type=TYPE     private key type, PEM or DER.\n"))
// CA bundle file
TARVA_OPTION(optional_string, cacertificate, {}, cmd_file, file,
             "ca-certificate", 0, value,
             N_("       --ca-certificate=FILE       file with the bundle of CAs.\n"))
// directory of CA certificates
TARVA_OPTION(optional_string, cadirectory, {}, cmd_directory, directory,
             "ca-directory", 0, value,
             N_("       --ca-directory=DIR          directory of hashed CA certificates.\n"))
// file of random data for seeding
TARVA_OPTION(optional_string, randomfile, {}, cmd_file, file,
             "random-file", 0, value,
             N_("       --random-file=FILE          file of random data to seed the TLS library.\n"))
// EGD socket name
TARVA_OPTION(optional_string, egdfile, {}, cmd_file, file,
             "egd-file", 0, value,
             N_("       --egd-file=FILE             EGD socket to take random data from.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("FTP options:\n"))
// FTP user
TARVA_OPTION(optional_string, ftpuser, {}, cmd_string, plain,
             "ftp-user", 0, value,
             N_("       --ftp-user=USER             set ftp user to USER.\n"))
TARVA_ALIAS("login", ftpuser)
// FTP password
TARVA_OPTION(optional_string, ftppassword, {}, cmd_string, secret,
             "ftp-password", 0, value,
             N_("       --ftp-password=PASS         set ftp password to PASS.\n"))
TARVA_ALIAS("ftppasswd", ftppassword)
TARVA_ALIAS("passwd", ftppassword)
// remove FTP listing files
TARVA_OPTION(bool, removelisting, true, cmd_boolean, plain,
             "remove-listing", 0, boolean,
             N_("       --no-remove-listing         don't remove `.listing' files.\n"))
TARVA_SPECIAL("dont-remove-listing", 0, dont_remove_listing, nullptr, none, nullptr)
// turn FTP listings into HTML index pages
TARVA_OPTION(bool, htmlify, true, cmd_spec_htmlify, plain,
             "htmlify", 0, boolean, nullptr)
// expand FTP file-name wildcards
TARVA_OPTION(bool, glob, true, cmd_boolean, plain,
             "glob", 0, boolean,
             N_("       --no-glob                   turn off FTP file name globbing.\n"))
// use passive FTP
TARVA_OPTION(bool, passiveftp, true, cmd_boolean, plain,
             "passive-ftp", 0, boolean,
             N_("       --no-passive-ftp            disable the \"passive\" transfer mode.\n"))
// keep remote file permissions
TARVA_OPTION(bool, preservepermissions, false, cmd_boolean, plain,
             "preserve-permissions", 0, boolean,
             N_("       --preserve-permissions      preserve remote file permissions.\n"))
// when recursing over FTP, retrieve what symbolic links point to
TARVA_OPTION(bool, retrsymlinks, true, cmd_boolean, plain,
             "retr-symlinks", 0, boolean,
             N_("       --retr-symlinks             when recursing, fetch what symbolic links\n"
                "                                   point to.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("WARC options:\n"))
// base name of the WARC files
TARVA_OPTION(optional_string, warcfile, {}, cmd_file, file,
             "warc-file", 0, value,
             N_("       --warc-file=FILENAME        save request/response data to a .warc.gz\n"
                "                                   file.\n"))
// extra lines for the warcinfo record
TARVA_OPTION(string_list, warcheader, {}, cmd_spec_warc_header, plain,
             "warc-header", 0, value,
             N_("       --warc-header=STRING        insert STRING into the warcinfo record.\n"))
// maximum size of one WARC file; 0 no limit
TARVA_OPTION(wgint, warcmaxsize, 0, cmd_bytes, plain,
             "warc-max-size", 0, value,
             N_("       --warc-max-size=NUMBER      set maximum size of WARC files to NUMBER.\n"))
// write CDX index files
TARVA_OPTION(bool, warccdx, false, cmd_boolean, plain,
             "warc-cdx", 0, boolean,
             N_("       --warc-cdx                  write CDX index files.\n"))
// CDX file of records not to store again
TARVA_OPTION(optional_string, warccdxdedup, {}, cmd_file, file,
             "warc-dedup", 0, value,
             N_("       --warc-dedup=FILENAME       do not store records listed in this CDX\n"
                "                                   file.\n"))
// compress WARC files with gzip
TARVA_OPTION(bool, warccompression, true, cmd_boolean, plain,
             "warc-compression", 0, boolean,
             N_("       --no-warc-compression       do not compress WARC files with GZIP.\n"))
// compute SHA-1 digests
TARVA_OPTION(bool, warcdigests, true, cmd_boolean, plain,
             "warc-digests", 0, boolean,
             N_("       --no-warc-digests           do not calculate SHA1 digests.\n"))
// store the log in a WARC record
TARVA_OPTION(bool, warckeeplog, true, cmd_boolean, plain,
             "warc-keep-log", 0, boolean,
             N_("       --no-warc-keep-log          do not store the log file in a WARC record.\n"))
// archive credential headers unmasked
TARVA_OPTION(bool, warckeepcredentials, false, cmd_boolean, plain,
             "warc-keep-credentials", 0, boolean,
             N_("       --warc-keep-credentials     keep Authorization, Proxy-Authorization\n"
                "                                   and --header cookies in WARC records.\n"))
// directory for the WARC writer's temporary files
TARVA_OPTION(optional_string, warctempdir, {}, cmd_directory, directory,
             "warc-tempdir", 0, value,
             N_("       --warc-tempdir=DIRECTORY    directory for the WARC writer's temporary\n"
                "                                   files.\n"))
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Recursive download:\n"))
// recursive retrieval
TARVA_OPTION(bool, recursive, false, cmd_spec_recursive, plain,
             "recursive", 'r', boolean,
             N_("  -r,  --recursive                 specify recursive download.\n"))
// maximum recursion depth; 0 means infinite and becomes -1 in the driver
TARVA_OPTION(int, reclevel, 5, cmd_number_inf, plain,
             "level", 'l', value,
             N_("  -l,  --level=NUMBER              maximum recursion depth (inf or 0 for\n"
                "                                   infinite).\n"))
// links kept of one page; 0 (or inf) for no bound.  Each costs memory until
// its page is done, and a hostile page can hold millions.
TARVA_OPTION(int, maxlinksperpage, 10000000, cmd_number_inf, plain,
             "max-links-per-page", 0, value,
             N_("       --max-links-per-page=N      follow at most N links of one page (inf\n"
                "                                   or 0 for no limit).\n"))
// delete files after downloading
TARVA_OPTION(bool, deleteafter, false, cmd_boolean, plain,
             "delete-after", 0, boolean,
             N_("       --delete-after              delete files locally after downloading them.\n"))
// convert links for local viewing
TARVA_OPTION(bool, convertlinks, false, cmd_boolean, plain,
             "convert-links", 'k', boolean,
             N_("  -k,  --convert-links             rewrite links in saved HTML and CSS to point\n"
                "                                   to the local copies.\n"))
// number of backup copies to rotate
TARVA_OPTION(int, backups, 0, cmd_number, plain,
             "backups", 0, boolean,
             N_("       --backups=N                 keep up to N numbered backups of files\n"
                "                                   overwritten.\n"))
// keep a .orig copy before converting links
TARVA_OPTION(bool, backupconverted, false, cmd_boolean, plain,
             "backup-converted", 'K', boolean,
             N_("  -K,  --backup-converted          keep X.orig before converting the links of\n"
                "                                   X.\n"))
// recursion at infinite depth with directories and time-stamping, listings kept
TARVA_RECORD_COMMAND("mirror", cmd_spec_mirror)
TARVA_ROW("mirror", 'm', boolean, "mirror",
          N_("  -m,  --mirror                    the same as -N -r -l inf\n"
             "                                   --no-remove-listing.\n"))
// get everything needed to display a page
TARVA_OPTION(bool, pagerequisites, false, cmd_boolean, plain,
             "page-requisites", 'p', boolean,
             N_("  -p,  --page-requisites           fetch everything needed to show the pages\n"
                "                                   (images, styles...).\n"))
// strict SGML comment handling
TARVA_OPTION(bool, strictcomments, false, cmd_boolean, plain,
             "strict-comments", 0, boolean,
             N_("       --strict-comments           turn on strict (SGML) handling of HTML\n"
                "                                   comments.\n"))
// state file of a crawl that survives a restart
TARVA_OPTION(optional_string, crawlstate, {}, cmd_file, file,
             "crawl-state", 0, value,
             N_("       --crawl-state=FILE          keep the crawl's state in FILE; the same\n"
                "                                   command continues an interrupted crawl;\n"
                "                                   FILE redis://HOST[:PORT]/NAME shares\n"
                "                                   it with workers on other machines.\n"))
// drop the state file's earlier crawl
TARVA_OPTION(bool, crawlstatereset, false, cmd_boolean, plain,
             "crawl-state-reset", 0, boolean,
             N_("       --crawl-state-reset         start the crawl in FILE afresh.\n"))
// obey robots exclusion
TARVA_COMMAND(bool, robots, true, cmd_boolean, plain)
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Recursive accept/reject:\n"))
// accepted file-name suffixes or patterns
TARVA_OPTION(string_list, accept, {}, cmd_vector, plain,
             "accept", 'A', value,
             N_("  -A,  --accept=LIST               comma-separated list of accepted extensions.\n"))
// rejected file-name suffixes or patterns
TARVA_OPTION(string_list, reject, {}, cmd_vector, plain,
             "reject", 'R', value,
             N_("  -R,  --reject=LIST               comma-separated list of rejected extensions.\n"))
// regular expression of accepted URLs
TARVA_OPTION(optional_string, acceptregex, {}, cmd_string, plain,
             "accept-regex", 0, value,
             N_("       --accept-regex=REGEX        regex matching accepted URLs.\n"))
// regular expression of rejected URLs
TARVA_OPTION(optional_string, rejectregex, {}, cmd_string, plain,
             "reject-regex", 0, value,
             N_("       --reject-regex=REGEX        regex matching rejected URLs.\n"))
// dialect of the two expressions
TARVA_OPTION(regex_type, regextype, regex_type_posix, cmd_spec_regex_type, plain,
             "regex-type", 0, value,
             N_("       --regex-type=TYPE           regex type (posix|pcre).\n"))
// compiled `acceptregex`
TARVA_FIELD(std::shared_ptr<void>, acceptregex_compiled, {})
// compiled `rejectregex`
TARVA_FIELD(std::shared_ptr<void>, rejectregex_compiled, {})
// compile function of the chosen dialect
TARVA_FIELD(regex_compile_fn_t, regex_compile_fn, nullptr)
// match function of the chosen dialect
TARVA_FIELD(regex_match_fn_t, regex_match_fn, nullptr)
// accepted domains
TARVA_OPTION(string_list, domains, {}, cmd_vector, plain,
             "domains", 'D', value,
             N_("  -D,  --domains=LIST              comma-separated list of accepted domains.\n"))
// rejected domains
TARVA_OPTION(string_list, excludedomains, {}, cmd_vector, plain,
             "exclude-domains", 0, value,
             N_("       --exclude-domains=LIST      comma-separated list of rejected domains.\n"))
// follow FTP links from HTML documents
TARVA_OPTION(bool, followftp, false, cmd_boolean, plain,
             "follow-ftp", 0, boolean,
             N_("       --follow-ftp                follow FTP links from HTML documents.\n"))
// HTML tags to follow
TARVA_OPTION(string_list, followtags, {}, cmd_vector, plain,
             "follow-tags", 0, value,
             N_("       --follow-tags=LIST          comma-separated list of followed HTML tags.\n"))
// HTML tags to ignore
TARVA_OPTION(string_list, ignoretags, {}, cmd_vector, plain,
             "ignore-tags", 0, value,
             N_("       --ignore-tags=LIST          comma-separated list of ignored HTML tags.\n"))
// follow links to other hosts when recursive
TARVA_OPTION(bool, spanhosts, false, cmd_boolean, plain,
             "span-hosts", 'H', boolean,
             N_("  -H,  --span-hosts                follow links to other hosts when recursive.\n"))
// follow relative links only
TARVA_OPTION(bool, relativeonly, false, cmd_boolean, plain,
             "relative", 'L', boolean,
             N_("  -L,  --relative                  follow relative links only.\n"))
// the only directories to enter
TARVA_OPTION(string_list, includedirectories, {}, cmd_directory_vector, plain,
             "include-directories", 'I', value,
             N_("  -I,  --include-directories=LIST  list of allowed directories.\n"))
// name files after the last redirection target
TARVA_OPTION(bool, trustservernames, false, cmd_boolean, plain,
             "trust-server-names", 0, boolean,
             N_("       --trust-server-names        name files after the last redirection\n"
                "                                   target.\n"))
// directories not to enter
TARVA_OPTION(string_list, excludedirectories, {}, cmd_directory_vector, plain,
             "exclude-directories", 'X', value,
             N_("  -X,  --exclude-directories=LIST  list of excluded directories.\n"))
// never ascend to the parent directory
TARVA_OPTION(bool, noparent, false, cmd_boolean, plain,
             "no-parent", 0, boolean,
             N_("  -np, --no-parent                 never go up to the parent directory.\n"))
TARVA_SPECIAL("parent", 0, parent, nullptr, optional, nullptr)
TARVA_HELP(N_("\n"))
TARVA_HELP(N_("Report problems with tarva to its maintainers.\n"))

#undef TARVA_OPTION
#undef TARVA_COMMAND
#undef TARVA_FIELD
#undef TARVA_ALIAS
#undef TARVA_RECORD_COMMAND
#undef TARVA_ROW
#undef TARVA_SPECIAL
#undef TARVA_HELP
