/*
 * Checks how a prefix and a space-separated text are laid out within a width: each test passes
 * both through one helper that captures standard output and compares the exact text or its line
 * lengths.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/help.h"

namespace {

std::string formatted(const char *prefix, const char *text, int width) {
  testing::internal::CaptureStdout();
  int r = format_and_print_line(prefix, text, width);
  // The capture works on the file descriptor, so text still in the stdio buffer has to reach it
  // before being read back.
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  return out;
}

TEST(FormatAndPrintLine, FirstWordStartsAnIndentedLine) {
  EXPECT_EQ(formatted("Locale: ", "/usr/local/share/locale", 72),
            "Locale: \n    /usr/local/share/locale \n");
}

TEST(FormatAndPrintLine, WrapsWhenTheBudgetRunsOut) {
  // Budget 10 - 4 = 6 per line: "aa bb " fills it (2+1+2+1), "cc" wraps.
  EXPECT_EQ(formatted("P: ", "aa bb cc", 10), "P: \n    aa bb \n    cc \n");
  // A word longer than a whole line still gets a line of its own.
  EXPECT_EQ(formatted("P: ", "a verylongword b", 10), "P: \n    a \n    verylongword \n    b \n");
}

TEST(FormatAndPrintLine, RunsOfSpacesMakeNoEmptyWords) {
  EXPECT_EQ(formatted("C: ", "gcc  -O2 ", 72), "C: \n    gcc -O2 \n");
}

TEST(FormatAndPrintLine, EveryLineStaysWithinTheLength) {
  std::string text;
  // Words of 7 or 8 characters plus a space make 350 in all, far past the 68 left after the
  // indent, so wrapping must happen several times.
  for (int i = 0; i < 40; ++i) text += "-Dword" + std::to_string(i) + " ";
  std::string out = formatted("Compile: ", text.c_str(), 72);
  size_t start = 0;
  // The measured length includes the indent and the trailing space but not the newline.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 72u) << out.substr(start, nl - start);
}

}  // namespace
