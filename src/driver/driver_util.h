// Small services of the program driver that other modules and the tests
// reach: duration text for summaries, the no-echo password prompt, the
// handler that moves output to a log file on SIGHUP/SIGUSR1, and the
// locale and message-catalogue set-up, going to the background.
#pragma once

#include <optional>
#include <string>

// "1d 0h 0m 0s", "1h 1m 1s", "2m 5s" or "12.5s".  Static 32-byte buffer,
// overwritten by the next call.
const char *secs_to_human_time(double seconds);

// Ask on standard error ("Password for user 'U': " or "Password: ") and read
// one line from the terminal with echo off.  Nothing when no line could be
// read.
std::optional<std::string> prompt_for_password();

// Handler for SIGHUP and SIGUSR1: records the request to move output to a
// log file; the log and the progress gauge act on it at their next output.
void redirect_output_signal(int signal_number);

// Forks; the parent reports the child's pid (and the log file chosen, when
// output would otherwise be lost) and exits 0; the child starts a new
// session with standard streams on /dev/null and returns.
void fork_to_background();

// Locale of every category from the environment; catalogue domain "tarva".
void i18n_initialize();
