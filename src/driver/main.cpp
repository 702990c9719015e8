// The program's entry point: defaults, startup files, the command line,
// the checks of option combinations, output set-up, the retrieval of every
// URL, the summary, and the exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/build_info.h"
#include "driver/argstring.h"
#include "driver/cmdline.h"
#include "driver/driver_util.h"
#include "core/exits.h"
#include "driver/help.h"
#include "driver/init.h"
#include "convert/convert.h"
#include "crawl/crawl_redis.h"
#include "crawl/crawl_shape.h"
#include "crawl/crawl_state.h"
#include "core/options_write.h"
#include "driver/options_table.h"
#include "hsts/hsts_run.h"
#include "http/cookies.h"
#include "http/http_conn.h"
#include "log/log.h"
#include "log/rate.h"
#include "log/progress.h"
#include "log/ptimer.h"
#include "log/quote.h"
#include "netrc/netrc.h"
#include "transfer/body.h"
#include "recur/input_file.h"
#include "recur/recur.h"
#include "retr/retr.h"
#include "sched/sched.h"
#include "sched/sched_run.h"
#include "spider/spider.h"
#include "rules/rules.h"
#include "url/iri.h"
#include "url/url.h"
#include "core/common.h"
#include "util/fsutil.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "warc/warc.h"
#include "util/timeutil.h"
#include "util/utils.h"

