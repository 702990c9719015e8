// Configuration commands: line syntax, the command table, every kind of value
// parser with its message, the special commands, -e and command-line entry
// points, and startup-file processing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "core/exits.h"
#include "driver/init.h"
#include "core/options.h"
#include "util/fsutil.h"

namespace {

struct InitTest : ::testing::Test {
  void SetUp() override { defaults(); }
};

// Apply one "name = value" line the way a startup file would (without the
// tilde step); returns whether it was accepted and what went to stderr.
struct applied {
  bool ok;
  std::string err;
};

applied apply(const std::string &line) {
  std::string name, value;
  int index = -1;
  testing::internal::CaptureStderr();
  parse_line_result r = parse_line(line, name, value, index);
  bool ok = r == parse_ok && setval_internal(index, name.c_str(), value.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, parse_ok) << line;
  return {ok, err};
}

std::string write_temp(const std::string &content) {
  char path[] = "/tmp/tarva_init_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

// ---------------------------------------------------------------------------

TEST(CommandTable, EveryNameIsFoundInAnyCaseAndUnknownNamesAreNot) {
  ASSERT_GT(command_count(), 0);
  for (int i = 0; i < command_count(); ++i) {
    // Names are stored as lookups see them: lower case, no hyphens, and
    // in strictly rising order, which the lookup's bisection relies on.
    std::string stored = command_name(i), folded = stored;
    dehyphen(folded);
    for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(stored, folded);
    if (i > 0) {
      EXPECT_LT(std::string(command_name(i - 1)), stored);
    }
    std::string name = command_name(i);
    EXPECT_EQ(command_by_name(name), i) << name;
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(command_by_name(upper), i) << upper;
  }
  for (const char *bad : {"", "a", "zzz", "tries2", "num_tries", "acceptx"})
    EXPECT_EQ(command_by_name(bad), -1) << bad;
}

TEST_F(InitTest, EveryCommandHasAParserThatTakesSomeValue) {
  // One of these suits every kind of value a command takes; a row without
  // a working parser accepts none of them.
  const char *values[] = {"on", "3", "x", "1k", "2s", "http://127.0.0.1:9/", "unix", "dot",
                          "auto", "IPv4", "bar", "A: b", "posix", "none", "md5", "ISO-8859-1", "PEM",
                          "bits", "429,503"};
  for (int i = 0; i < command_count(); ++i) {
    const char *name = command_name(i);
    bool taken = false;
    testing::internal::CaptureStderr();
    for (const char *v : values) {
      defaults();
      if (setval_internal(i, name, v)) {
        taken = true;
        break;
      }
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(taken) << name << ":\n" << err;
  }
  defaults();
}

TEST(CommandTable, DehyphenRemovesHyphensAndUnderscores) {
  std::string s = "-num_tries--x_";
  dehyphen(s);
  EXPECT_EQ(s, "numtriesx");
}

TEST(ParseLine, Syntax) {
  struct row {
    const char *line;
    parse_line_result result;
    const char *name;
    const char *value;
    const char *command; // row reached, for parse_ok
  } rows[] = {
      {"num_tries = 3", parse_ok, "num_tries", "3", "numtries"},
      {"NumTries=3", parse_ok, "NumTries", "3", "numtries"},
      {"  num-tries   =   3  \r\n", parse_ok, "num-tries", "3", "numtries"},
      {"tries=", parse_ok, "tries", "", "tries"},
      {"useragent = a  b \"q\" # x  ", parse_ok, "useragent", "a  b \"q\" # x",
       "useragent"},
      {"", parse_blank, nullptr, nullptr, nullptr},
      {" \t ", parse_blank, nullptr, nullptr, nullptr},
      {"   # tries = 3", parse_blank, nullptr, nullptr, nullptr},
      {"tries", parse_syntax_error, nullptr, nullptr, nullptr},
      {"tries 3", parse_syntax_error, nullptr, nullptr, nullptr},
      {"tries.x = 3", parse_syntax_error, nullptr, nullptr, nullptr},
      {"foo = 1", parse_unknown_command, "foo", "1", nullptr},
      {"= 5", parse_unknown_command, "", "5", nullptr},
  };
  for (const auto &r : rows) {
    std::string name = "?", value = "?";
    int index = -7;
    EXPECT_EQ(parse_line(r.line, name, value, index), r.result) << r.line;
    if (r.name) {
      EXPECT_EQ(name, r.name) << r.line;
      EXPECT_EQ(value, r.value) << r.line;
    }
    if (r.command) {
      EXPECT_STREQ(command_name(index), r.command) << r.line;
    }
  }
}

// ---------------------------------------------------------------------------
// Value parsers: what each form stores, and the exact message on refusal.

struct value_case {
  const char *line;
  std::function<bool()> check; // the record afterwards (null: nothing to check)
  const char *err;             // exact stderr; null when accepted
};

void run_cases(const std::vector<value_case> &cases) {
  for (const auto &c : cases) {
    defaults();
    applied a = apply(c.line);
    if (c.err) {
      EXPECT_FALSE(a.ok) << c.line;
      EXPECT_EQ(a.err, c.err) << c.line;
    } else {
      EXPECT_TRUE(a.ok) << c.line << ": " << a.err;
      EXPECT_EQ(a.err, "") << c.line;
    }
    if (c.check) {
      EXPECT_TRUE(c.check()) << c.line;
    }
  }
}

TEST_F(InitTest, BooleanNumberAndInf) {
  run_cases({
      {"robots = OFF", [] { return !opt.robots; }, nullptr},
      {"robots = no", [] { return !opt.robots; }, nullptr},
      {"robots = 0", [] { return !opt.robots; }, nullptr},
      {"spider = Yes", [] { return opt.spider; }, nullptr},
      {"spider = 1", [] { return opt.spider; }, nullptr},
      {"continue = on", [] { return opt.alwaysrest; }, nullptr},
      {"robots = true", [] { return opt.robots; },
       "tarva: robots: Invalid boolean 'true'; use `on' or `off'.\n"},
      {"robots = ", [] { return opt.robots; },
       "tarva: robots: Invalid boolean ''; use `on' or `off'.\n"},
      {"tries = inf", [] { return opt.tries == 0; }, nullptr},
      {"tries = INF", [] { return opt.tries == 0; }, nullptr},
      {"tries = 0", [] { return opt.tries == 0; }, nullptr},
      {"num-tries = +7", [] { return opt.tries == 7; }, nullptr},
      {"cutdirs = 2147483647", [] { return opt.cutdirs == 2147483647; }, nullptr},
      {"tries = -1", nullptr, "tarva: tries: Invalid number '-1'.\n"},
      {"cutdirs = 2147483648", [] { return opt.cutdirs == 0; },
       "tarva: cutdirs: Invalid number '2147483648'.\n"},
      {"cutdirs = 99999999999999999999", [] { return opt.cutdirs == 0; },
       "tarva: cutdirs: Invalid number '99999999999999999999'.\n"},
      {"backups = 3x", [] { return opt.backups == 0; },
       "tarva: backups: Invalid number '3x'.\n"},
      {"backups = -", [] { return opt.backups == 0; },
       "tarva: backups: Invalid number '-'.\n"},
      {"backups = 1.5", [] { return opt.backups == 0; },
       "tarva: backups: Invalid number '1.5'.\n"},
      {"verbose = off", [] { return opt.verbose == 0; }, nullptr},
      {"verbose = on", [] { return opt.verbose == 1; }, nullptr},
      {"verbose = 2", [] { return opt.verbose == -1; },
       "tarva: verbose: Invalid boolean '2'; use `on' or `off'.\n"},
  });
}

TEST_F(InitTest, SizesAndTimes) {
  run_cases({
      {"limitrate = 20k", [] { return opt.limitrate == 20480; }, nullptr},
      {"limitrate = 1.5m", [] { return opt.limitrate == 1572864; }, nullptr},
      {"limitrate = 2 K", [] { return opt.limitrate == 2048; }, nullptr},
      {"limitrate = 1g", [] { return opt.limitrate == 1073741824; }, nullptr},
      {"warcmaxsize = 2T", [] { return opt.warcmaxsize == 2199023255552; }, nullptr},
      {"dotbytes = 8.9", [] { return opt.dotbytes == 8; }, nullptr},
      {"startpos = .5k", [] { return opt.startpos == 512; }, nullptr},
      {"quota = inf", [] { return opt.quota == 0; }, nullptr},
      {"quota = INF", nullptr, "tarva: quota: Invalid byte value 'INF'\n"},
      {"limitrate = -1", [] { return opt.limitrate == 0; },
       "tarva: limitrate: Invalid byte value '-1'\n"},
      {"limitrate = 1e3", nullptr, "tarva: limitrate: Invalid byte value '1e3'\n"},
      {"limitrate = 1.2.3", nullptr,
       "tarva: limitrate: Invalid byte value '1.2.3'\n"},
      {"limitrate = k", nullptr, "tarva: limitrate: Invalid byte value 'k'\n"},
      {"limitrate = 0x10", nullptr,
       "tarva: limitrate: Invalid byte value '0x10'\n"},
      {"limitrate = ", nullptr, "tarva: limitrate: Invalid byte value ''\n"},
      // Too big for a byte count: refused rather than wrapped around.
      {"quota = 9000000t", [] { return opt.quota == 0; },
       "tarva: quota: Invalid byte value '9000000t'\n"},
      {"wait = 2m", [] { return opt.wait == 120; }, nullptr},
      {"wait = 1.5", [] { return opt.wait == 1.5; }, nullptr},
      {"wait = 1w", [] { return opt.wait == 604800; }, nullptr},
      {"waitretry = 2 H", [] { return opt.waitretry == 7200; }, nullptr},
      {"readtimeout = 1d", [] { return opt.readtimeout == 86400; }, nullptr},
      {"readtimeout = 30s", [] { return opt.readtimeout == 30; }, nullptr},
      {"wait = m", [] { return opt.wait == 0; },
       "tarva: wait: Invalid time period 'm'\n"},
      {"wait = ", nullptr, "tarva: wait: Invalid time period ''\n"},
      {"wait = 1,5", nullptr, "tarva: wait: Invalid time period '1,5'\n"},
      {"wait = 5y", nullptr, "tarva: wait: Invalid time period '5y'\n"},
      {"timeout = 10", [] {
         return opt.readtimeout == 10 && opt.dnstimeout == 10 &&
                opt.connecttimeout == 10;
       }, nullptr},
      {"timeout = x", [] { return opt.readtimeout == 900; },
       "tarva: timeout: Invalid time period 'x'\n"},
  });
}

TEST_F(InitTest, StringsFilesDirectoriesAndLists) {
  run_cases({
      {"dirprefix = /tmp/x///", [] { return opt.dirprefix == "/tmp/x"; }, nullptr},
      {"dirprefix = /", [] { return opt.dirprefix == ""; }, nullptr},
      {"dirprefix = ~/dl", [] { return opt.dirprefix == "~/dl"; }, nullptr},
      {"logfile = a b/", [] { return opt.logfile == "a b/"; }, nullptr},
      {"method = pAtch", [] { return opt.method == "PATCH"; }, nullptr},
      {"login = anon", [] { return opt.ftpuser == "anon"; }, nullptr},
      {"passwd = pw", [] { return opt.ftppassword == "pw"; }, nullptr},
      {"useragent = ", [] { return opt.useragent == ""; }, nullptr},
      {"excludedirectories = /a/,/b//, /", [] {
         return opt.excludedirectories ==
                std::vector<std::string>{"/a", "/b/", "/"};
       }, nullptr},
      {"accept = x , y,,z", [] {
         return opt.accept == std::vector<std::string>{"x ", "y", "", "z"};
       }, nullptr},
      {"certificatetype = DER", [] { return opt.certificatetype == keyfile_asn1; },
       nullptr},
      {"privatekeytype = asn1", [] { return opt.privatekeytype == keyfile_asn1; },
       nullptr},
      {"privatekeytype = pem", [] { return opt.privatekeytype == keyfile_pem; },
       nullptr},
      {"certificatetype = p12", [] { return opt.certificatetype == keyfile_pem; },
       "tarva: certificatetype: Invalid value 'p12'.\n"},
  });
}

TEST_F(InitTest, ListsAccumulateAndAnEmptyValueEmptiesThem) {
  EXPECT_TRUE(apply("accept = x,y").ok);
  EXPECT_TRUE(apply("accept = z").ok);
  EXPECT_EQ(opt.accept, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(apply("accept =").ok);
  EXPECT_TRUE(opt.accept.empty());

  EXPECT_TRUE(apply("header = X-Foo: bar").ok);
  EXPECT_TRUE(apply("header = Accept:").ok);
  EXPECT_EQ(opt.header, (std::vector<std::string>{"X-Foo: bar", "Accept:"}));
  EXPECT_TRUE(apply("header = ").ok);
  EXPECT_TRUE(opt.header.empty());
}

// Statuses to retry: a whole list replaces the last, a bad item spoils it.
TEST_F(InitTest, RetriedStatusesAreThreeDigitCodes) {
  using codes = std::vector<int>;
  struct {
    const char *line;
    codes want;
    const char *err;
  } cases[] = {
      {"retryonhttperror = 503", {503}, nullptr},
      {"retryonhttperror = 429, 503 ,500", {429, 503, 500}, nullptr},
      {"retryonhttperror =", {}, nullptr},
      {"retryonhttperror = 42", {}, "tarva: retryonhttperror: Invalid value '42'.\n"},
      {"retryonhttperror = 503,", {}, "tarva: retryonhttperror: Invalid value '503,'.\n"},
      {"retryonhttperror = 5x3", {}, "tarva: retryonhttperror: Invalid value '5x3'.\n"},
      {"retryonhttperror = 600", {}, "tarva: retryonhttperror: Invalid value '600'.\n"},
      {"retryonhttperror = 099", {}, "tarva: retryonhttperror: Invalid value '099'.\n"},
  };
  for (const auto &c : cases) {
    defaults();
    auto r = apply(c.line);
    EXPECT_EQ(r.ok, c.err == nullptr) << c.line;
    EXPECT_EQ(r.err, c.err ? c.err : "") << c.line;
    EXPECT_EQ(opt.retryonhttperror, c.want) << c.line;
  }
  apply("retryonhttperror = 503");
  apply("retryonhttperror = 429");
  EXPECT_EQ(opt.retryonhttperror, codes{429});
}

TEST_F(InitTest, HeaderLinesAreChecked) {
  run_cases({
      {"header = X Foo: bar", [] { return opt.header.empty(); },
       "tarva: header: Invalid header 'X Foo: bar'.\n"},
      {"header = : bar", nullptr, "tarva: header: Invalid header ': bar'.\n"},
      {"header = NoColon", nullptr, "tarva: header: Invalid header 'NoColon'.\n"},
      {"warcheader = operator: me", [] {
         return opt.warcheader == std::vector<std::string>{"operator: me"};
       }, nullptr},
      {"warcheader = bad", nullptr,
       "tarva: warcheader: Invalid WARC header 'bad'.\n"},
  });
  // A line feed would let one value add further header lines.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(setval_internal(command_by_name("header"), "--header",
                               "X-A: 1\nX-B: 2"));
  EXPECT_FALSE(setval_internal(command_by_name("useragent"), "--user-agent",
                               "agent\nX-B: 2"));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opt.header.empty());
  EXPECT_FALSE(opt.useragent);
}

TEST_F(InitTest, EnumeratedChoices) {
  run_cases({
      {"preferfamily = ipv6", [] { return opt.preferfamily == prefer_ipv6; },
       nullptr},
      {"preferfamily = IPV4", [] { return opt.preferfamily == prefer_ipv4; },
       nullptr},
      {"regextype = PCRE", [] { return opt.regextype == regex_type_pcre; },
       nullptr},
      {"secureprotocol = TLSv1_2",
       [] { return opt.secureprotocol == secure_protocol_tlsv1_2; }, nullptr},
      {"secureprotocol = pfs",
       [] { return opt.secureprotocol == secure_protocol_pfs; }, nullptr},
      {"secureprotocol = TLSv1_3",
       [] { return opt.secureprotocol == secure_protocol_tlsv1_3; }, nullptr},
      {"compression = GZIP", [] { return opt.compression == compression_gzip; }, nullptr},
      {"compression = auto", [] { return opt.compression == compression_auto; }, nullptr},
      {"compression = br", [] { return opt.compression == compression_none; },
       "tarva: compression: Invalid value 'br'.\n"},
      {"reportspeed = BITS", [] { return opt.reportspeed; }, nullptr},
      {"reportspeed = bytes", [] { return !opt.reportspeed; },
       "tarva: reportspeed: Invalid value 'bytes'.\n"},
  });
  // Failures: preferfamily and regextype fall back to their defaults,
  // secureprotocol keeps what it had.
  apply("preferfamily = ipv6");
  EXPECT_EQ(apply("preferfamily = ipv5").err,
            "tarva: preferfamily: Invalid value 'ipv5'.\n");
  EXPECT_EQ(opt.preferfamily, prefer_none);
  apply("regextype = pcre");
  EXPECT_EQ(apply("regextype = perl").err,
            "tarva: regextype: Invalid value 'perl'.\n");
  EXPECT_EQ(opt.regextype, regex_type_posix);
  apply("secureprotocol = sslv3");
  EXPECT_EQ(apply("secureprotocol = tlsv1.2").err,
            "tarva: secureprotocol: Invalid value 'tlsv1.2'.\n");
  EXPECT_EQ(opt.secureprotocol, secure_protocol_sslv3);
  apply("reportspeed = bits");
  EXPECT_FALSE(apply("reportspeed = 1").ok);
  EXPECT_FALSE(opt.reportspeed);
}

TEST_F(InitTest, RestrictFileNames) {
  EXPECT_TRUE(apply("restrictfilenames = windows,lowercase").ok);
  EXPECT_EQ(opt.restrict_os, restrict_windows);
  EXPECT_EQ(opt.restrict_case, restrict_lowercase);
  EXPECT_TRUE(opt.restrict_ctrl);
  // Applied on top of the current settings, left to right, trailing comma ok.
  EXPECT_TRUE(apply("restrictfilenames = unix,nocontrol,ascii,uppercase,").ok);
  EXPECT_EQ(opt.restrict_os, restrict_unix);
  EXPECT_EQ(opt.restrict_case, restrict_uppercase);
  EXPECT_FALSE(opt.restrict_ctrl);
  EXPECT_TRUE(opt.restrict_nonascii);

  const char *tail = ",\n    use [unix|windows],[lowercase|uppercase],"
                     "[nocontrol],[ascii].\n";
  struct row {
    const char *value;
    const char *rest;
  } bad[] = {{"Windows", "'Windows'"},
             {"windows,,lowercase", "',lowercase'"},
             {"lowercase,foo,unix", "'foo,unix'"},
             {"", "''"},
             {"1", "'1'"}};
  for (const auto &b : bad) {
    defaults();
    applied a = apply(std::string("restrictfilenames = ") + b.value);
    EXPECT_FALSE(a.ok) << b.value;
    EXPECT_EQ(a.err, std::string("tarva: restrictfilenames: Invalid restriction ") +
                         b.rest + tail)
        << b.value;
    // Nothing changes, not even the words before the bad one.
    EXPECT_EQ(opt.restrict_os, restrict_unix) << b.value;
    EXPECT_EQ(opt.restrict_case, restrict_no_case_restriction) << b.value;
  }
}

TEST_F(InitTest, CommandsThatSetSeveralFields) {
  EXPECT_TRUE(apply("mirror = off").ok);
  EXPECT_FALSE(opt.recursive);
  EXPECT_EQ(opt.reclevel, 5);
  EXPECT_TRUE(opt.removelisting);

  EXPECT_TRUE(apply("mirror = on").ok);
  EXPECT_TRUE(opt.recursive && opt.dirstruct && opt.timestamping);
  EXPECT_EQ(opt.reclevel, -1);
  EXPECT_FALSE(opt.removelisting);

  // An explicit "no directories" survives recursive and mirror.
  defaults();
  EXPECT_TRUE(apply("dirstruct = off").ok);
  EXPECT_TRUE(opt.nodirstruct);
  EXPECT_TRUE(apply("recursive = on").ok);
  EXPECT_TRUE(apply("mirror = on").ok);
  EXPECT_FALSE(opt.dirstruct);
  EXPECT_TRUE(apply("dirstruct = on").ok);
  EXPECT_FALSE(opt.nodirstruct);

  defaults();
  EXPECT_TRUE(apply("recursive = on").ok);
  EXPECT_TRUE(opt.dirstruct);
  EXPECT_TRUE(apply("htmlify = on").ok);
  EXPECT_TRUE(opt.removelisting);
  EXPECT_TRUE(apply("htmlify = off").ok);
  EXPECT_FALSE(opt.htmlify);
  EXPECT_FALSE(opt.removelisting);
}

TEST_F(InitTest, ProgressTypesAreValidated) {
  EXPECT_TRUE(apply("progress = bar:force:noscroll").ok);
  EXPECT_EQ(opt.progress, "bar:force:noscroll");
  EXPECT_TRUE(apply("progress = d").ok);
  applied a = apply("progress = meter");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.err, "tarva: progress: Invalid progress type 'meter'.\n");
  EXPECT_EQ(opt.progress, "d");
}

