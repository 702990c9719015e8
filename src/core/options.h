// The options record: every setting of a run, one process-wide instance
// `opt`.  Each field is named after the configuration command that sets it;
// every setting reaches it through the command table (driver/init.h).
// The record is filled with defaults by `defaults()` and read-only after the
// driver derives its combined settings.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common.h"

enum regex_type { regex_type_pcre = 0, regex_type_posix = 1 };

enum secure_protocol {
  secure_protocol_auto = 0,
  secure_protocol_sslv2 = 1,
  secure_protocol_sslv3 = 2,
  secure_protocol_tlsv1 = 3,
  secure_protocol_tlsv1_1 = 4,
  secure_protocol_tlsv1_2 = 5,
  secure_protocol_pfs = 6,
};

enum keyfile_type { keyfile_pem = 0, keyfile_asn1 = 1 };

enum restrict_os_type { restrict_unix = 0, restrict_windows = 1 };

enum restrict_case_type {
  restrict_no_case_restriction = 0,
  restrict_lowercase = 1,
  restrict_uppercase = 2,
};

enum prefer_family_type { prefer_ipv4 = 0, prefer_ipv6 = 1, prefer_none = 2 };

// Compiled accept/reject patterns are opaque to everyone but the rules
// module, which owns their representation.
using regex_compile_fn_t = std::shared_ptr<void> (*)(const char *pattern);
using regex_match_fn_t = bool (*)(const void *compiled, const char *text);

