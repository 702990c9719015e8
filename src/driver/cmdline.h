// The command line applied to the options record: a first pass that only
// looks for --config and --no-config, and a second that turns every option,
// left to right, into configuration commands and collects the URLs.
// Neither ends the process: a rejected option or value is reported on
// standard error and handed back as the exit status the caller ends with,
// so that the whole argument vector can be exercised in-process.
//
// Both passes run getopt over ARGV, which they permute; call init_switches
// first.
#pragma once

#include <string>
#include <vector>

enum class config_choice {
  read_startup_files, // neither --config nor --no-config
  skip_startup_files, // --no-config, or --config read successfully
  failed,             // the --config file had errors (reported; exit status 2)
};
config_choice scan_for_config(int argc, char **argv);

struct command_line {
  std::vector<std::string> urls; // every argument that is no option, in order
  bool append_to_log = false;    // -a named the log file
  // An option that runs a function which does not return (--help,
  // --version): the pass stopped there and the caller calls it.
  void (*pending)() = nullptr;
  // Non-zero when an option or its value was rejected (already reported):
  // the status the program ends with.
  int exit_status = 0;
};
command_line apply_command_line(int argc, char **argv);
