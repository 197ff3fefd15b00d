// The command interpreter, shell quoting of names, and names made safe for a terminal.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/internal.h"
#include "host_testutil.h"

namespace {

TEST(HostCommand, ExitStatusAndInterpreter) {
  unsetenv("COMSPEC");
  EXPECT_EQ(host::run_command("exit 3"), 3);
  EXPECT_EQ(host::run_command("true"), 0);
  // $$ is the interpreter's own process number, so the shell itself dies of the signal. With
  // SIGTERM as 15, the result is 128 + 15 = 143.
  EXPECT_EQ(host::run_command("kill -TERM $$"), 128 + SIGTERM);
  // COMSPEC counts anew at each call. An interpreter that cannot be started gives -1, which no
  // exit status (0 to 255) can be mistaken for.
  setenv("COMSPEC", "/no/such/interpreter", 1);
  EXPECT_EQ(host::run_command("true"), -1);
  setenv("COMSPEC", "/bin/sh", 1);
  EXPECT_EQ(host::run_command("exit 4"), 4);
  unsetenv("COMSPEC");
}

TEST(HostCommand, QuotedNamesAddNoCommand) {
  hosttest::TempDir dir;
  const char* names[] = {"plain.txt", "it's.txt", "a'; touch pwned; '", "$(touch pwned)", "`x`\\\"",
                         "\x95\x5C" "x.txt"};
  // The cd makes the temporary directory current, so a touch that broke out of the quotes would
  // leave "pwned" where the check after the loop looks for it.
  for (const char* name : names) {
    std::string cmd = "cd " + host::shell_quote(dir.path()) + " && printf %s " + host::shell_quote(name) +
                      " > out";
    EXPECT_EQ(host::run_command(cmd), 0) << name;
    EXPECT_EQ(hosttest::get_file(dir / "out"), name);
  }
  EXPECT_EQ(hosttest::get_file(dir / "pwned"), "<missing>");
  // A quote inside the name closes the quoted part, stands escaped by itself, and opens a new
  // quoted part.
  EXPECT_EQ(host::shell_quote("it's"), "'it'\\''s'");
}

TEST(HostCommand, DefaultZoneIsNotPassedOn) {
  hosttest::TempDir dir;
  // ${TZ-unset} yields "unset" only if TZ is missing altogether; a TZ passed on empty would print
  // nothing and fail the check.
  std::string cmd = "printf %s \"${TZ-unset}\" > " + host::shell_quote(dir / "tz");
  unsetenv("TZ");
  host::detail::zone_file = "/nonexistent/zone";  // a system without zone data
  host::unix_to_dos(0);  // the program's clock now runs at UTC+9
  host::detail::zone_file = "/etc/localtime";
  EXPECT_EQ(host::run_command(cmd), 0);
  EXPECT_EQ(hosttest::get_file(dir / "tz"), "unset");
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(host::run_command(cmd), 0);
  EXPECT_EQ(hosttest::get_file(dir / "tz"), "UTC0");
  unsetenv("TZ");
}

TEST(HostCommand, OutputFlushedBeforeTheCommandRuns) {
  hosttest::TempDir dir;
  std::string path = dir / "log";
  // The command opens the same file by itself, so O_APPEND is needed here: each writer then adds
  // at the current end and none overwrites the other.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  host::redirect_output(fd, true);
  host::write_text(host::kOut, "before\n", 7);
  host::run_command("printf 'command\\n' >> " + host::shell_quote(path));
  host::write_text(host::kOut, "after\n", 6);
  host::end_redirect();
  ::close(fd);
  // Only text sent through write_text gets CR LF. The command writes to the file directly, so its
  // line keeps the bare LF.
  EXPECT_EQ(hosttest::get_file(path), "before\r\ncommand\nafter\r\n");
}

TEST(HostCommand, TerminalSafeOnlyForTerminals) {
  hosttest::TempDir dir;
  int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0644);
  host::redirect_output(fd, true);
  std::string name = "a\x1b]0;x\x07\x7f\x95\x5C";
  EXPECT_EQ(host::terminal_safe(name, host::kOut), name);  // a file gets the bytes unchanged
  host::end_redirect();
  ::close(fd);
  // The terminal case runs on a pseudo-terminal in the console tests.
}

}  // namespace
