/*
 * Checks how result codes turn into the program's exit status. A table first maps single codes to
 * their classes, including numbers without a class of their own, which fall into 9. The folding
 * test then reports several codes in a row and reads back the one status that remains.
 */
#include <gtest/gtest.h>

#include "core/exits.h"

namespace {

TEST(ExitStatus, ClassTable) {
  struct Case { int code; int cls; };
  const Case cases[] = {
      {RES_OK, 0},          {RES_HOST_FAILED, 4},     {RES_CONNECT_FAILED, 4},
      {RES_FILE_OPEN_FAILED, 3}, {RES_CERT_VERIFY_FAILED, 5},
      {RES_AUTH_FAILED, 6}, {RES_HTTP_READ_ERROR, 7}, {RES_BAD_STATUS, 8},
      {RES_URL_ERROR, 9},   {RES_REDIRECT, 9},        {RES_NOT_NEEDED, 9},
      {29, 9},              {RES_WARC_TMP_WRITE_FAILED, 9}, {51, 9}, {-1, 9},
  };
  for (const Case &c : cases) EXPECT_EQ(get_status_for_err(c.code), c.cls) << c.code;
}

}  // namespace

// The fold keeps process-wide state, so each scenario runs in a child.
static int run_fold(std::initializer_list<uerr_t> codes) {
  for (uerr_t c : codes) EXPECT_EQ(inform_exit_status(c), c);
  return get_exit_status();
}

// Class 4 wins over 8 in either order, so the lower nonzero class is kept. Class 9 gives way to 8
// and is turned into 1 when alone.
TEST(ExitStatusDeathTest, Folding) {
  EXPECT_EXIT(exit(run_fold({RES_OK, RES_OK})), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit(run_fold({RES_HOST_FAILED, RES_BAD_STATUS})), testing::ExitedWithCode(4), "");
  EXPECT_EXIT(exit(run_fold({RES_BAD_STATUS, RES_HOST_FAILED})), testing::ExitedWithCode(4), "");
  EXPECT_EXIT(exit(run_fold({RES_URL_ERROR})), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exit(run_fold({RES_URL_ERROR, RES_BAD_STATUS})), testing::ExitedWithCode(8), "");
  EXPECT_EXIT(exit(run_fold({RES_OK, RES_CLOSE_FAILED})), testing::ExitedWithCode(3), "");
}