namespace {

bool append_to_log = false;

// A closed standard descriptor would be handed to the first socket or file
// we open, and "-O -" or a message would then go into a connection.  Hold
// each closed one with /dev/null opened read-only, so writes to it fail
// visibly instead of landing elsewhere or vanishing.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", O_RDONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

[[noreturn]] void memory_problem() {
  fputs(_("Memory allocation problem\n"), stderr);
  exit(2);
}

[[noreturn]] void fail_with_usage(const char *message, int status) {
  fputs(message, stderr);
  print_usage(true);
  exit(status);
}

// --clobber and --parent: true without an argument, or when the argument
// starts with 1, y, Y or "on" in any case.
// The accept and reject expressions, compiled once with the dialect chosen
// by --regex-type; a pattern that does not compile ends the run (the
// compile function has said why).
void check_regexes() {
  if (opt.regextype == regex_type_pcre) {
    options_record.regex_compile_fn = compile_pcre_regex;
    options_record.regex_match_fn = match_pcre_regex;
  } else {
    options_record.regex_compile_fn = compile_posix_regex;
    options_record.regex_match_fn = match_posix_regex;
  }
  if (opt.acceptregex) {
    options_record.acceptregex_compiled = opt.regex_compile_fn(opt.acceptregex->c_str());
    if (!opt.acceptregex_compiled) exit(1);
  }
  if (opt.rejectregex) {
    options_record.rejectregex_compiled = opt.regex_compile_fn(opt.rejectregex->c_str());
    if (!opt.rejectregex_compiled) exit(1);
  }
}

// -O: one file for every document, which rules out some combinations.
void check_output_document(int nurl) {
  if (opt.convertlinks && (nurl > 1 || opt.pagerequisites || opt.recursive))
    fail_with_usage(_("Cannot specify both -k and -O if multiple URLs are given, or in combination\n"
                      "with -p or -r. See the manual for details.\n\n"),
                    1);
  if (opt.pagerequisites || opt.recursive)
    logputs(log_notquiet,
            _("WARNING: combining -O with -r or -p will mean that all downloaded content\n"
              "will be placed in the single file you specified.\n\n"));
  if (opt.timestamping) {
    logputs(log_notquiet, _("WARNING: timestamping does nothing in combination with -O. See the manual\n"
                            "for details.\n\n"));
    options_record.timestamping = false;
  }
  // "-" is standard output, not a file that could be clobbered.
  if (opt.noclobber && *opt.outputdocument != "-" &&
      file_exists_p(opt.outputdocument->c_str())) {
    logprintf(log_verbose, _("File `%s' already there; not retrieving.\n"),
              opt.outputdocument->c_str());
    exit(1);
  }
}

// WARC output cannot go with what would skip or cut a record.
void check_warc_output() {
  if (opt.noclobber) {
    fputs(_("WARC output does not work with --no-clobber, --no-clobber will be disabled.\n"), stderr);
    options_record.noclobber = false;
  }
  if (opt.timestamping) {
    fputs(_("WARC output does not work with timestamping, timestamping will be disabled.\n"), stderr);
    options_record.timestamping = false;
  }
  if (opt.spider) {
    fputs(_("WARC output does not work with --spider.\n"), stderr);
    exit(1);
  }
  if (opt.alwaysrest || opt.startpos >= 0) {
    fputs(_("WARC output does not work with --continue or --start-pos, they will be disabled.\n"),
          stderr);
    options_record.alwaysrest = false;
    options_record.startpos = -1;
  }
  if (opt.warccdxdedup && !opt.warcdigests)
    fputs(_("Digests are disabled; WARC deduplication will not find duplicate records.\n"), stderr);
  if (opt.warckeeplog) options_record.progress = "dot";
}

// A request body: POST data, or data for the method given.
void check_request_body() {
  if (opt.postdata && opt.postfile) {
    fputs(_("You cannot specify both --post-data and --post-file.\n"), stderr);
    exit(1);
  }
  if ((opt.postdata || opt.postfile) && opt.method) {
    fputs(_("You cannot use --post-data or --post-file along with --method. --method expects data through --body-data and --body-file options"),
          stderr);
    exit(1);
  }
  if ((opt.bodydata || opt.bodyfile) && !opt.method) {
    fputs(_("You must specify a method through --method=HTTPMethod to use with --body-data or --body-file.\n"),
          stderr);
    exit(1);
  }
  if (opt.bodydata && opt.bodyfile) {
    fputs(_("You cannot specify both --body-data and --body-file.\n"), stderr);
    exit(1);
  }

  if (opt.method && c_strcaseeq(*opt.method, "HEAD")) setoptval("spider", "1", "spider");

  if (opt.postdata || opt.postfile) {
    setoptval("method", "POST", "method");
    if (opt.postdata) {
      std::string data = *opt.postdata;
      setoptval("bodydata", data.c_str(), "body-data");
      options_record.postdata.reset();
    } else {
      std::string file = *opt.postfile;
      setoptval("bodyfile", file.c_str(), "body-file");
      options_record.postfile.reset();
    }
  }
}

// Option combinations, checked and derived once after every command.
void check_and_derive(int nurl) {
  if (opt.noclobber && opt.convertlinks) {
    fputs(_("Both --no-clobber and --convert-links were specified, only --convert-links will be used.\n"),
          stderr);
    options_record.noclobber = false;
  }
  if (opt.reclevel == 0) options_record.reclevel = -1; // 0 means no depth limit
  if (opt.spider || opt.deleteafter) options_record.nodirstruct = true;
  if (opt.pagerequisites && !opt.recursive) {
    options_record.reclevel = 0;
    if (!opt.nodirstruct) options_record.dirstruct = true;
  }
  if (opt.verbose == -1) options_record.verbose = !opt.quiet;
  if (opt.verbose == 1) options_record.showprogress = true;

  if (opt.verbose && opt.quiet)
    fail_with_usage(_("Can't be verbose and quiet at the same time.\n"), 1);
  if (opt.timestamping && opt.noclobber)
    fail_with_usage(_("Can't timestamp and not clobber old files at the same time.\n"), 1);
  if (opt.inet4only && opt.inet6only)
    fail_with_usage(_("Cannot specify both --inet4-only and --inet6-only.\n"), 1);

  if (opt.outputdocument) check_output_document(nurl);
  if (opt.warcfile) check_warc_output();

  if (opt.askpassword && opt.password)
    fail_with_usage(_("Cannot specify both --ask-password and --password.\n"), 1);
  if (opt.startpos >= 0 && opt.alwaysrest) {
    fputs(_("Specifying both --start-pos and --continue is not recommended; --continue will be disabled.\n"),
          stderr);
    options_record.alwaysrest = false;
  }

  if (nurl == 0 && !opt.input) {
    fprintf(stderr, _("%s: missing URL\n"), exec_name);
    print_usage_and_try();
    exit(1);
  }

  check_regexes();
  check_request_body();

  if (opt.iri) {
    if (opt.localencoding && !check_encoding_name(*opt.localencoding)) options_record.localencoding.reset();
    if (!opt.localencoding) options_record.localencoding = find_locale();
    if (opt.remoteencoding && !check_encoding_name(*opt.remoteencoding))
      options_record.remoteencoding.reset();
  }

  if (opt.askpassword) {
    std::optional<std::string> answer = prompt_for_password();
    if (!answer || answer->empty()) exit(1);
    options_record.password = std::move(answer);
  }

  if (opt.background) fork_to_background();

  if (opt.showprogress)
    set_progress_implementation(opt.progress ? opt.progress->c_str() : nullptr);
}

// -O: every body goes to one stream.
void open_output_document() {
  if (!opt.outputdocument) return;
  if (*opt.outputdocument == "-") {
    output_stream = stdout;
  } else {
    const char *name = opt.outputdocument->c_str();
    output_stream = fopen(name, opt.alwaysrest ? "ab" : "wb");
    if (!output_stream) {
      perror(name);
      exit(1);
    }
  }
  struct stat st;
  if (fstat(fileno(output_stream), &st) == 0 && S_ISREG(st.st_mode)) output_stream_regular = true;
  if (!output_stream_regular && opt.convertlinks)
    fail_with_usage(_("-k can be used together with -O only if outputting to a regular file.\n"), 1);
}

void install_signal_handlers() {
  struct sigaction old{};
  // A SIGHUP ignored by whoever started us (nohup) stays ignored.
  if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_IGN)
    signal(SIGHUP, redirect_output_signal);
  signal(SIGUSR1, redirect_output_signal);
  signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) the write fails with EFBIG and is
  // reported like a full disk, instead of the signal killing the run and
  // leaving no word about the partial file.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGWINCH, progress_handle_sigwinch);
}