TEST_F(InitTest, DefaultsResetTheRecordAndReadNoProxy) {
  apply("tries = 3");
  apply("accept = a");
  setenv("no_proxy", "a.example, b.example,,c", 1);
  defaults();
  unsetenv("no_proxy");
  EXPECT_EQ(opt.tries, 20);
  EXPECT_TRUE(opt.accept.empty());
  EXPECT_EQ(opt.noproxy,
            (std::vector<std::string>{"a.example", "b.example", "", "c"}));
  defaults();
  EXPECT_TRUE(opt.noproxy.empty());
}

// ---------------------------------------------------------------------------
// Entry points used by the driver.

TEST_F(InitTest, DebugLineNamesTheOptionAndHidesPasswords) {
  opt.debug = true;
  testing::internal::CaptureStderr();
  setoptval("tries", "3", "tries");
  setoptval("httppassword", "s3cret", "http-password");
  run_command("proxy_passwd = hunter2");
  run_command("httpproxy = http://pu:pw0rd@proxy:3128/");
  run_command("https_proxy = proxy:8080");
  run_command("header = authorization: Basic c2VjcmV0");
  run_command("header = X-Plain: visible");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Setting --tries (tries) to 3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Setting --http-password (httppassword) to *****\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Setting proxy_passwd (proxypasswd) to *****\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Setting httpproxy (httpproxy) to http://pu:*password*@proxy:3128/\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Setting https_proxy (httpsproxy) to proxy:8080\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Setting header (header) to authorization: *****\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Setting header (header) to X-Plain: visible\n"),
            std::string::npos)
      << err;
  for (const char *secret : {"s3cret", "hunter2", "pw0rd", "c2VjcmV0"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  EXPECT_EQ(opt.httpproxy, "http://pu:pw0rd@proxy:3128/");
  EXPECT_EQ(opt.header.front(), "authorization: Basic c2VjcmV0");
  EXPECT_EQ(opt.tries, 3);
  EXPECT_EQ(opt.httppassword, "s3cret");
  EXPECT_EQ(opt.proxypassword, "hunter2");
}

TEST_F(InitTest, ExecuteCommandsTakeEffect) {
  run_command("robots=off");
  run_command("  Dir_Prefix = ~/x/ ");
  EXPECT_FALSE(opt.robots);
  EXPECT_EQ(opt.dirprefix, "~/x"); // the shell expands tildes on command lines
}

using InitDeathTest = InitTest;

TEST_F(InitDeathTest, BadExecuteAndOptionValuesExitWithStatus2) {
  EXPECT_EXIT(run_command(""), testing::ExitedWithCode(2),
              "^tarva: Invalid --execute command ''\n$");
  EXPECT_EXIT(run_command("# tries = 3"), testing::ExitedWithCode(2),
              "Invalid --execute command '# tries = 3'");
  EXPECT_EXIT(run_command("tries 3"), testing::ExitedWithCode(2),
              "Invalid --execute command 'tries 3'");
  EXPECT_EXIT(run_command("nosuch = 3"), testing::ExitedWithCode(2),
              "Invalid --execute command 'nosuch = 3'");
  EXPECT_EXIT(run_command("tries = x"), testing::ExitedWithCode(2),
              "^tarva: tries: Invalid number 'x'.\n$");
  EXPECT_EXIT(setoptval("tries", "x", "tries"), testing::ExitedWithCode(2),
              "^tarva: --tries: Invalid number 'x'.\n$");
  EXPECT_EXIT(setoptval("restrictfilenames", "0", "restrict-file-names"),
              testing::ExitedWithCode(2),
              "tarva: --restrict-file-names: Invalid restriction '0'");
}

// A document that cannot be flushed at exit is lost: the run must not end
// with success.
TEST_F(InitDeathTest, CleanupReportsAFailedCloseOfTheOutputDocument) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        output_stream = fopen("/dev/full", "w");
        if (!output_stream) exit(99);
        fputs("body", output_stream);
        cleanup();
        exit(output_stream == nullptr ? get_exit_status() : 98);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        output_stream = fopen("/dev/null", "w");
        fputs("body", output_stream);
        cleanup();
        exit(get_exit_status());
      },
      testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Startup files.

