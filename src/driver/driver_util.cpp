// Driver services: durations, the password prompt, log redirection on signals, locale.
#include "driver/driver_util.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libintl.h>
#include <termios.h>
#include <unistd.h>

#include "core/options_write.h"
#include "log/log.h"
#include "log/progress.h"
#include "log/quote.h"
#include "core/common.h"
#include "util/fsutil.h"
#include "util/numbers.h"

#ifndef LOCALEDIR
#define LOCALEDIR "/usr/local/share/locale"
#endif

// The static buffer is safe: only the end-of-run summary calls this, once
// every transfer has ended.
const char *secs_to_human_time(double seconds) {
  static char buf[32];
  int secs = static_cast<int>(seconds + 0.5);
  int days = secs / 86400;
  secs %= 86400;
  int hours = secs / 3600;
  secs %= 3600;
  int mins = secs / 60;
  secs %= 60;
  if (days)
    snprintf(buf, sizeof buf, _("%dd %dh %dm %ds"), days, hours, mins, secs);
  else if (hours)
    snprintf(buf, sizeof buf, _("%dh %dm %ds"), hours, mins, secs);
  else if (mins)
    snprintf(buf, sizeof buf, _("%dm %ds"), mins, secs);
  else {
    snprintf(buf, sizeof buf, _("%ss"), print_decimal(seconds).c_str());
  }
  return buf;
}

namespace {
// The terminal state to restore when a signal ends the program while echo
// is off, so that the user's shell does not stay blind.
termios prompt_saved_termios;
volatile sig_atomic_t prompt_tty_fd = -1;
const int prompt_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void prompt_restore_and_reraise(int sig) {
  if (prompt_tty_fd >= 0) tcsetattr(prompt_tty_fd, TCSAFLUSH, &prompt_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}
}

std::optional<std::string> prompt_for_password() {
  if (opt.user)
    fprintf(stderr, _("Password for user %s: "), quote(*opt.user).c_str());
  else
    fprintf(stderr, _("Password: "));
  fflush(stderr);

  // Read from the controlling terminal when there is one, so that a
  // redirected standard input still works; otherwise from standard input.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool own_fd = fd >= 0;
  if (!own_fd) fd = STDIN_FILENO;

  termios saved{};
  bool echo_off = false;
  struct sigaction old_actions[countof(prompt_signals)];
  if (isatty(fd) && tcgetattr(fd, &saved) == 0) {
    prompt_saved_termios = saved;
    prompt_tty_fd = fd;
    struct sigaction restore{};
    restore.sa_handler = prompt_restore_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < countof(prompt_signals); ++i)
      sigaction(prompt_signals[i], &restore, &old_actions[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    echo_off = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }

  std::string line;
  bool got_line = false;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got_line = true;
    if (c == '\n') break;
    // No password is this long; the rest of an endless line is dropped.
    if (line.size() < 8192) line += c;
  }

  if (prompt_tty_fd >= 0) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    prompt_tty_fd = -1;
    for (size_t i = 0; i < countof(prompt_signals); ++i)
      sigaction(prompt_signals[i], &old_actions[i], nullptr);
  }
  if (echo_off) {
    // The user's Enter was not echoed; end the prompt line ourselves.
    if (write(own_fd ? fd : STDERR_FILENO, "\n", 1) < 0) { /* nothing to do */ }
  }
  if (own_fd) close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got_line) return std::nullopt;
  return line;
}

void redirect_output_signal(int signal_number) {
  const char *name = signal_number == SIGHUP    ? "SIGHUP"
                     : signal_number == SIGUSR1 ? "SIGUSR1"
                                                : "WTF?!";
  log_request_redirect_output(name);
  progress_schedule_redirect();
  signal(signal_number, redirect_output_signal);
}

void i18n_initialize() {
  setlocale(LC_ALL, "");
  bindtextdomain("tarva", LOCALEDIR);
  textdomain("tarva");
}

void fork_to_background() {
  bool logfile_changed = false;
  if (!opt.logfile && (!opt.quiet || opt.serverresponse)) {
    // Output would otherwise go to a terminal nobody watches any more.
    std::optional<std::string> created;
    FILE *fp = unique_create("tarva-log", false, &created);
    if (fp) {
      fclose(fp);
      options_record.logfile = created;
      logfile_changed = true;
    }
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid != 0) {
    printf(_("Continuing in background, pid %d.\n"), static_cast<int>(pid));
    if (logfile_changed) printf(_("Output will be written to %s.\n"), quote(*opt.logfile).c_str());
    fflush(stdout);
    exit(0);
  }
  setsid();
  if (!freopen("/dev/null", "r", stdin)) DEBUGP(("Failed to redirect stdin to /dev/null.\n"));
  if (!freopen("/dev/null", "w", stdout)) DEBUGP(("Failed to redirect stdout to /dev/null.\n"));
  if (!freopen("/dev/null", "w", stderr)) DEBUGP(("Failed to redirect stderr to /dev/null.\n"));
}