struct options {
  int verbose = -1;                                                // -1 until set; 1 verbose, 0 not; the driver resolves -1
  bool quiet = false;                                              // no output
  int tries = 20;                                                  // attempts per URL; 0 unlimited
  bool retryconnrefused = false;                                   // retry even when the connection is refused
  bool background = false;                                         // go to the background after start-up
  bool ignorelength = false;                                       // ignore the Content-Length header field
  bool recursive = false;                                          // recursive retrieval
  bool spanhosts = false;                                          // follow links to other hosts when recursive
  int maxredirect = 20;                                            // redirections allowed per URL
  bool relativeonly = false;                                       // follow relative links only
  bool noparent = false;                                           // never ascend to the parent directory
  int reclevel = 5;                                                // maximum recursion depth; 0 means infinite and becomes -1 in the driver
  bool dirstruct = false;                                          // create the remote directory structure locally
  bool nodirstruct = false;                                        // never create directories (the driver also sets it for spider and deleteafter)
  int cutdirs = 0;                                                 // number of remote directory components to drop
  bool addhostdir = true;                                          // create a directory per host
  bool protocoldirectories = false;                                // add a directory named after the scheme
  bool noclobber = false;                                          // skip downloads that would overwrite existing files
  bool unlink = false;                                             // remove an existing file before writing it
  std::optional<std::string> dirprefix;                            // directory under which files are saved
  std::optional<std::string> logfile;                              // log file name
  std::optional<std::string> input;                                // file of URLs to retrieve
  std::optional<std::string> chooseconfig;                         // the startup file chosen with --config
  bool noconfig = false;                                           // read no startup file
  bool forcehtml = false;                                          // treat the input file as HTML
  std::optional<std::string> defaultpage;                          // local name for a URL that ends in a directory
  bool spider = false;                                             // check links without saving anything
  std::vector<std::string> accept;                                 // accepted file-name suffixes or patterns
  std::vector<std::string> reject;                                 // rejected file-name suffixes or patterns
  std::vector<std::string> excludedirectories;                     // directories not to enter
  std::vector<std::string> includedirectories;                     // the only directories to enter
  bool ignorecase = false;                                         // ignore case when matching files and directories
  std::optional<std::string> acceptregex;                          // regular expression of accepted URLs
  std::optional<std::string> rejectregex;                          // regular expression of rejected URLs
  std::shared_ptr<void> acceptregex_compiled;                      // compiled `acceptregex`
  std::shared_ptr<void> rejectregex_compiled;                      // compiled `rejectregex`
  regex_type regextype = regex_type_posix;                         // dialect of the two expressions
  regex_compile_fn_t regex_compile_fn = nullptr;                             // compile function of the chosen dialect
  regex_match_fn_t regex_match_fn = nullptr;                                 // match function of the chosen dialect
  std::vector<std::string> domains;                                // accepted domains
  std::vector<std::string> excludedomains;                         // rejected domains
  bool dnscache = true;                                            // cache host lookups
  std::vector<std::string> followtags;                             // HTML tags to follow
  std::vector<std::string> ignoretags;                             // HTML tags to ignore
  bool followftp = false;                                          // follow FTP links from HTML documents
  bool retrsymlinks = true;                                        // when recursing over FTP, retrieve what symbolic links point to
  std::optional<std::string> outputdocument;                       // single file that receives every document ("-" for standard output)
  std::optional<std::string> warcfile;                             // base name of the WARC files
  std::optional<std::string> warctempdir;                          // directory for the WARC writer's temporary files
  std::optional<std::string> warccdxdedup;                         // CDX file of records not to store again
  wgint warcmaxsize = 0;                                           // maximum size of one WARC file; 0 no limit
  bool warccompression = true;                                     // compress WARC files with gzip
  bool warcdigests = true;                                         // compute SHA-1 digests
  bool warccdx = false;                                            // write CDX index files
  bool warckeeplog = true;                                         // store the log in a WARC record
  bool warckeepcredentials = false;                                // archive credential headers unmasked
  std::vector<std::string> warcheader;                             // extra lines for the warcinfo record
  std::optional<std::string> user;                                 // user for both FTP and HTTP
  std::optional<std::string> password;                             // password for both FTP and HTTP
  bool askpassword = false;                                        // prompt for the password
  bool alwaysrest = false;                                         // resume partially downloaded files
  wgint startpos = -1;                                             // start every download at this byte position; -1 none
  std::optional<std::string> ftpuser;                              // FTP user
  std::optional<std::string> ftppassword;                          // FTP password
  bool netrc = true;                                               // look up credentials in .netrc
  bool glob = true;                                                // expand FTP file-name wildcards
  bool passiveftp = true;                                          // use passive FTP
  std::optional<std::string> httpuser;                             // HTTP user
  std::optional<std::string> httppassword;                         // HTTP password
  std::vector<std::string> header;                                 // extra HTTP request header lines
  bool httpkeepalive = true;                                       // use persistent HTTP connections
  bool useproxy = true;                                            // use proxies
  bool cache = true;                                               // allow server-cached data
  std::optional<std::string> httpproxy;                            // proxy for http URLs
  std::optional<std::string> ftpproxy;                             // proxy for ftp URLs
  std::optional<std::string> httpsproxy;                           // proxy for https URLs
  std::vector<std::string> noproxy;                                // domains reached without proxy
  std::optional<std::string> base;                                 // base URL for relative links of the input file
  std::optional<std::string> progress;                             // progress gauge type with parameters
  bool showprogress = false;                                       // show the gauge whatever the verbosity
  bool noscroll = false;                                           // the bar gauge does not scroll the file name
  std::optional<std::string> proxyuser;                            // proxy user
  std::optional<std::string> proxypassword;                        // proxy password
  double readtimeout = 900;                                        // idle time allowed while reading
  double dnstimeout = 0;                                           // host lookup time limit; 0 none
  double connecttimeout = 0;                                       // connect time limit; 0 none
  bool randomwait = false;                                         // vary the wait between 0.5 and 1.5 times `wait`
  double wait = 0;                                                 // pause between retrievals
  double waitretry = 10;                                           // longest pause between retries of one URL
  bool robots = true;                                              // obey robots exclusion
  wgint limitrate = 0;                                             // bandwidth limit in bytes per second; 0 none
  wgint quota = 0;                                                 // download quota in bytes; 0 none
  bool serverresponse = false;                                     // print server responses
  bool saveheaders = false;                                        // save HTTP headers into the file
  bool contentonerror = false;                                     // save the body of error responses
  bool debug = false;                                              // debug output
  bool timestamping = false;                                       // download only when newer than the local file
  bool backupconverted = false;                                    // keep a .orig copy before converting links
  int backups = 0;                                                 // number of backup copies to rotate
  std::optional<std::string> useragent;                            // User-Agent text
  std::optional<std::string> referer;                              // Referer header value
  bool convertlinks = false;                                       // convert links for local viewing
  std::optional<std::string> crawlstate;                           // state file of a crawl that survives a restart
  bool crawlstatereset = false;                                    // drop the state file's earlier crawl
  bool removelisting = true;                                       // remove FTP listing files
  bool htmlify = true;                                             // turn FTP listings into HTML index pages
  std::optional<std::string> dotstyle;                             // dot-gauge style name
  wgint dotbytes = 1024;                                           // bytes per dot
  int dotsinline = 50;                                             // dots per line
  int dotspacing = 10;                                             // dots per cluster
  bool deleteafter = false;                                        // delete files after downloading
  bool adjustextension = false;                                    // give HTML and CSS documents a matching suffix
  bool pagerequisites = false;                                     // get everything needed to display a page
  std::optional<std::string> bindaddress;                          // local address to bind to
  secure_protocol secureprotocol = secure_protocol_auto;           // TLS protocol choice
  bool checkcertificate = true;                                    // verify server certificates
  std::optional<std::string> certificate;                          // client certificate file
  std::optional<std::string> privatekey;                           // private key file
  keyfile_type certificatetype = keyfile_pem;                      // client certificate encoding
  keyfile_type privatekeytype = keyfile_pem;                       // private key encoding
  std::optional<std::string> cadirectory;                          // directory of CA certificates
  std::optional<std::string> cacertificate;                        // CA bundle file
  std::optional<std::string> randomfile;                           // file of random data for seeding
  std::optional<std::string> egdfile;                              // EGD socket name
  bool httpsonly = false;                                          // follow only HTTPS links
  bool cookies = true;                                             // use cookies
  std::optional<std::string> loadcookies;                          // cookie file to load
  std::optional<std::string> savecookies;                          // cookie file to save
  bool keepsessioncookies = false;                                 // also save session cookies
  std::optional<std::string> postdata;                             // POST body text
  std::optional<std::string> postfile;                             // file holding the POST body
  std::optional<std::string> method;                               // request method, stored in upper case
  std::optional<std::string> bodydata;                             // request body text
  std::optional<std::string> bodyfile;                             // file holding the request body
  restrict_os_type restrict_os = restrict_unix;                    // character rules for local file names
  bool restrict_ctrl = true;                                       // escape control characters in file names
  bool restrict_nonascii = false;                                  // escape bytes above 127 in file names
  restrict_case_type restrict_case = restrict_no_case_restriction; // case folding of file names
  bool strictcomments = false;                                     // strict SGML comment handling
  bool preservepermissions = false;                                // keep remote file permissions
  bool inet4only = false;                                          // IPv4 only
  bool inet6only = false;                                          // IPv6 only
  prefer_family_type preferfamily = prefer_none;                   // address family tried first
  bool contentdisposition = false;                                 // honour Content-Disposition when naming files
  bool authnochallenge = false;                                    // send Basic credentials without waiting for a challenge
  bool iri = true;                                                 // IRI support
  std::optional<std::string> remoteencoding;                       // default remote encoding
  std::optional<std::string> localencoding;                        // local encoding
  bool trustservernames = false;                                   // name files after the last redirection target
  bool useservertimestamps = true;                                 // set the local file time from the server
  bool showalldnsentries = false;                                  // list every address of a host
  bool reportspeed = false;                                        // report rates in bits per second
};

// Read-only for the retrieval: start-up derives the record once, and what
// one retrieval changes for itself travels in its own request record.
// Start-up and the tests write through core/options_write.h.
#ifdef TARVA_OPTIONS_WRITABLE
extern options options_record;
[[maybe_unused]] static options &opt = options_record;
#else
extern const options &opt;
#endif

// Reset `opt` to the defaults above, plus no_proxy from the environment
// (defined with the command table in driver/init.cpp).
void defaults();

// Program-wide variables owned by the driver.
extern const char *exec_name;        // program name without directories
extern const char *program_name;     // argv[0] unchanged
extern std::string program_argstring; // quoted arguments, for the WARC writer
extern FILE *output_stream;          // the -O destination, or null
extern bool output_stream_regular;   // output_stream is a regular file

// Run totals, reported at the end of the run.
extern wgint total_downloaded_bytes;
extern double total_download_time;
extern int numurls;
