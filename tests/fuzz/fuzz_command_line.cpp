// The whole argument vector and the values it sets, as the driver applies
// them: the --config pass (over a startup file that is also part of the
// input), every option left to right (-n letters, -e commands), then what
// the run derives from the result: the progress gauge of --progress, the
// accept and reject expressions in the dialect chosen, the domain lists,
// the proxies from the options and the environment with no_proxy, and the
// --header lines applied to a request.
//
// Input: the startup file's text, two NULs, then the arguments separated by
// NULs.  An argument starting with byte 1 sets an environment variable
// instead: the next byte picks http_proxy, https_proxy or no_proxy, the
// rest is the value.  Arguments hold no '/', so --config can only name the
// scratch startup file (or nothing that exists).
#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "driver/cmdline.h"
#include "driver/init.h"
#include "driver/options_table.h"
#include "http/http_message.h"
#include "log/log.h"
#include "log/progress.h"
#include "net/host.h"
#include "retr/retr.h"
#include "rules/rules.h"
#include "url/url.h"
#include "util/strutil.h"

#include "fuzz_support.h"

namespace {

const char *const env_names[] = {"http_proxy", "https_proxy", "no_proxy"};

// Expressions whose compilation alone takes the C library's matcher
// exponential memory (nested counted repetitions) say nothing about this
// program; long texts only slow the backtracking matcher down.
bool tame_expression(const std::string &re) {
  return re.size() <= 64 && std::count(re.begin(), re.end(), '{') <= 1;
}

void exercise_expression(const std::optional<std::string> &re,
                         const std::vector<std::string> &texts) {
  if (!re || !tame_expression(*re)) return;
  std::shared_ptr<void> compiled = opt.regex_compile_fn(re->c_str());
  if (!compiled) return;
  for (const std::string &t : texts) (void)opt.regex_match_fn(compiled.get(), t.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Parsers and getopt report on standard error; the sanitizers and
  // libFuzzer write to the descriptor, not this stream.
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  setlocale(LC_ALL, "C.UTF-8");
  log_init("/dev/null", false);
  host_set_resolver(fuzz::no_resolver);
  init_switches();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::enter_workdir("tarva-fuzz-cmdline");
  std::string input(reinterpret_cast<const char *>(data), size);
  if (input.find('/') != std::string::npos) return 0;
  std::string startup, rest = input;
  if (size_t sep = input.find(std::string("\0\0", 2)); sep != std::string::npos) {
    startup = input.substr(0, sep);
    rest = input.substr(sep + 2);
  }
  FILE *fp = fopen("rc", "wb");
  if (!fp) abort();
  fwrite(startup.data(), 1, startup.size(), fp);
  fclose(fp);

  for (const char *name : env_names) unsetenv(name);
  std::vector<std::string> args{"tarva"};
  size_t start = 0;
  for (;;) {
    size_t nul = rest.find('\0', start);
    std::string arg = rest.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    if (arg.size() >= 2 && arg[0] == '\1')
      setenv(env_names[static_cast<unsigned char>(arg[1]) % 3], arg.c_str() + 2, 1);
    else if (!(arg.empty() && nul == std::string::npos))
      args.push_back(arg);
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  if (args.size() > 64) return 0;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  defaults();
  if (scan_for_config(argc, argv.data()) == config_choice::failed) return 0;
  command_line given = apply_command_line(argc, argv.data());
  // Every URL handed back is one of the arguments.
  for (const std::string &u : given.urls)
    if (std::find(args.begin() + 1, args.end(), u) == args.end()) abort();
  opt.quiet = true;
  opt.verbose = 0;

  // What the run derives from the options.
  if (opt.progress && valid_progress_implementation_p(opt.progress->c_str())) {
    set_progress_implementation(opt.progress->c_str());
    std::unique_ptr<progress_gauge> g = progress_create("f", 0, 10000);
    for (int i = 0; i < 3; ++i) progress_update(g.get(), 3000, 0.5 + i);
    progress_finish(std::move(g), 4.0);
  }

  std::vector<std::string> texts = {"http://example.test/a/b.html?q=1", ""};
  std::vector<url_ptr> parsed;
  for (const std::string &t : given.urls) {
    if (t.size() <= 200) texts.push_back(t);
    int err = 0;
    std::optional<std::string> full = rewrite_shorthand_url(t);
    if (url_ptr u = url_parse(full ? *full : t, &err, nullptr, false)) parsed.push_back(std::move(u));
  }
  if (opt.regextype == regex_type_pcre) {
    opt.regex_compile_fn = compile_pcre_regex;
    opt.regex_match_fn = match_pcre_regex;
  } else {
    opt.regex_compile_fn = compile_posix_regex;
    opt.regex_match_fn = match_posix_regex;
  }
  exercise_expression(opt.acceptregex, texts);
  exercise_expression(opt.rejectregex, texts);

  for (const url_ptr &u : parsed) {
    (void)accept_domain(u.get());
    // A host named in a list matches that list.
    if (!u->host.empty()) {
      std::vector<std::string> self{u->host};
      if (!sufmatch(self, u->host.c_str())) abort();
    }
    std::optional<std::string> proxy = getproxy(u.get());
    if (proxy) {
      if (no_proxy_match(u->host.c_str(), opt.noproxy)) abort();
      int err = 0;
      (void)url_parse(*proxy, &err, nullptr, false);
    }
  }
  for (const std::string &d : opt.domains) (void)accept_domain_host(d.c_str());

  auto req = request_new("GET", "/");
  request_set_header(req.get(), "Host", std::string("example.test"));
  for (const std::string &line : opt.header) request_set_user_header(req.get(), line);
  for (size_t i = 0; i < req->headers.size(); ++i)
    for (size_t j = i + 1; j < req->headers.size(); ++j)
      if (c_strcaseeq(req->headers[i].name, req->headers[j].name)) abort();
  std::string wire = request_serialize(req.get());
  if (wire.compare(0, 16, "GET / HTTP/1.1\r\n") != 0 || wire.size() < 20 ||
      wire.compare(wire.size() - 4, 4, "\r\n\r\n") != 0)
    abort();
  fuzz::empty_workdir();
  return 0;
}
