// Direct console output and key input without echo.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {

// The one console of the process (the terminal, or standard error), opened on first use.
int con_fd = -1;
bool con_convert = false;

// Terminal state while a key is awaited, for the signal handler to put back.
volatile sig_atomic_t key_fd = -1;
struct termios key_saved;  // the mode found
struct termios key_set;    // the mode set, as the terminal took it
// The signals that end the program as they come (a handler of the program's own may then let
// it go on), and the stop of Ctrl-Z, after which the wait goes on in key mode.
constexpr int kKeySignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM,
                               SIGUSR1, SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF};
struct sigaction key_old[sizeof kKeySignals / sizeof kKeySignals[0]];
struct sigaction key_old_stop;

bool same_mode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Puts back the mode found, but only while the terminal is still in the mode set here. A
// program sharing the terminal (a pager reading the output) may have set a mode of its own
// before, which was found here, and given the user's back since: putting back what was found
// would leave the terminal without echo after both have gone. Safe in a signal handler.
void key_restore(int fd) {
  struct termios now;
  if (tcgetattr(fd, &now) == 0 && same_mode(now, key_set)) tcsetattr(fd, TCSANOW, &key_saved);
}

void key_restore_on_signal(int sig) {
  int fd = key_fd;
  if (fd >= 0) key_restore(fd);
  for (size_t i = 0; i < sizeof kKeySignals / sizeof kKeySignals[0]; i++)
    if (kKeySignals[i] == sig) sigaction(sig, &key_old[i], nullptr);
  // Delivered again when this handler returns, now to the handler that was there before.
  raise(sig);
}

// Ctrl-Z at a question: the shell gets the terminal in the user's mode while the program is
// stopped. The wait, interrupted, sets its mode again once the program goes on.
void key_stop_on_signal(int) {
  int fd = key_fd;
  if (fd >= 0) key_restore(fd);
  struct sigaction dfl, mine;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &mine, nullptr);
}

void key_enter(int fd, const struct termios& raw) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = key_restore_on_signal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kKeySignals / sizeof kKeySignals[0]; i++)
    sigaction(kKeySignals[i], &sa, &key_old[i]);
  // Only a stop that would stop the program anyway: an ignored one stays ignored.
  sigaction(SIGTSTP, nullptr, &key_old_stop);
  if (key_old_stop.sa_handler == SIG_DFL) {
    sa.sa_handler = key_stop_on_signal;
    sigaction(SIGTSTP, &sa, nullptr);
  }
  // No signal between setting the mode and knowing how the terminal took it.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kKeySignals) sigaddset(&block, sig);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetattr(fd, TCSANOW, &raw);
  if (tcgetattr(fd, &key_set) != 0) key_set = raw;
  key_fd = fd;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void key_leave(int fd) {
  key_restore(fd);
  key_fd = -1;
  for (size_t i = 0; i < sizeof kKeySignals / sizeof kKeySignals[0]; i++)
    sigaction(kKeySignals[i], &key_old[i], nullptr);
  sigaction(SIGTSTP, &key_old_stop, nullptr);
}

int read_byte(int fd) {
  unsigned char c;
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) return -2;
    return -1;
  }
}

int terminal_key(int fd) {
  if (tcgetattr(fd, &key_saved) != 0) {
    int k;
    while ((k = read_byte(fd)) == -2) {
    }
    return k;
  }
  struct termios raw = key_saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  for (;;) {
    key_enter(fd, raw);
    int k = read_byte(fd);
    key_leave(fd);
    // Interrupted by a signal whose handler let the program go on: wait again.
    if (k != -2) return k;
  }
}

}  // namespace

namespace detail {
int console_fd() {
  if (con_fd >= 0) return con_fd;
  const char* v = std::getenv("VORLE_CONSOLE");
  if (v && std::strcmp(v, "stderr") == 0) {
    con_fd = 2;
  } else {
    con_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (con_fd < 0) con_fd = 2;
  }
  con_convert = out_fd_converts(con_fd);
  return con_fd;
}
void refresh_console() {
  if (con_fd >= 0) con_convert = out_fd_converts(con_fd);
}
}  // namespace detail

void con_write(const char* p, size_t n) {
  if (detail::capture) {
    detail::record('c', 0, nullptr, p, n);
    return;
  }
  detail::before_output();
  flush_out();
  int fd = detail::console_fd();
  if (n == 0) return;
  // On standard error the console shares the stream's form, and its place in the order.
  if (fd == 2)
    detail::stderr_write(p, n);
  else
    detail::term_write(fd, p, n, con_convert);
}

void con_write_name(const char* p, size_t n) {
  if (detail::capture) {
    detail::record_name('C', 0, nullptr, p, n);
    return;
  }
  detail::before_output();
  flush_out();
  int fd = detail::console_fd();
  if (!host::utf8() || !(fd == 2 ? detail::stderr_converts() : con_convert)) {
    con_write(p, n);
    return;
  }
  // What the converters hold back goes first; the name needs none of their work.
  detail::term_finish();
  std::string disk = detail::disk_spelling(std::string(p, n));
  detail::write_all(fd, disk.data(), disk.size());
}

bool console_is_terminal() { return isatty(detail::console_fd()) == 1; }

int read_key() {
  detail::before_output();
  flush_out();
  detail::term_finish();
  // Questions are answered where they are shown: at the terminal, even when standard input
  // brings the text or the file list being searched. Standard input answers only when there
  // is no terminal, or when the console is sent to standard error.
  const char* v = std::getenv("VORLE_CONSOLE");
  if (!(v && std::strcmp(v, "stderr") == 0)) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      int k = terminal_key(fd);
      ::close(fd);
      return k;
    }
  }
  if (isatty(0)) return terminal_key(0);
  unsigned char c;
  return detail::stdin_read(&c, 1) == 1 ? c : -1;
}

}  // namespace host
