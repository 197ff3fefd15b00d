// The command interpreter of -x, and making names safe for the shell and for a terminal.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host/host.h"
#include "host/internal.h"

extern char** environ;

namespace host {

std::string command_text(const std::string& text) { return detail::name_to_host(text); }

int run_command(const std::string& command, bool native, const std::string* arg) {
  flush_out();
  detail::term_finish();
  std::string interp = "/bin/sh";
  if (auto c = env("COMSPEC"); c && !c->empty()) interp = native_path(c->c_str());
  std::string cmd = native ? command : detail::name_to_host(command);
  std::string arg0 = "vorle", arg1 = arg ? *arg : std::string();
  char* argv[] = {interp.data(), const_cast<char*>("-c"), cmd.data(), arg ? arg0.data() : nullptr,
                  arg1.data(), nullptr};

  // The zone put in for the program's own clock is not the child's business.
  std::vector<char*> envp;
  bool drop_tz = detail::tz_defaulted();
  for (char** e = environ; *e; e++)
    if (!(drop_tz && std::strncmp(*e, "TZ=", 3) == 0)) envp.push_back(*e);
  envp.push_back(nullptr);

  // As system() does: the interpreter owns the keyboard signals while it runs.
  struct sigaction ign, old_int, old_quit;
  std::memset(&ign, 0, sizeof ign);
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGQUIT, &ign, &old_quit);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def, none;
  sigemptyset(&def);
  for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&def, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawnp(&pid, interp.c_str(), nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);

  int result = -1;
  int keyboard_signal = 0;
  if (rc == 0) {
    int status;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w == pid) {
      if (WIFEXITED(status))
        result = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        result = 128 + WTERMSIG(status);
      if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
        keyboard_signal = WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  // The key was meant for the whole run, which the command kept from hearing it.
  if (keyboard_signal != 0) raise(keyboard_signal);
  return result;
}

std::string shell_quote(const std::string& name) {
  std::string r = "'";
  for (char c : name) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  r += '\'';
  return r;
}

std::string terminal_safe(const std::string& name, Stream dest) {
  // kErr also stands for the console, which callers reach with the same texts.
  bool tty = dest == kOut ? out_is_terminal() : isatty(2) || isatty(detail::console_fd());
  if (!tty) return name;
  std::string r = name;
  // Control bytes are never trail bytes, so a byte-wise pass keeps double-byte characters.
  for (char& c : r) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return r;
}

}  // namespace host
