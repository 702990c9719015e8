// .netrc parsing (tokens, quoting, macros, warnings) and credential lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "netrc/netrc.h"
#include "core/options.h"

namespace {

struct parsed {
  netrc_list list;
  std::string err;
  // Kept after the file is gone, since the warnings quote the file name and the tests rebuild them
  // from it.
  std::string path;
};

// Goes through a real temporary file because parse_netrc takes a path. The checks are EXPECT, not
// ASSERT, as gtest's ASSERT macros need a function returning void.
parsed parse_text(const std::string &content) {
  // A writable array, because mkstemp replaces the X's in place with the name it chose.
  char path[] = "/tmp/tarva_netrc_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(fd);
  // The capture spans just the parse, so err holds what parse_netrc printed and can be compared as
  // a whole.
  testing::internal::CaptureStderr();
  netrc_list list = parse_netrc(path);
  std::string err = testing::internal::GetCapturedStderr();
  unlink(path);
  return {std::move(list), err, path};
}

// "host login password" per entry; "-" for no host, "~" for no password.
std::string render(const netrc_list &list) {
  std::string out;
  for (const auto &a : list) {
    // The separator goes before every entry but the first, so an empty list renders as "".
    if (!out.empty()) out += " | ";
    out += (a.host ? *a.host : "-") + " " + a.login + " " +
           (a.password ? *a.password : "~");
  }
  return out;
}

TEST(ParseNetrc, Entries) {
  // entries is in render's format. The backslashes in content are C++ escapes first: the quoted
  // password reaches the file as "p \"q\" r" and must come out as p "q" r. In the two macdef rows,
  // the entry open before the macro stays open after it, so password p still goes to h, and a line
  // of blanks ends a macro just as an empty one does.
  struct row {
    const char *content;
    const char *entries;
  } rows[] = {
      {"machine a login x password y default login anonymous password z\n",
       "a x y | - anonymous z"},
      {"machine a\n  login x\n\tpassword y\n\nmachine b login w\n",
       "a x y | b w ~"},
      // No login: no entry.
      {"machine a password y\nmachine b login v\n", "b v ~"},
      {"machine \"my host\" login \"a b\" password \"p \\\"q\\\" r\"\n",
       "my host a b p \"q\" r"},
      {"machine h login a\\ b password x\\\\y\n", "h a b x\\y"},
      // An unterminated quote runs to the end of the line.
      {"machine h login x password \"open ended\n", "h x open ended"},
      // Comments end the line; a '#' inside a token does not.
      {"machine h # login x\nlogin y password p#q # tail\n", "h y p#q"},
      // Keywords are exact lower case; values may be keyword words.
      {"machine h login machine password login\n", "h machine login"},
      // Macro bodies are skipped up to the next empty line.
      {"machine h login x\nmacdef init\nmachine evil login e\ncd /\n\n"
       "password p\n",
       "h x p"},
      {"machine h login x\nmacdef init\n   \nmachine g login y\n", "h x ~ | g y ~"},
      // The value may sit on the next line.
      {"machine\nh login\nx\n", "h x ~"},
      {"", ""},
  };
  for (const auto &r : rows) {
    parsed p = parse_text(r.content);
    EXPECT_EQ(render(p.list), r.entries) << r.content;
    // Every row must also parse silently, including the entry dropped for lack of a login and the
    // quote left open.
    EXPECT_EQ(p.err, "") << r.content;
  }
}

TEST(ParseNetrc, WarningsAndUnknownTokens) {
  parsed p = parse_text("login x password y\n"
                        "machine a frob login w\n"
                        "macdef m\n");
  // The login and password before any machine leave no entry behind. After the unknown frob, login
  // w still goes to machine a, and a macdef cut off by the end of the file gives no warning.
  EXPECT_EQ(render(p.list), "a w ~");
  EXPECT_EQ(p.err,
            "tarva: " + p.path + ":1: warning: 'login' token appears before "
            "any machine name\n"
            "tarva: " + p.path + ":1: warning: 'password' token appears before "
            "any machine name\n"
            "tarva: " + p.path + ":2: unknown token \"frob\"\n");

  // A misspelt keyword is reported, the password after it is not.
  p = parse_text("machine h login x passwd s3cret\nfrob password y\n");
  // The password is y, not s3cret: an unknown token does not act as a keyword, and the entry for h
  // stays open across it and across the line end.
  EXPECT_EQ(render(p.list), "h x y");
  EXPECT_EQ(p.err, "tarva: " + p.path + ":1: unknown token \"passwd\"\n"
                   "tarva: " + p.path + ":2: unknown token \"frob\"\n");

  testing::internal::CaptureStderr();
  // An unreadable file yields an empty list and one message, not a failure the caller must handle.
  EXPECT_TRUE(parse_netrc("/nonexistent/.netrc").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarva: Cannot read /nonexistent/.netrc (No such file or directory).\n");
}

TEST(NetrcLookup, FillsOnlyWhatIsMissing) {
  netrc_list list = parse_text("machine a login x password y\n"
                               "machine A login second password s\n"
                               "machine nopw login n\n"
                               "default login anonymous password z\n")
                        .list;
  // A null *_in means the caller does not know that value; a null *_out means the lookup must
  // leave it unset. In the last row the known login u differs from the default entry's anonymous,
  // so password z is withheld.
  struct row {
    const char *host;
    const char *login_in, *password_in;
    bool use_default;
    const char *login_out, *password_out;
  } rows[] = {
      {"a", nullptr, nullptr, false, "x", "y"},
      {"A", nullptr, nullptr, false, "x", "y"}, // first match, case folded
      {"a", "x", nullptr, false, "x", "y"},
      {"a", "w", nullptr, false, "w", nullptr}, // another user's password: no
      {"a", nullptr, "given", false, "x", "y"},
      {"a", "u", "given", false, "u", "given"}, // both known: untouched
      {"nopw", nullptr, "given", false, "n", "given"},
      {"nopw", "n", nullptr, false, "n", nullptr},
      // Unknown hosts: only FTP (use_default) takes the default entry.
      {"b", nullptr, nullptr, false, nullptr, nullptr},
      {"b", nullptr, nullptr, true, "anonymous", "z"},
      {"b", nullptr, "given", true, "anonymous", "given"},
      {"b", "u", nullptr, true, "u", nullptr},
  };
  for (const auto &r : rows) {
    // Fresh copies for each row, since netrc_lookup writes its results through these pointers.
    const char *login = r.login_in, *password = r.password_in;
    netrc_lookup(list, r.host, &login, &password, r.use_default);
    std::string where = std::string(r.host) + " " + (r.login_in ? r.login_in : "-");
    if (r.login_out) {
      ASSERT_TRUE(login) << where;
      EXPECT_STREQ(login, r.login_out) << where;
    } else {
      EXPECT_EQ(login, nullptr) << where;
    }
    if (r.password_out) {
      ASSERT_TRUE(password) << where;
      EXPECT_STREQ(password, r.password_out) << where;
    } else {
      EXPECT_EQ(password, nullptr) << where;
    }
  }

  const char *login = nullptr, *password = nullptr;
  // use_default has nothing to fall back on in an empty list.
  netrc_lookup(netrc_list{}, "a", &login, &password, true);
  EXPECT_EQ(login, nullptr);
}

// search_netrc reads $HOME/.netrc once per process: run it in a re-executed
// death-test child, which finds the parent's directory through the
// environment.
TEST(SearchNetrcDeathTest, ReadsTheHomeNetrcUnlessTurnedOff) {
  // In this style the child runs the test again from the top, so it passes through the setup below
  // before reaching its own EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool owner = false;
  std::string home;
  // Set by the parent further down and inherited by the child, which therefore reuses the
  // directory and leaves owner false.
  if (const char *d = getenv("TARVA_TEST_NETRC_HOME")) {
    home = d;
  } else {
    char dir[] = "/tmp/tarva_netrc_home_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    home = dir;
    owner = true;
    setenv("TARVA_TEST_NETRC_HOME", dir, 1);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any child reads it.
    std::ofstream(home + "/.netrc") << "machine h login x password y\n";
  }
  // Copied, because setenv may invalidate what getenv returned; the optional tells an unset HOME
  // from an empty one.
  std::optional<std::string> saved_home;
  if (const char *h = getenv("HOME")) saved_home = h;
  setenv("HOME", home.c_str(), 1);

  auto lookup = [](bool use_netrc) {
    defaults();
    // Set after defaults(), so that nothing done there can override the value under test.
    opt.netrc = use_netrc;
    const char *login = nullptr, *password = nullptr;
    search_netrc("h", &login, &password, false);
    bool found = login && password && std::string(login) == "x" &&
                 std::string(password) == "y";
    // Ends the child with its result as status: 10 for the expected pair, 11 for a login with
    // anything else wrong, 12 for no login.
    exit(found ? 10 : login ? 11 : 12);
  };
  // Each EXPECT_EXIT has its own child, so the file read once here cannot affect the next check.
  // The empty pattern accepts any stderr output.
  EXPECT_EXIT(lookup(true), testing::ExitedWithCode(10), "");
  EXPECT_EXIT(lookup(false), testing::ExitedWithCode(12), "");

  if (saved_home)
    setenv("HOME", saved_home->c_str(), 1);
  else
    unsetenv("HOME");
  // Only the process that created the directory removes it; a directory taken from the environment
  // is left alone.
  if (owner) {
    unsetenv("TARVA_TEST_NETRC_HOME");
    std::string cmd = "rm -rf '" + home + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
}

} // namespace
