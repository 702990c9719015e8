/*
 * Checks the text made from a command line when its passwords are hidden. Each case lists the
 * words after the program name; a helper sets up the switches, builds an argv from the words and
 * returns the masked string, which is compared whole. Words without a secret have to come through
 * unchanged, so the cases cover masking too much as well as too little.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/argstring.h"
#include "driver/options_table.h"

namespace {

std::string masked(std::vector<std::string> args) {
  init_switches();
  std::vector<char *> argv;
  static char name[] = "tarva";
  argv.push_back(name);
  // The words are this function's own copies, so the pointers are to writable buffers that live
  // until the call returns.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The count leaves out the closing null pointer, as argc does in main.
  return masked_argstring(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(MaskedArgstring, EveryWayOfGivingAPasswordIsMasked) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Each word comes out in quotes with a blank after it, the last one too, and the program name is
  // dropped, so no words give an empty string. A secret value becomes five stars, be it x or pw,
  // while a password inside a URL becomes *password* and the user name stays.
  const Case cases[] = {
      {{}, ""},
      {{"-q", "http://h/"}, "\"-q\" \"http://h/\" "},
      {{"--password=pw"}, "\"--password=*****\" "},
      {{"--password", "pw", "http://h/"}, "\"--password\" \"*****\" \"http://h/\" "},
      {{"--http-passwd=pw", "--ftp-password", "pw", "--proxy-password=pw"},
       "\"--http-passwd=*****\" \"--ftp-password\" \"*****\" \"--proxy-password=*****\" "},
      // A unique prefix is the option itself.
      {{"--http-passwo=pw", "--passw", "pw"},
       "\"--http-passwo=*****\" \"--passw\" \"*****\" "},
      {{"-e", "password = pw", "-ehttp_passwd=pw", "--execute=ftppasswd=pw"},
       "\"-e\" \"password = *****\" \"-ehttp_passwd=*****\" \"--execute=ftppasswd=*****\" "},
      // -e inside a cluster of letters takes the rest of the cluster.
      {{"-qepassword=pw"}, "\"-qepassword=*****\" "},
      {{"-qe", "proxy-password=pw"}, "\"-qe\" \"proxy-password=*****\" "},
      {{"http://u:pw@h/", "u:pw@h/x"}, "\"http://u:*password*@h/\" \"u:*password*@h/x\" "},
      {{"--referer=http://u:pw@h/", "-e", "http_proxy=http://u:pw@p:3128/"},
       "\"--referer=http://u:*password*@h/\" \"-e\" \"http_proxy=http://u:*password*@p:3128/\" "},
      {{"--header", "Authorization: Basic cHc=", "--header=proxy-authorization: x"},
       "\"--header\" \"Authorization: *****\" \"--header=proxy-authorization: *****\" "},
      // After "--" every word is a URL, even one that looks like an option.
      {{"--", "--password=pw", "http://u:pw@h/"},
       "\"--\" \"--password=pw\" \"http://u:*password*@h/\" "},
      // Options whose value is no secret stay as typed.
      {{"--user=me", "-O", "out", "--warc-file=w"},
       "\"--user=me\" \"-O\" \"out\" \"--warc-file=w\" "},
  };
  for (const Case &c : cases) EXPECT_EQ(masked(c.args), c.expected);
}

} // namespace