TEST_F(InitTest, StartupFileAppliesGoodLinesAndReportsEachBadOne) {
  std::string path = write_temp("# comment\n"
                                "tries = 3\n"
                                "wait 5\n"
                                "\n"
                                "frobnicate = 1\n"
                                "limitrate = fast\n"
                                "robots = off\n"
                                "Cut-Dirs = 2");
  testing::internal::CaptureStderr();
  bool ok = run_tarvarc(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "tarva: Syntax error in " + path + " at line 3.\n" +
                     "tarva: Unknown command 'frobnicate' in " + path +
                     " at line 5.\n" +
                     "tarva: limitrate: Invalid byte value 'fast'\n" +
                     "tarva: Error in " + path + " at line 6.\n");
  EXPECT_EQ(opt.tries, 3);
  EXPECT_FALSE(opt.robots);
  EXPECT_EQ(opt.cutdirs, 2); // last line without a line feed
  unlink(path.c_str());
}

TEST_F(InitTest, CleanStartupFileAndUnreadableOnes) {
  std::string path = write_temp("tries = 4\n\n   \n#x\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run_tarvarc(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(opt.tries, 4);
  unlink(path.c_str());

  // A file that cannot be read is reported but is no error.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run_tarvarc("/nonexistent/tarvarc"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarva: Cannot read /nonexistent/tarvarc (No such file or directory).\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run_tarvarc("/"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarva: Cannot read / (Is a directory).\n");
}

TEST_F(InitTest, StartupFileValuesGetTildeExpansion) {
  auto home = home_dir();
  if (!home) GTEST_SKIP() << "no home directory";
  std::string h = *home;
  while (!h.empty() && h.back() == '/') h.pop_back();
  std::string path = write_temp("dirprefix = ~/downloads/\n"
                                "logfile = ~//log.txt\n"
                                "input = ~\n"
                                "loadcookies = ~root/c\n"
                                "useragent = ~/ua\n"
                                "certificate = x/~/y\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run_tarvarc(path.c_str()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(opt.dirprefix, h + "/downloads");
  EXPECT_EQ(opt.logfile, h + "/log.txt");
  EXPECT_EQ(opt.input, "~");
  EXPECT_EQ(opt.loadcookies, "~root/c");
  EXPECT_EQ(opt.useragent, "~/ua"); // not a file name
  EXPECT_EQ(opt.certificate, "x/~/y");
  unlink(path.c_str());
}

// initialize() reads the environment and caches the home directory, so each
// case runs in a fresh process of its own (a re-executed death-test child).
// The child re-runs the test body; it finds the parent's directory through
// the environment instead of making its own.
class StartupFilesDeathTest : public ::testing::Test {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char *d = getenv("TARVA_TEST_HOME")) {
      home = d;
    } else {
      char dir[] = "/tmp/tarva_home_XXXXXX";
      ASSERT_TRUE(mkdtemp(dir));
      home = dir;
      owner = true;
      setenv("TARVA_TEST_HOME", dir, 1);
    }
    if (const char *h = getenv("HOME")) saved_home = h;
    setenv("HOME", home.c_str(), 1);
    unsetenv("TARVARC");
    unsetenv("SYSTEM_TARVARC");
    defaults();
  }
  void TearDown() override {
    if (saved_home)
      setenv("HOME", saved_home->c_str(), 1);
    else
      unsetenv("HOME");
    unsetenv("TARVARC");
    unsetenv("SYSTEM_TARVARC");
    if (owner) {
      unsetenv("TARVA_TEST_HOME");
      std::string cmd = "rm -rf '" + home + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }
  void put(const std::string &name, const std::string &content) {
    std::ofstream(home + "/" + name) << content;
  }
  std::string home;
  std::optional<std::string> saved_home;
  bool owner = false;
};

TEST_F(StartupFilesDeathTest, UserFileOrTarvarcIsRead) {
  put(".tarvarc", "tries = 7\n");
  put("other", "tries = 8\n");
  EXPECT_EXIT(
      {
        initialize();
        exit(opt.tries);
      },
      testing::ExitedWithCode(7), "");
  // An empty TARVARC means the user file.
  setenv("TARVARC", "", 1);
  EXPECT_EXIT(
      {
        initialize();
        exit(opt.tries);
      },
      testing::ExitedWithCode(7), "");
  setenv("TARVARC", (home + "/other").c_str(), 1);
  EXPECT_EXIT(
      {
        initialize();
        exit(opt.tries);
      },
      testing::ExitedWithCode(8), "");
}

TEST_F(StartupFilesDeathTest, TarvarcNamingAMissingFileExitsWithStatus1) {
  setenv("TARVARC", (home + "/missing").c_str(), 1);
  EXPECT_EXIT(initialize(), testing::ExitedWithCode(1),
              "^tarva: TARVARC points to " + home +
                  "/missing, which doesn't exist.\n$");
}

TEST_F(StartupFilesDeathTest, ErrorsInSystemAndUserFilesExitWithStatus2) {
  put("sys", "bogus = 1\ntries = 3\n");
  setenv("SYSTEM_TARVARC", (home + "/sys").c_str(), 1);
  EXPECT_EXIT(initialize(), testing::ExitedWithCode(2),
              "Unknown command 'bogus' in " + home + "/sys at line 1.\n"
              "Parsing system tarvarc file \\(env SYSTEM_TARVARC\\) failed.  "
              "Please check\n'" + home + "/sys',\nor specify a different file "
              "using --config.\n$");

  // A missing SYSTEM_TARVARC is passed over; the user file's errors end the
  // run only after all its lines were applied.
  setenv("SYSTEM_TARVARC", (home + "/nosys").c_str(), 1);
  put(".tarvarc", "tries = x\nquota = 5k\n");
  EXPECT_EXIT(
      {
        initialize();
        exit(0);
      },
      testing::ExitedWithCode(2), "Error in " + home + "/.tarvarc at line 1");
}

} // namespace
