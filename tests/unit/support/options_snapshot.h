// The options record put back as it was: a test sets options freely and
// leaves the next test the record it found.
#pragma once

#include "core/options.h"

// Takes a copy of `opt` when made and puts it back when destroyed.  As a
// local it guards one test; as a fixture member it is made before SetUp and
// destroyed after TearDown.
class options_snapshot {
public:
  options_snapshot() : saved_(opt) {}
  ~options_snapshot() { restore(); }
  options_snapshot(const options_snapshot &) = delete;
  options_snapshot &operator=(const options_snapshot &) = delete;

  // Put the record back now, as it was when the snapshot was taken.
  void restore() const { opt = saved_; }
  const options &saved() const { return saved_; }

private:
  options saved_;
};
