// The console channel and key input: standard input when it is not a terminal, a pseudo-
// terminal in no-echo mode otherwise, restored afterwards and on a signal; terminal output
// converted to UTF-8.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>


#include "host/host.h"
#include "host_testutil.h"

using hosttest::u8;

namespace {

// Waits until the terminal behind fd has echo off (read_key has set it up).
bool wait_for_raw(int fd) {
  for (int i = 0; i < 500; i++) {
    struct termios t;
    if (tcgetattr(fd, &t) == 0 && !(t.c_lflag & ECHO)) return true;
    usleep(10000);
  }
  return false;
}

// Runs fn in a child on a new pseudo-terminal; input (if any) is typed once the child's
// terminal is in no-echo mode. Yields everything the terminal showed.
std::string on_pty(const std::function<void()>& fn, const std::string& input, int* status) {
  int master;
  std::fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    fn();
    _exit(0);
  }
  if (!input.empty()) {
    EXPECT_TRUE(wait_for_raw(master));
    EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  std::string shown;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      shown.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child has gone
  }
  int st;
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  ::close(master);
  return shown;
}

std::string mode_text(int fd) {
  struct termios t;
  tcgetattr(fd, &t);
  return std::string(t.c_lflag & ECHO ? "echo" : "noecho") + (t.c_lflag & ICANON ? "/canon" : "/raw");
}

void say(const std::string& s) {
  if (::write(1, s.data(), s.size()) < 0) _exit(98);
}

TEST(HostConsole, KeyFromTerminalWithoutEchoAndRestored) {
  int status;
  std::string shown = on_pty(
      [] {
        setenv("LC_ALL", "C", 1);
        int k = host::read_key();
        say("key=" + std::to_string(k) + " " + mode_text(0) + "|");
      },
      "x", &status);
  EXPECT_EQ(status, 0);
  // No "x" echoed before the report, and the terminal is back in its old mode.
  EXPECT_EQ(shown, "key=120 echo/canon|");
}

TEST(HostConsole, TerminalRestoredWhenASignalEndsTheWait) {
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGALRM}) {
    int status;
    std::string shown = on_pty(
        [sig] {
          pid_t g = fork();
          if (g == 0) {
            host::read_key();
            _exit(0);
          }
          bool raw = wait_for_raw(0);
          kill(g, sig);
          int st;
          waitpid(g, &st, 0);
          say(std::string(raw ? "raw " : "never-raw ") +
              (WIFSIGNALED(st) && WTERMSIG(st) == sig ? "killed " : "survived ") + mode_text(0));
        },
        "", &status);
    EXPECT_EQ(shown, "raw killed echo/canon") << sig;
  }
}

// Ctrl-Z at a question hands the shell the terminal in its usual mode; going on, the wait is in
// key mode again, and its end restores the mode once more.
TEST(HostConsole, TerminalRestoredWhileStopped) {
  int status;
  std::string shown = on_pty(
      [] {
        pid_t g = fork();
        if (g == 0) {
          // A job of its own in the foreground, as a shell starts it: a stop then stops it.
          setpgid(0, 0);
          signal(SIGTTOU, SIG_IGN);
          tcsetpgrp(0, getpid());
          signal(SIGTTOU, SIG_DFL);
          host::read_key();
          _exit(0);
        }
        std::string said = wait_for_raw(0) ? "raw " : "never-raw ";
        kill(g, SIGTSTP);
        int st;
        waitpid(g, &st, WUNTRACED);
        said += std::string(WIFSTOPPED(st) ? "stopped " : "not-stopped ") + mode_text(0) + " ";
        kill(g, SIGCONT);
        said += wait_for_raw(0) ? "raw-again " : "not-raw-again ";
        kill(g, SIGTERM);
        waitpid(g, &st, 0);
        said += std::string(WIFSIGNALED(st) ? "killed " : "survived ") + mode_text(0);
        say(said);
      },
      "", &status);
  EXPECT_EQ(shown, "raw stopped echo/canon raw-again killed echo/canon");
}

TEST(HostConsole, KeysFromStandardInputWhenItIsNotATerminal) {
  auto r = hosttest::in_child([](int report) {
    int p[2];
    if (pipe(p) != 0) _exit(9);
    dup2(p[0], 0);
    setenv("VORLE_CONSOLE", "stderr", 1);  // answers from standard input even at a terminal
    std::string in = "line one\r\nyZ";
    if (::write(p[1], in.data(), in.size()) < 0) _exit(9);
    ::close(p[1]);
    std::string got;
    {
      host::TextReader tr;
      tr.open_stdin();
      std::string line;
      tr.gets(line, 100);
      got = line + "|";
    }
    // The reader read ahead; what it did not use still answers the prompts.
    for (int i = 0; i < 3; i++) got += std::to_string(host::read_key()) + " ";
    hosttest::report(report, got);
  });
  EXPECT_EQ(r.out, "line one\n|121 90 -1 ");
}

TEST(HostConsole, ConsoleOnStandardErrorInOrderWithOutput) {
  hosttest::TempDir dir;
  std::string out_path = dir / "out", err_path = dir / "err";
  auto r = hosttest::in_child([&](int report) {
    setenv("VORLE_CONSOLE", "stderr", 1);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    host::redirect_output(out, true);
    host::write_raw(host::kOut, "1", 1);
    host::con_write("\x82", 1);  // half a character: no terminal, so written as it comes
    hosttest::report(report, hosttest::get_file(out_path));
    host::write_text(host::kErr, "\xA0\n", 2);
    host::con_write("\x07", 1);
  });
  EXPECT_EQ(r.out, "1");
  EXPECT_EQ(hosttest::get_file(err_path), "\x82\xA0\r\n\x07");
}

TEST(HostConsole, TerminalOutputConvertedUnderUtf8) {
  int status;
  std::string shown = on_pty(
      [] {
        setenv("LC_ALL", "C.UTF-8", 1);
        struct termios t;
        tcgetattr(1, &t);
        t.c_oflag &= ~OPOST;  // show the bytes exactly as written
        tcsetattr(1, TCSANOW, &t);
        char* argv[] = {const_cast<char*>("vorle"), nullptr};
        host::startup(1, argv);
        host::write_text(host::kErr, "漢字\n", 5);
        host::con_write("\x82", 1);
        host::con_write("\xA0", 1);
        host::write_raw(host::kOut, "\xB1\x85\x40\n", 4);
        std::string safe = host::terminal_safe("a\x1b[2Jb\x7f", host::kErr);
        host::write_raw(host::kErr, safe.data(), safe.size());
        host::exit(0);
      },
      "", &status);
  EXPECT_EQ(status, 0);
  // The standard-error write flushes the buffered output line first.
  std::string expect = std::string(u8(u8"漢字\r\nあｱ")) + "\x85\x40\n" + "a?[2Jb?";
  EXPECT_EQ(shown, expect);
}

TEST(HostConsole, TerminalOutputUnconvertedUnderC) {
  int status;
  std::string shown = on_pty(
      [] {
        setenv("LC_ALL", "C", 1);
        struct termios t;
        tcgetattr(1, &t);
        t.c_oflag &= ~OPOST;
        tcsetattr(1, TCSANOW, &t);
        char* argv[] = {const_cast<char*>("vorle"), nullptr};
        host::startup(1, argv);
        host::write_text(host::kErr, "漢字\n", 5);
        host::exit(0);
      },
      "", &status);
  EXPECT_EQ(shown, "漢字\r\n");
}

}  // namespace