// Ctrl-C and SIGTERM while transfers run at once: none starts any more,
// and the run ends with its summary.
void stop_transfers_signal(int) { sched_run_request_stop(); }

// --parallel above one: the pool, the kept-open connections widened to
// match, and the stop on Ctrl-C or SIGTERM.  Nothing changes at one.
void begin_parallel_run() {
  if (opt.parallel <= 1) return;
  http_connections_widen(opt.parallel, opt.hostconnections);
  sched_run_begin();
  struct sigaction sa{};
  sa.sa_handler = stop_transfers_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Recursion over plain FTP is the FTP loop's own business; everything else
// recurses here.  Through an HTTP proxy an FTP URL comes back as HTTP, and
// its links may then be FTP ones.
bool starts_walk(const url *u) {
  return (opt.recursive || opt.pagerequisites) &&
         (u->scheme != scheme_ftp || url_uses_http_proxy(u));
}

void retrieve_command_line_url(const std::string &text) {
  iri_ptr i = iri_new();
  set_uri_encoding(i.get(), opt.localencoding ? opt.localencoding->c_str() : nullptr, true);

  int error = 0;
  url_ptr u = url_parse(text, &error, i.get(), true);
  if (!u) {
    logprintf(log_notquiet, "%s: %s.\n", hide_url_password(text).c_str(),
              url_error(text, error).c_str());
    inform_exit_status(RES_URL_ERROR);
    return;
  }

  retrieval_result got;
  if (starts_walk(u.get())) {
    retrieve_tree(u.get(), nullptr);
  } else {
    retrieve_url({.parsed = u.get(),
                  .origurl = text,
                  .recursive = opt.recursive,
                  .iri = i.get(),
                  .register_status = true},
                 &got);
  }
  const std::optional<std::string> &local_file = got.local_file;

  if (opt.deleteafter && local_file && file_exists_p(local_file->c_str())) {
    DEBUGP(("Removing file due to --delete-after in main():\n"));
    logprintf(log_verbose, _("Removing %s.\n"), local_file->c_str());
    if (unlink(local_file->c_str()) != 0)
      logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
  }
}

// The command-line URLs in turn, or, with transfers at once, the plain ones
// through the pool; a URL that starts a recursion waits for what runs and
// walks on its own.
void retrieve_command_line_urls(const std::vector<std::string> &urls) {
  for (const std::string &text : urls) {
    url_ptr u;
    if (sched_run_active()) {
      iri_ptr i = iri_new();
      set_uri_encoding(i.get(), opt.localencoding ? opt.localencoding->c_str() : nullptr, true);
      int error = 0;
      u = url_parse(text, &error, i.get(), true);
    }
    if (u && !starts_walk(u.get())) {
      sched_run_transfer(u.get(), [text] { retrieve_command_line_url(text); });
    } else {
      sched_run_wait();
      retrieve_command_line_url(text);
    }
    // Once the archive cannot be written, nothing more can be archived.
    if (opt.warcfile && !warc_write_ok_p()) break;
  }
  sched_run_wait();
}

bool readable_file(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

// A crawl shared with other workers: Redis is retried like a server, its
// credentials may come from .netrc, -k needs the workers' one tree, and
// each worker archives into WARC files of its own.
crawl_open_result open_shared_crawl_state(const std::string &shape) {
  crawl_redis_config c;
  c.tries = opt.tries;
  c.waitretry = opt.waitretry;
  c.connect_timeout = opt.connecttimeout;
  c.io_timeout = opt.readtimeout;
  if (opt.convertlinks) c.tree_dir = opt.dirprefix.value_or(".");
  auto netrc = [](const std::string &host, std::optional<std::string> *user,
                  std::optional<std::string> *password) {
    const char *login = user->has_value() ? (*user)->c_str() : nullptr, *pw = nullptr;
    search_netrc(host.c_str(), &login, &pw, false);
    if (pw && login) *user = std::string(login);
    if (pw) *password = std::string(pw);
  };
  crawl_open_result r = crawl_open_redis_url(*opt.crawlstate, shape, opt.crawlstatereset, c, netrc);
  if (r.state && opt.warcfile) options_record.warcfile = *opt.warcfile + "-" + crawl_worker_tag();
  return r;
}

// With --crawl-state the crawl's state moves into its file before any
// request; the quota counts what earlier runs of the crawl fetched, and the
// exit status includes what their part of the crawl ended with.  A
// file that cannot serve stops the run.  Each worker of a shared crawl
// counts its own bytes and status.
void open_crawl_state(const std::vector<std::string> &urls) {
  if (!opt.crawlstate) return;
  std::string shape = crawl_shape_of(opt, urls);
  bool shared = crawl_redis_url_p(*opt.crawlstate);
  crawl_open_result r = shared ? open_shared_crawl_state(shape)
                               : crawl_open_sqlite(*opt.crawlstate, shape, opt.crawlstatereset);
  if (!r.state)
    exit(r.error == crawl_open_io            ? 3
         : r.error == crawl_open_unreachable ? 4
         : r.error == crawl_open_auth        ? 6
                                             : TARVA_EXIT_PARSE_ERROR);
  if (!shared) {
    total_downloaded_bytes = r.state->counter_get("downloaded_bytes");
    inform_exit_status_class(static_cast<int>(r.state->counter_get("exit_status")));
  }
  crawl_install(std::move(r.state));
}

void print_summary(ptimer &timer, int nurl) {
  if (total_downloaded_bytes == 0) return;
  if (!(opt.recursive || opt.pagerequisites || nurl > 1 || opt.input)) return;
  double wall = ptimer_measure(timer);
  // secs_to_human_time and the formatters use static buffers: copy each
  // result before the next call.
  std::string now = datetime_str(time(nullptr));
  std::string wall_text = secs_to_human_time(wall);
  std::string size_text = human_readable(total_downloaded_bytes, 10, 1);
  std::string dl_time = secs_to_human_time(total_download_time);
  std::string rate = retr_rate(total_downloaded_bytes, total_download_time);
  logprintf(log_notquiet,
            _("FINISHED --%s--\nTotal wall clock time: %s\n"
              "Downloaded: %d files, %s in %s (%s)\n"),
            now.c_str(), wall_text.c_str(), numurls.load(), size_text.c_str(), dl_time.c_str(),
            rate.c_str());
  if (opt.quota && total_downloaded_bytes > opt.quota)
    logprintf(log_notquiet, _("Download quota of %s EXCEEDED!\n"),
              human_readable(opt.quota, 10, 1).c_str());
}

// After a stop: the files being written are left as they are, for -c to
// continue, and the summary is printed.  The transfers still running end
// with the process.
[[noreturn]] void end_stopped_run(ptimer &timer, int nurl) {
  print_summary(timer, nurl);
  fflush(nullptr);
  _exit(get_exit_status());
}

} // namespace

int main(int argc, char **argv) {
  reserve_standard_descriptors();
  // A caller may start us with an empty argument vector or an empty name.
  static char fallback_name[] = "tarva";
  static char *fallback_argv[] = {fallback_name, nullptr};
  if (argc < 1 || !argv[0]) {
    argc = 1;
    argv = fallback_argv;
  }
  const char *argv0 = argv[0][0] ? argv[0] : fallback_name;
  append_to_log = false;
  total_downloaded_bytes = 0;
  program_name = argv0;
  std::unique_ptr<ptimer> timer = ptimer_new();

  i18n_initialize();
  const char *slash = strrchr(argv0, '/');
  exec_name = slash && slash[1] ? slash + 1 : argv0;

  // The parser permutes the vector it is given; work on our own copy, whose
  // first element is the short name so that its diagnostics use it.
  std::vector<char *> args;
  try {
    args.assign(argv, argv + argc);
    args.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    memory_problem();
  }
  args[0] = const_cast<char *>(exec_name);

  defaults();
  init_switches();
  // The WARC writer records the command line, never the passwords in it.
  program_argstring = masked_argstring(argc, argv);

  switch (scan_for_config(argc, args.data())) {
  case config_choice::read_startup_files: initialize(); break;
  case config_choice::skip_startup_files: break;
  case config_choice::failed: exit(TARVA_EXIT_PARSE_ERROR);
  }

  command_line given = apply_command_line(argc, args.data());
  if (given.exit_status) exit(given.exit_status);
  if (given.pending) given.pending();
  append_to_log = given.append_to_log;
  std::vector<std::string> arguments = std::move(given.urls);
  int nurl = static_cast<int>(arguments.size());

  check_and_derive(nurl);

  std::vector<std::string> urls;
  try {
    for (std::string &text : arguments) {
      std::optional<std::string> full = rewrite_shorthand_url(text);
      urls.push_back(full ? std::move(*full) : std::move(text));
    }
  } catch (const std::bad_alloc &) {
    memory_problem();
  }

  log_init(opt.logfile ? opt.logfile->c_str() : nullptr, append_to_log);
  open_crawl_state(urls);
  if (!warc_init()) exit(1);
  DEBUGP(("DEBUG output created by Tarva %s on %s.\n\n", version_string, os_type));

  open_output_document();
  install_signal_handlers();
  if (opt.cookies) load_cookies();

  begin_parallel_run();
  retrieve_command_line_urls(urls);
  if (sched_stop_requested()) end_stopped_run(*timer, nurl);

  if (opt.input && (!opt.warcfile || warc_write_ok_p())) {
    int count = 0;
    uerr_t status = retrieve_from_file(opt.input->c_str(), opt.forcehtml, &count);
    inform_exit_status(status);
    if (count == 0) {
      logprintf(log_notquiet, _("No URLs found in %s.\n"),
                hide_url_password(*opt.input).c_str());
      // An input file that could not be read is a failed run, not an
      // empty one.
      const char *name = opt.input->c_str();
      if (strcmp(name, "-") != 0 && !url_valid_scheme(name) && !readable_file(name))
        inform_exit_status(RES_FILE_OPEN_FAILED);
    }
  }

  if (sched_stop_requested()) end_stopped_run(*timer, nurl);
  sched_run_end();

  if (opt.recursive && opt.spider) print_broken_links();

  print_summary(*timer, nurl);
  ptimer_destroy(timer);

  if (opt.savecookies) save_cookies();
  hsts_finish();
  // Links are converted once the crawl is whole; a state file that failed
  // keeps the files as fetched for the run that continues it.
  if (opt.convertlinks && !opt.deleteafter && crawl_current()->failed().empty()) convert_all_links();
  if (!crawl_current()->commit())
    inform_exit_status(crawl_shared_p(crawl_current()) ? RES_TRIES_EXCEEDED : RES_FILE_WRITE_FAILED);

  cleanup();
  exit(get_exit_status());
}
