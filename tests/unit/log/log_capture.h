// Test helpers: a log written to a temporary file, and the options record
// restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "../support/options_snapshot.h"

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string read_stream(FILE *fp) {
  fflush(fp);
  rewind(fp);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  return out;
}

// Opens the log on a fresh temporary file; closes it again at the end.
struct LogToFile {
  std::string path;
  LogToFile() {
    char tmpl[] = "/tmp/tarva-logtest-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
    log_init(path.c_str(), false);
  }
  ~LogToFile() {
    log_set_warc_log_fp(nullptr);
    log_close();
    unlink(path.c_str());
  }
  std::string text() {
    logflush();
    return read_file(path);
  }
};

// Keeps the options record as it was before the test.
class OptionsGuard : public ::testing::Test {
protected:
  void SetUp() override { saved_.emplace(); }
  void TearDown() override { saved_.reset(); }
  std::optional<options_snapshot> saved_;
};
