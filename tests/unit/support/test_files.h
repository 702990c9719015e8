// Small file helpers shared by the unit-test programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Everything written to `f` so far, read back from its start.
inline std::string file_contents(FILE *f) {
  fflush(f);
  rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// A scratch directory removed at the end of the test.
struct temp_dir {
  std::string path;
  temp_dir() {
    char tmpl[] = "/tmp/tarva-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char *name) const { return path + "/" + name; }
};

inline void write_file(const std::string &name, const std::string &data) {
  FILE *fp = fopen(name.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
}

