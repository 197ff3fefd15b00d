// Replacement as the user meets it: -o specifications on the command line and from standard
// input, the confirmation dialogue, and files written back with numbered backups, including
// what happens to a file when the disk, a rename or an interrupt gets in the way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace {
using e2e::Case;
using e2e::File;
using e2e::sj;

const File kText{"A.TXT", "abc xyz\r\nfoo\r\nabcabc\r\n"};

// The place of an error report ("setrplc.cpp -114：") says nothing about behaviour.
std::string mask_place(const std::string& text) {
  static const std::regex place("[a-z_]+\\.cpp -[0-9]+");
  return std::regex_replace(text, place, "*.cpp -*");
}

using e2e::slurp;

// Every file of a directory (names relative to it) with its content.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == ".stdin") continue;
    files[fs::relative(e.path(), dir).string()] = slurp(e.path());
  }
  return files;
}

struct Outcome {
  e2e::Result got;
  std::map<std::string, std::string> files;  // what the scratch directory holds afterwards
  std::string dir;
};

// Runs with UTF-8 arguments and input; keeps the scratch directory for a look at the files.
Outcome run_in(std::vector<std::string> args, std::vector<File> files,
               std::vector<std::pair<std::string, std::string>> env = {},
               const std::string& input = "") {
  e2e::Run r;
  for (auto& a : args) r.args.push_back(sj(a));
  r.env = std::move(env);
  r.files = std::move(files);
  r.input = input;
  Outcome o;
  o.got = e2e::run(r, &o.dir);
  o.got.out = mask_place(e2e::mask(o.got.out));
  o.got.err = mask_place(e2e::mask(o.got.err));
  o.files = tree(o.dir);
  return o;
}

struct Cleanup {
  std::string dir;
  ~Cleanup() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// Starts vorle in dir (LC_ALL=C, the console on standard error) with standard input and error
// as given (-1: /dev/null; stdin -2: closed) and standard output on /dev/null, for the tests
// that need the files of a directory of their own or a process to signal.
pid_t start_in(const std::string& dir, const std::vector<const char*>& args, int in, int err,
               bool own_session = false, bool as_nobody = false,
               rlim_t file_limit = RLIM_INFINITY) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // No core file of a signal that would leave one among the files the test looks at.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (file_limit != RLIM_INFINITY) {
    struct rlimit fsize = {file_limit, file_limit};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(124);
  }
  // Root may write anywhere: a test of permissions runs the program as nobody.
  if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  if (chdir(dir.c_str()) != 0) _exit(126);
  int devnull = open("/dev/null", O_RDWR);
  if (in == -2) {
    close(0);
  } else {
    dup2(in >= 0 ? in : devnull, 0);
  }
  dup2(devnull, 1);
  dup2(err >= 0 ? err : devnull, 2);
  if (own_session) setsid();
  setenv("LC_ALL", "C", 1);
  setenv("VORLE_CONSOLE", "stderr", 1);
  std::vector<char*> argv = {const_cast<char*>(VORLE_BINARY)};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  execv(VORLE_BINARY, argv.data());
  _exit(127);
}

using e2e::drain;

// The wait status of a program started with start_in, once it has ended.
int status_of(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

const std::string kBanner = "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n";
const std::string kEnd = "ﾌﾟﾛｸﾞﾗﾑを終了します";

TEST(Replace, SpecificationsDoWhatTheySay) {
  std::vector<Case> cases = {
      {.name = "every abc", .args = {"abc", "A.TXT", "-s", "-o/abc/xyz/"},
       .out = "xyz xyz\r\nxyzxyz\r\n", .err = ""},
      {.name = "deleted", .args = {"abc", "A.TXT", "-s", "-o/abc//"}, .out = " xyz\r\n\r\n",
       .err = ""},
      {.name = "without a third delimiter", .args = {"abc", "A.TXT", "-s", "-o/abc/"},
       .out = " xyz\r\n\r\n", .err = ""},
      {.name = "comma delimiter", .args = {"a/b", "B.TXT", "-s", "-o,a/b,c,"}, .out = "c c\r\n",
       .err = "", .files = {{"B.TXT", "a/b a/b\r\n"}}},
      {.name = "full-width delimiter", .args = {"abc", "A.TXT", "-s", "-o／abc／ＸＹ／"},
       .out = "ＸＹ xyz\r\nＸＹＸＹ\r\n", .err = ""},
      {.name = "empty Old takes the main pattern", .args = {"b+", "A.TXT", "-s", "-o//_/"},
       .out = "a_c xyz\r\na_ca_c\r\n", .err = ""},
      {.name = "empty Old and no main pattern: the whole line",
       .args = {"*", "A.TXT", "-s", "-o//L/"}, .out = "L\r\nL\r\nL\r\n", .err = ""},
      {.name = "tags swapped", .args = {"abc", "A.TXT", "-s", "-o/\\(ab\\)\\(c\\)/\\2\\1/"},
       .out = "cab xyz\r\ncabcab\r\n", .err = ""},
      {.name = "once per line with ^", .args = {"a", "A.TXT", "-s", "-o/^a/-/"},
       .out = "-bc xyz\r\n-bcabc\r\n", .err = ""},
      {.name = "once per line with o", .args = {"b", "A.TXT", "-s", "-o/b/-/o"},
       .out = "a-c xyz\r\na-cabc\r\n", .err = ""},
      {.name = "folded match, own bytes converted",
       .args = {"abc", "C.TXT", "-s", "-i", "-o/abc/\\0/u"}, .out = "xABCx\r\n", .err = "",
       .files = {{"C.TXT", "xAbCx\r\n"}}},
      {.name = "with -i the new text is folded too",
       .args = {"abc", "A.TXT", "-s", "-i", "-o/abc/XY/"}, .out = "xy xyz\r\nxyxy\r\n", .err = ""},
      {.name = "half width to full width", .args = {"ｶﾀ", "D.TXT", "-s", "-o/ｶﾀ/\\0/z"},
       .out = "カタ\r\n", .err = "", .files = {{"D.TXT", sj("ｶﾀ\r\n")}}},
      {.name = "kana to hiragana", .args = {"カナ", "D.TXT", "-s", "-o/カナ/\\0/ﾋ"}, .out = "かな\r\n",
       .err = "", .files = {{"D.TXT", sj("カナ\r\n")}}},
      {.name = "two specifications in a row",
       .args = {"abc", "A.TXT", "-s", "-o/abc/b/", "-o/b/c/"}, .out = "c xyz\r\ncc\r\n", .err = ""},
      {.name = "the a switch prints refused lines",
       .args = {"abc", "A.TXT", "-s", "-n", "-o/abc/X/a"},
       .out = "   1: X xyz\r\n   2: foo\r\n   3: XX\r\n", .err = ""},
      {.name = "the k switch prints after each replacement",
       .args = {"abc", "A.TXT", "-s", "-o/b/X/k"}, .out = "aXc xyz\r\naXcabc\r\naXcaXc\r\n",
       .err = ""},
      {.name = "the m switch drops lines Old misses", .args = {"abc", "A.TXT", "-s", "-o/xyz/X/m"},
       .out = "abc X\r\n", .err = ""},
      {.name = "the r switch drops lines without a replacement",
       .args = {"abc", "A.TXT", "-s", "-o/y/Y/r"}, .out = "abc xYz\r\n", .err = ""},
      {.name = "\\r takes the line end", .args = {"abc", "A.TXT", "-s", "-o/\\r//"},
       .out = "abc xyzabcabc", .err = ""},
      {.name = "standard input, write-back asked for", .args = {"abc", "-s", "-o/abc/X/x"},
       .out = "X\r\n", .err = "", .input = "abc\r\n"},
      {.name = "marks stand around the last replacement", .args = {"abc", "A.TXT", "-s", "-\\/[/]/",
       "-o/abc/LONGER/"}, .out = "[LONGER] xyz\r\nLONGER[LONGER]\r\n", .err = ""},
      {.name = "marks after each replacement with k",
       .args = {"abc", "A.TXT", "-s", "-\\/[/]/", "-o/abc/X/k"},
       .out = "[X] xyz\r\n[X]abc\r\nX[X]\r\n", .err = ""},
      {.name = "marks around the replacement, or the match of a line Old misses",
       .args = {"abc", "A.TXT", "-s", "-\\/[/]/", "-o/xyz/XYZW/"},
       .out = "abc [XYZW]\r\n[abc]abc\r\n", .err = ""},
      {.name = "a line the search refused, printed under a, has no marks",
       .args = {"abc", "A.TXT", "-s", "-\\/[/]/", "-o/abc/X/a"},
       .out = "[X] xyz\r\nfoo\r\nX[X]\r\n", .err = ""},
      {.name = "a kanji's trail byte is never matched", .args = {"\\", "E.TXT", "-s", "-o/\\\\/!/"},
       .out = "表!\r\n", .err = "", .files = {{"E.TXT", sj("表") + "\\\r\n"}}},
  };
  for (Case& c : cases)
    if (c.files.empty()) c.files = {kText};
  e2e::check_cases(cases);
}

TEST(Replace, BadSpecificationsEndTheRunBeforeAnyFile) {
  struct Bad {
    std::vector<std::string> args;
    std::string err;  // after the bell and the place
  };
  const Bad cases[] = {
      {{"-o/"}, "setrplc:置換すべきﾊﾟﾀｰﾝが指定されていません!\r\n"},
      {{"-o/abc"}, "setrplc:置換ﾊﾟﾀｰﾝの指定が変です! /abc\r\n"},
      {{"-o/a/b/q"}, "setrplc : -oのsuboptionが変です\r\n"},
      {{"-q", "-o/a/b/"}, "ﾊﾟﾀｰﾝの置き換えをするときは-klrqはだめです!\r\n"},
      {{"-k", "-o/a/b/"}, "ﾊﾟﾀｰﾝの置き換えをするときは-klrqはだめです!\r\n"},
      {{"-o/ab/\\1/"}, "chktagno:ﾀｸﾞ番号が合いません!:\\1 > 0\r\n"},
      {{"-o/\\(ab/x/"}, "ｶｯｺが対応していません\r\n"},
      {{"-o/a/./"}, "置き換わるﾊﾟﾀｰﾝが変です! (outnewstr)\r\n"},
  };
  for (const Bad& c : cases) {
    std::vector<std::string> args = {"abc", "A.TXT", "-s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = run_in(args, {kText});
    Cleanup gone{o.dir};
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(o.got.status, 1);
    EXPECT_EQ(o.got.out, "");
    // The unknown letter is echoed first.
    std::string echo = c.args.back() == "-o/a/b/q" ? "q" : "";
    EXPECT_EQ(e2e::show(o.got.err),
              e2e::show(sj(echo + "\a\r\n*.cpp -*：エラー検出\r\n" + c.err + kEnd)));
    EXPECT_EQ(o.files.at("A.TXT"), kText.content);
  }
}

TEST(Replace, ASpecificationFromStandardInput) {
  std::vector<Case> cases = {
      {.name = "read without its line end", .args = {"abc", "A.TXT", "-s", "-o"},
       .out = "Q xyz\r\nQQ\r\n", .err = "", .input = "/abc/Q/\r\n", .files = {kText}},
      {.name = "the rest of standard input is the text", .args = {"abc", "-s", "-o"},
       .out = "Q def\r\n", .err = "", .input = "/abc/Q/\r\nabc def\r\nxyz\r\n"},
  };
  e2e::check_cases(cases);
}

TEST(Replace, LinesThatWouldOutgrowTheBuffersAreRefused) {
  std::string line(5000, 'a');
  Outcome o = run_in({"a", "L.TXT", "-s", "-o/a/aa/"}, {{"L.TXT", line + "\r\n"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 1);
  EXPECT_EQ(o.got.out, "");
  EXPECT_EQ(e2e::show(o.got.err),
            e2e::show(sj("\a\r\n*.cpp -*：エラー検出\r\nbldrpl:置換後の行が長すぎて（1byte）ﾊﾞｯﾌｧにはいりません！\r\n" +
                         kEnd)));
}

// --- The dialogue ---------------------------------------------------------------------------

const std::string kReport = "ﾊﾟﾀｰﾝの置き換えを実行します:\r\nA.TXT\n\r\n";

std::string question(const std::string& before, const std::string& after) {
  return "置換前:\r\n" + before + "\r\n置換後:\r\n" + after +
         "\r\n置換しますか？:Y(es)/N(o)/S(kip)/Q(uit)/C(ontinue)\a";
}

TEST(Replace, TheDialogueAnswersFromStandardInput) {
  std::vector<Case> cases = {
      {.name = "no, yes, continue", .args = {"abc", "A.TXT", "-o/abc/XY/"},
       .out = "abc xyz\r\nXYXY\r\n",
       .err = kBanner + kReport + question("abc xyz", "XY xyz") + "No\r\n" +
           question("abcabc", "XYabc") + "Yes\r\n" + question("XYabc", "XYXY") +
           "Continue\r\n以後、確認なしに変換していきます。\r\n" +
           "A.TXT\n : 3行検索、2行ﾏｯﾁしました｡\r\n\n2 ｹ所ﾊﾟﾀｰﾝを置換しました｡\r\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチしました。\t作業時間：*秒\r\n", .input = "nyc"},
      {.name = "other keys are ignored, skip ends the line", .args = {"abc", "A.TXT", "-o/abc/XY/"},
       .out = "abc xyz\r\nabcabc\r\n",
       .err = kBanner + kReport + question("abc xyz", "XY xyz") + "\aSkip\r\n" +
           "この行はもうこれ以上変換しません。\r\n" + question("abcabc", "XYabc") + "Skip\r\n" +
           "この行はもうこれ以上変換しません。\r\n" +
           "A.TXT\n : 3行検索、2行ﾏｯﾁしました｡\r\n\nﾊﾟﾀｰﾝの置換は行いませんでした｡\r\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチしました。\t作業時間：*秒\r\n", .input = "zSs"},
      {.name = "quit ends the file", .args = {"abc", "A.TXT", "-o/abc/XY/"}, .out = "",
       .err = kBanner + kReport + question("abc xyz", "XY xyz") + "Quit\r\n\aA.TXT\n...中止します\n\r\n" +
           "A.TXT\n : 1行検索、1行ﾏｯﾁしました｡\r\n\nﾊﾟﾀｰﾝの置換は行いませんでした｡\r\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。\t作業時間：*秒\r\n", .input = "q"},
  };
  for (Case& c : cases) c.files = {kText};
  e2e::check_cases(cases);
}

TEST(Replace, ContinueAlsoAnswersTheCommandQuestion) {
  e2e::Run r;
  r.args = {sj("abc"), "A.TXT", "-o/abc/Q/", "-xecho ran ^"};
  r.files = {kText};
  r.input = "C";
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "Q xyz\r\nQQ\r\nran A.TXT\n");
}

TEST(Replace, TheDialogueAtATerminal) {
  e2e::Run r;
  r.args = {sj("abc"), "A.TXT", "-o/abc/XY/"};
  r.files = {kText};
  r.unset = {"VORLE_CONSOLE"};
  e2e::Result tty = e2e::run_pty(r, "nYC");
  // The terminal turns every line feed into CR LF.
  std::string screen = std::regex_replace(e2e::mask(tty.out), std::regex("\r\r\n"), "\r\n");
  EXPECT_EQ(tty.status, 0);
  // What the terminal shows: the questions (the program's own Shift-JIS, LC_ALL=C), the
  // answers, and the lines as they go out.
  for (const std::string& piece : {question("abc xyz", "XY xyz") + "No\r\n",
                                   std::string("abc xyz\r\n"), question("abcabc", "XYabc") + "Yes\r\n",
                                   std::string("Continue\r\n"), std::string("XYXY\r\n")}) {
    EXPECT_NE(screen.find(sj(piece)), std::string::npos) << e2e::show(sj(piece)) << "\n--- in ---\n"
                                                         << e2e::show(screen);
  }
}

// How a run at a terminal ends after a question: answered ("normal"), then ended by a write
// that fails ("fatal"), by a reader that has gone ("pipe"), or by Ctrl-C at the question.
enum class Ending { normal, fatal, pipe, interrupt };

struct TtyEnd {
  int status = -1;
  bool was_raw = false;  // the question set the terminal to its key mode
  tcflag_t lflag = 0;    // the terminal's local modes after the run
  std::string screen;    // what the terminal showed
};

// Runs vorle on a new pseudo-terminal (its controlling terminal, standard input and error)
// with one question to answer. The terminal starts in `start`; with pager_back, another
// program that shares it (a pager reading the output) gives it its usual mode back while the
// question waits, as a pager does when it ends.
TtyEnd question_at_a_terminal(Ending how, tcflag_t start, bool pager_back) {
  char tmpl[] = "/tmp/vorle-tty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/A.TXT", std::ios::binary) << "abc\r\n";
  TtyEnd end;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return end;
  std::string slave_name = ptsname(master);
  int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  struct termios usual;
  tcgetattr(slave, &usual);
  struct termios t = usual;
  t.c_lflag = start;
  tcsetattr(slave, TCSANOW, &t);
  int gone[2];
  if (pipe(gone) != 0) return end;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    int out = how == Ending::fatal ? ::open("/dev/full", O_WRONLY) : how == Ending::pipe ? gone[1] : tty;
    dup2(tty, 0);
    dup2(out, 1);
    dup2(tty, 2);
    ::close(gone[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    unsetenv("VORLE_CONSOLE");
    signal(SIGPIPE, SIG_DFL);
    execl(VORLE_BINARY, VORLE_BINARY, "abc", "A.TXT", "-o/abc/x/", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(gone[0]);
  ::close(gone[1]);
  for (int i = 0; i < 500 && !end.was_raw; i++) {
    struct termios now;
    if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON)) end.was_raw = true;
    if (!end.was_raw) usleep(10000);
  }
  if (pager_back) tcsetattr(slave, TCSANOW, &usual);
  // Given back its usual mode, the terminal hands on a key only with its line.
  std::string key = how == Ending::interrupt ? "\x03" : pager_back ? "y\r" : "y";
  if (::write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) end.was_raw = false;
  // Drain what the terminal shows until the program has gone; a hang is a failure.
  for (int waited = 0;; waited++) {
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    ssize_t n = 0;
    if (poll(&p, 1, 100) > 0 && (n = ::read(master, buf, sizeof buf)) > 0) {
      end.screen.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (waited == 100) kill(pid, SIGKILL);
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      end.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
  }
  struct termios after;
  tcgetattr(slave, &after);
  end.lflag = after.c_lflag;
  ::close(slave);
  ::close(master);
  std::filesystem::remove_all(dir);
  return end;
}

// Every way out of a run gives the terminal back in the mode the user had, also when a pager
// sharing the terminal set a mode of its own before the question and gave the usual one back
// while it waited: that pager's mode is not put back after it has gone.
TEST(Replace, TheTerminalModeComesBackOnEveryWayOut) {
  const struct {
    const char* name;
    Ending how;
    int status;
  } endings[] = {{"normal end", Ending::normal, 0},
                 {"a fatal error", Ending::fatal, 1},
                 {"a closed pipe", Ending::pipe, 128 + SIGPIPE},
                 {"Ctrl-C", Ending::interrupt, 128 + SIGINT}};
  for (const auto& e : endings) {
    for (bool pager : {false, true}) {
      SCOPED_TRACE(std::string(e.name) + (pager ? ", a pager before" : ""));
      const tcflag_t usual = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
      // A pager runs without echo, line by line as far as this test needs.
      const tcflag_t start = pager ? (usual & ~(ECHO | ECHOE | ECHOK)) : usual;
      TtyEnd got = question_at_a_terminal(e.how, start, pager);
      EXPECT_TRUE(got.was_raw);
      EXPECT_EQ(got.status, e.status) << e2e::show(got.screen);
      EXPECT_EQ(got.lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    }
  }
}

// --- Write-back -----------------------------------------------------------------------------

TEST(WriteBack, TheFileGetsTheResultAndABackup) {
  Outcome o = run_in({"abc", "A.TXT", "-o/abc/XY/xc"}, {kText});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 0);
  EXPECT_EQ(o.got.out, "");
  EXPECT_EQ(e2e::show(o.got.err),
            e2e::show(sj(kBanner + "確認せずに連続してﾊﾟﾀｰﾝの置き換えを実行します:\r\n" +
                         "元のﾌｧｲﾙに出力します｡\r\nA.TXT\n\r\n" +
                         "A.TXT\n : 3行検索、2行ﾏｯﾁしました｡\r\n\n3 ｹ所ﾊﾟﾀｰﾝを置換しました｡\r\n" +
                         "1ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチ、1ﾌｧｲﾙを置換しました。\t作業時間：*秒\r\n")));
  // Without the a switch the refused line is not output, so it is not in the file either.
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"A.TXT", "XY xyz\r\nXYXY\r\n"},
                                                         {"A.000", kText.content}}));
}

// A count is a report: it goes to standard output as without write-back, never into the file.
// Line numbers stay in the file, as the rewritten file is the output stream.
TEST(WriteBack, TheCountGoesOutAndNotIntoTheFile) {
  Outcome o = run_in({"abc", "A.TXT", "B.TXT", "-c", "-s", "-o/abc/X/xac"},
                     {kText, {"B.TXT", "none\r\n"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 0);
  EXPECT_EQ(o.got.out, "2\r\n0\r\n");
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"A.TXT", "X xyz\r\nfoo\r\nXX\r\n"},
                                                         {"A.000", kText.content},
                                                         {"B.TXT", "none\r\n"}}));
  Outcome n = run_in({"abc", "A.TXT", "-n", "-s", "-o/abc/X/xc"}, {kText});
  Cleanup gone2{n.dir};
  EXPECT_EQ(n.got.out, "");
  EXPECT_EQ(n.files.at("A.TXT"), "   1: X xyz\r\n   3: XX\r\n");
}

TEST(WriteBack, BackupsTakeTheNextFreeNumbers) {
  Outcome o = run_in({"abc", "A.TXT", "B", "-s", "-o/abc/XY/xa"},
                     {kText, {"A.000", "0"}, {"A.001", "1"}, {"B", "abc\n"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 0);
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"A.TXT", "XY xyz\r\nfoo\r\nXYXY\r\n"},
                                                         {"A.000", "0"},
                                                         {"A.001", "1"},
                                                         {"A.002", kText.content},
                                                         {"B", "XY\n"},
                                                         {"B.000", "abc\n"}}));
}

TEST(WriteBack, FilesNamedTwiceOrManyAreEachRewrittenInTurn) {
  // A.TXT and A.DOC share their backup names; A.TXT read the second time is its first result.
  Outcome o = run_in({"abc", "A.TXT", "A.DOC", "A.TXT", "-s", "-o/abc/abcX/xa"},
                     {{"A.TXT", "abc\r\n"}, {"A.DOC", "abc abc\r\n"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 0);
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"A.TXT", "abcXX\r\n"},
                                                         {"A.000", "abc\r\n"},
                                                         {"A.001", "abcX\r\n"},
                                                         {"A.DOC", "abcX abcX\r\n"},
                                                         {"A.002", "abc abc\r\n"}}));
  // More files than wait together for the disk.
  std::vector<File> many;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 150; i++) {
    std::string name = "F" + std::to_string(i) + ".TXT";
    many.push_back({name, "abc " + std::to_string(i) + "\r\n"});
    want[name] = "abcX " + std::to_string(i) + "\r\n";
    want["F" + std::to_string(i) + ".000"] = "abc " + std::to_string(i) + "\r\n";
  }
  Outcome m = run_in({"abc", "*.TXT", "-o/abc/abcX/xac"}, many);
  Cleanup gone2{m.dir};
  EXPECT_EQ(m.files, want);
  EXPECT_NE(m.got.err.find(sj("150ﾌｧｲﾙ中150ﾌｧｲﾙ（150行）でマッチ、150ﾌｧｲﾙを置換しました。")),
            std::string::npos);
  // Waiting files hold descriptors: a low limit on open files (ulimit -n) must not end the run.
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Outcome l = run_in({"abc", "*.TXT", "-o/abc/abcX/xac"}, many);
  setrlimit(RLIMIT_NOFILE, &was);
  Cleanup gone3{l.dir};
  EXPECT_EQ(l.got.status, 0) << e2e::show(l.got.err);
  EXPECT_EQ(l.files, want);
}

TEST(WriteBack, TheCommandOfXSeesTheNewContent) {
  Outcome o = run_in({"abc", "A.TXT", "-s", "-o/abc/Z/xac", "-xcat ^"}, {kText});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.out, "Z xyz\r\nfoo\r\nZZ\r\n");
}

TEST(WriteBack, ALineTooLongAbandonsTheFile) {
  std::string line(9000, 'a');
  Outcome o = run_in({"abc", "L.TXT", "-o/abc/Z/xac"}, {{"L.TXT", "abc\r\n" + line + "\r\nabc\r\n"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.got.status, 0);
  EXPECT_NE(o.got.err.find(sj("ﾌｧｲﾙ変換を中止します。\r\n")), std::string::npos) << e2e::show(o.got.err);
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"L.TXT", "abc\r\n" + line + "\r\nabc\r\n"}}));
}

TEST(WriteBack, AFileLeftAsItWasUsesNoNumber) {
  struct Keep {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string says;
  };
  const Keep cases[] = {
      {"nothing replaced", {"-o/abc/abc/xac"}, "", "元のﾌｧｲﾙを変更しませんでした。\r\n"},
      {"every line out unchanged", {"-o/q/Z/xac"}, "", "元のﾌｧｲﾙを変更しませんでした。\r\n"},
      {"quit answer", {"-o/abc/XY/xa"}, "yq", "ﾌｧｲﾙ変換を中止します。\r\n"},
  };
  for (const Keep& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"abc", "A.TXT"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = run_in(args, {kText}, {}, c.input);
    Cleanup gone{o.dir};
    EXPECT_EQ(o.got.status, 0);
    EXPECT_NE(o.got.err.find(sj(c.says)), std::string::npos) << e2e::show(o.got.err);
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"A.TXT", kText.content}}));
  }
}

TEST(WriteBack, TempHoldsTheBackupAndMayLieElsewhere) {
  // TEMP alone does not count; with TMP set too, the backup lies in TEMP.
  Outcome o = run_in({"abc", "A.TXT", "-s", "-o/abc/X/xa"}, {kText, {"T/.keep", ""}},
                     {{"TEMP", "T"}});
  Cleanup gone{o.dir};
  EXPECT_EQ(o.files.count("A.000"), 1u);

  // Same file system, another one, and one that makes no hard links (the backup is a copy).
  for (const char* faults : {"", "apart", "link"}) {
    SCOPED_TRACE(faults);
    Outcome t = run_in({"abc", "A.TXT", "-o/abc/X/xac"}, {kText, {"T/.keep", ""}},
                       {{"TMP", "x"}, {"TEMP", "T\\"}, {"VORLE_FAULT", faults}});
    Cleanup gone2{t.dir};
    EXPECT_EQ(t.got.status, 0);
    EXPECT_EQ(t.files, (std::map<std::string, std::string>{{"A.TXT", "X xyz\r\nfoo\r\nXX\r\n"},
                                                           {"T/.keep", ""},
                                                           {"T/A.000", kText.content}}));
    // TEMP is not the file's directory: the backup is a copy that only its owner may read,
    // and the result a copy made next to the file. Copies are announced on the console.
    EXPECT_NE(t.got.err.find(sj("結果を書込みます\r結果を書込みます\r")), std::string::npos)
        << e2e::show(t.got.err);
    struct stat bs;
    ASSERT_EQ(stat((t.dir + "/T/A.000").c_str(), &bs), 0);
    EXPECT_EQ(bs.st_mode & 0777, 0600u);
  }
  // -$ leaves TMP and TEMP aside.
  Outcome d = run_in({"abc", "A.TXT", "-s", "-$", "-o/abc/X/xa"}, {kText, {"T/.keep", ""}},
                     {{"TMP", "x"}, {"TEMP", "T"}});
  Cleanup gone3{d.dir};
  EXPECT_EQ(d.files.count("A.000"), 1u);
}

TEST(WriteBack, StandardInputAndArchiveMembersAreNotRewritten) {
  // An archive holding one stored member A.TXT is enough: the refusal comes first.
  Outcome o = run_in({"abc", "X.LZH", "-o/abc/X/xc"}, {{"X.LZH", "not read"}});
  Cleanup gone{o.dir};
  EXPECT_NE(o.got.err.find(sj("アーカイブ内のファイルの書き換えはできません。解凍してから処理してください\r\n")),
            std::string::npos)
      << e2e::show(o.got.err);
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"X.LZH", "not read"}}));
}

TEST(WriteBack, PermissionsOwnerAndLinksAreKept) {
  {
    // The harness writes plain files only: the link and the mode are set up here.
    char tmpl[] = "/tmp/vorle-e2e-wb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    fs::create_directory(dir + "/real");
    std::ofstream(dir + "/real/A.TXT", std::ios::binary) << kText.content;
    chmod((dir + "/real/A.TXT").c_str(), 0640);
    fs::create_symlink("real/A.TXT", dir + "/L.TXT");
    // Run inside that directory through a shell-free fork.
    pid_t pid = start_in(dir, {"abc", "L.TXT", "-s", "-o/abc/X/xa"}, -1, -1);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    struct stat ls, ts;
    ASSERT_EQ(lstat((dir + "/L.TXT").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    ASSERT_EQ(stat((dir + "/real/A.TXT").c_str(), &ts), 0);
    EXPECT_EQ(ts.st_mode & 07777, 0640u);
    EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                             {"real/A.TXT", "X xyz\r\nfoo\r\nXX\r\n"},
                             {"real/A.000", kText.content}}));
    fs::remove_all(dir);
  }
}

// Faults on the way: the file keeps its content every time, and the message is the system's.
TEST(WriteBack, FaultsNeverCostTheFile) {
  struct Fault {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string says;  // a piece of standard error
    std::map<std::string, std::string> extra;  // files beside A.TXT afterwards
  };
  const Fault cases[] = {
      {"the disk fills while the work file is written", {{"VORLE_FAULT", "write=3"}}, 1,
       "finrplc : ｸﾛｰｽﾞできません\r\n", {}},
      {"no space at all", {{"VORLE_FAULT", "free=0"}}, 1,
       "\aC:ﾃﾞｨｽｸがいっぱいです！\r\n", {}},
      {"the result cannot be renamed", {{"VORLE_FAULT", "rename"}}, 1, "A.001 : 改名できません\r\n",
       {{"A.001", "X xyz\r\nfoo\r\nXX\r\n"}}},
      {"TEMP names no directory", {{"TMP", "x"}, {"TEMP", "NOWHERE"}}, 1,
       "作業用ﾌｧｲﾙ : ｵｰﾌﾟﾝできません\r\n", {}},
      {"no room for the result on the file's own file system",
       {{"TMP", "x"}, {"TEMP", "T"}, {"VORLE_FAULT", "apart,free=10"}}, 1,
       "ﾄﾞﾗｲﾌﾞC:容量不足(10)...T/A.001が求めるﾌｧｲﾙ(16)です\r\n適当なﾃﾞｨﾚｸﾄﾘに移しA.TXTにrenしてください。",
       {{"T/A.001", "X xyz\r\nfoo\r\nXX\r\n"}}},
      {"the backup copy fails", {{"TMP", "x"}, {"TEMP", "T"}, {"VORLE_FAULT", "apart,write=16"}},
       1, "ﾃﾞｨｽｸ満杯？ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙを作れません\r\nT/A.000 : No space left on device\r\n"
          "T/A.001 : 作業用ﾌｧｲﾙが残っています\r\n",
       {{"T/A.001", "X xyz\r\nfoo\r\nXX\r\n"}}},
      {"an interrupt in the middle", {{"VORLE_FAULT", "interrupt=5"}}, 128 + SIGINT, "", {}},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> env = c.env;
    // Without -s: the write-back messages go through the message printer.
    Outcome o = run_in({"abc", "A.TXT", "-o/abc/X/xac"}, {kText, {"T/.keep", ""}}, env);
    Cleanup gone{o.dir};
    EXPECT_EQ(o.got.status, c.status);
    EXPECT_NE(o.got.err.find(sj(c.says)), std::string::npos) << e2e::show(o.got.err);
    std::map<std::string, std::string> want = {{"A.TXT", kText.content}, {"T/.keep", ""}};
    want.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(o.files, want);
  }
}

// A real signal while the program waits for an answer: the work file goes, the file stays.
// Ctrl-\ (SIGQUIT) is an interrupt from the keyboard as much as Ctrl-C.
TEST(WriteBack, ATerminatedRunLeavesTheFileAsItWas) {
  for (int sig : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    char tmpl[] = "/tmp/vorle-e2e-sig-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    Cleanup gone{dir};
    std::ofstream(dir + "/A.TXT", std::ios::binary) << kText.content;
    int keys[2], err[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = start_in(dir, {"abc", "A.TXT", "-o/abc/X/xa"}, keys[0], err[1], true);
    close(keys[0]);
    close(err[1]);
    // The first question waits for its answer; the work file may not be made yet.
    std::string said;
    char c;
    while (said.find(sj("置換しますか？")) == std::string::npos && read(err[0], &c, 1) == 1) said += c;
    EXPECT_NE(said.find(sj("置換しますか？")), std::string::npos);
    kill(pid, sig);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(keys[1]);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
    EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{{"A.TXT", kText.content}}));
  }
}

// A limit on the size of the files the user may write (ulimit -f) is a full disk to the work
// file: the write fails, the incomplete work file goes and the file keeps its content.
TEST(WriteBack, AFileSizeLimitIsAFullDisk) {
  char tmpl[] = "/tmp/vorle-e2e-fsize-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  Cleanup gone{dir};
  std::string big;
  for (int i = 0; i < 2000; i++) big += "abc line\r\n";
  std::ofstream(dir + "/A.TXT", std::ios::binary) << big;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start_in(dir, {"abc", "A.TXT", "-o/abc/XYZW/xac"}, -1, err[1], false, false, 4096);
  close(err[1]);
  std::string text = drain(err[0]);
  int st = status_of(pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_NE(text.find(sj("finrplc : ｸﾛｰｽﾞできません")), std::string::npos) << e2e::show(text);
  // The system's reason goes with it.
  EXPECT_NE(text.find("A.001 : File too large\r\n"), std::string::npos) << e2e::show(text);
  EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{{"A.TXT", big}}));
}

// A file that is opened as descriptor 0 (standard input was closed) cannot be told from
// standard input: write-back refuses it before anything is written.
TEST(WriteBack, ANameThatReachesStandardInputIsRefused) {
  char tmpl[] = "/tmp/vorle-e2e-in-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  Cleanup gone{dir};
  std::ofstream(dir + "/A.TXT", std::ios::binary) << kText.content;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start_in(dir, {"abc", "A.TXT", "-s", "-o/abc/X/xa"}, -2, err[1]);
  close(err[1]);
  std::string text = drain(err[0]);
  int st = status_of(pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  EXPECT_NE(text.find(sj("標準入力 : 変更できません")), std::string::npos) << e2e::show(text);
  EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{{"A.TXT", kText.content}}));
}

// A pipe or device named as a file (a FIFO, a link to /proc/self/fd/0) is read like standard
// input and has no content to replace: write-back refuses it, and the name is left as it was
// (a FIFO stays a FIFO, a link stays a link) instead of becoming a regular file.
TEST(WriteBack, APipeNamedAsAFileIsRefused) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to standard input");
    char tmpl[] = "/tmp/vorle-e2e-pipe-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    Cleanup gone{dir};
    const std::string name = dir + "/P.TXT";
    if (fifo) {
      ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink("/proc/self/fd/0", name.c_str()), 0);
    }
    int in[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = start_in(dir, {"abc", "P.TXT", "-s", "-o/abc/X/xac"}, in[0], err[1]);
    close(in[0]);
    close(err[1]);
    // Opened for reading and writing, the FIFO never waits for a reader: the program may
    // refuse it without ever opening it, and a write-only open would then wait forever.
    int w = fifo ? open(name.c_str(), O_RDWR) : in[1];
    ASSERT_GE(w, 0);
    // The program may refuse, and close its end, before the bytes are written: the write then
    // fails with EPIPE rather than ending this test by SIGPIPE.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    ssize_t wrote = write(w, "abc\r\n", 5);
    EXPECT_TRUE(wrote == 5 || (wrote < 0 && errno == EPIPE)) << wrote;
    signal(SIGPIPE, old_pipe);
    close(w);
    if (fifo) close(in[1]);
    std::string text = drain(err[0]);
    int st = status_of(pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_NE(text.find(sj("P.TXT : 変更できません")), std::string::npos) << e2e::show(text);
    struct stat ls;
    ASSERT_EQ(lstat(name.c_str(), &ls), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(ls.st_mode) : S_ISLNK(ls.st_mode));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

TEST(Replace, TheQuestionShowsControlBytesSafelyAtATerminal) {
  e2e::Run r;
  r.args = {"abc", "A.TXT", "-o/abc/X/"};
  r.files = {{"A.TXT", "abc\x1b[2J\r\n"}};
  r.unset = {"VORLE_CONSOLE"};
  e2e::Result tty = e2e::run_pty(r, "y");
  std::string screen = std::regex_replace(tty.out, std::regex("\r\r\n"), "\r\n");
  EXPECT_NE(screen.find(sj("置換前:\r\nabc?[2J\r\n置換後:\r\nX?[2J\r\n")), std::string::npos)
      << e2e::show(screen);
}

// Read-only things: a read-only file is rewritten and stays read-only (its directory allows
// the rename, as for any editor); a read-only directory takes no work file, and the run ends
// with the file as it was.
TEST(WriteBack, ReadOnlyFilesAndDirectories) {
  char tmpl[] = "/tmp/vorle-e2e-ro-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  Cleanup gone{dir};
  std::ofstream(dir + "/A.TXT", std::ios::binary) << kText.content;
  chmod((dir + "/A.TXT").c_str(), 0444);
  int st = status_of(start_in(dir, {"abc", "A.TXT", "-s", "-o/abc/X/xa"}, -1, -1));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  struct stat fs_st;
  ASSERT_EQ(stat((dir + "/A.TXT").c_str(), &fs_st), 0);
  EXPECT_EQ(fs_st.st_mode & 07777, 0444u);
  EXPECT_EQ(slurp(dir + "/A.TXT"), "X xyz\r\nfoo\r\nXX\r\n");
  unlink((dir + "/A.000").c_str());
  chmod((dir + "/A.TXT").c_str(), 0644);
  std::ofstream(dir + "/A.TXT", std::ios::binary) << kText.content;
  chmod(dir.c_str(), 0555);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start_in(dir, {"abc", "A.TXT", "-s", "-o/abc/X/xa"}, -1, err[1], false, true);
  close(err[1]);
  std::string text = drain(err[0]);
  st = status_of(pid);
  chmod(dir.c_str(), 0755);
  if (WIFEXITED(st) && WEXITSTATUS(st) >= 125) GTEST_SKIP() << "cannot run as nobody here";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_NE(text.find(sj("作業用ﾌｧｲﾙ : ｵｰﾌﾟﾝできません")), std::string::npos) << e2e::show(text);
  EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{{"A.TXT", kText.content}}));
}

}  // namespace

namespace {
// A NUL is a character of the line like any other: the search for Old, by either node, goes on
// past it, on a short line as on one long enough for the fast scans to take over.
TEST(Replace, ANulInALineIsPassedLikeAnyCharacter) {
  const std::string nul(1, '\0'), f = sj("ファイル"), many(5000, 'a');
  const struct {
    const char* name;
    std::string line, want;  // without the line end
  } rows[] = {
      {"before the matches", nul + f + " b " + f, nul + "X b X"},
      {"between them", f + nul + f, "X" + nul + "X"},
      {"after them", f + nul, "X" + nul},
      {"right after a match, then one more", "a" + f + nul + " " + f, "aX" + nul + " X"},
      {"a long line", "a" + nul + f + " b " + f + f + many + f, "a" + nul + "X b XX" + many + "X"},
      {"a long line, the NUL far on", f + many + nul + f, "X" + many + nul + "X"},
  };
  for (const auto& row : rows) {
    for (const char* node : {"", "-q-"}) {
      SCOPED_TRACE(std::string(row.name) + " " + node);
      e2e::Run r;
      r.args = {sj("ファイル"), "N.TXT", "-s", sj("-o/ファイル/X/")};
      if (*node) r.args.push_back(node);
      r.files = {{"N.TXT", "foo\r\n" + row.line + "\r\n"}};
      const e2e::Result got = e2e::run(r);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(got.out, row.want + "\r\n");
      EXPECT_EQ(got.err, "");
    }
    // The search alone finds the line by either node, and in the folded copies of -i and -j.
    const std::vector<std::vector<std::string>> searches = {
        {}, {"-q-"}, {"-i"}, {"-j"}, {"-i", "-j"}, {"-q"}, {"-i", "-q-"}};
    for (const auto& opts : searches) {
      SCOPED_TRACE(std::string(row.name) + " search " + (opts.empty() ? "" : opts[0]) + " " +
                   (opts.size() > 1 ? opts[1] : ""));
      e2e::Run r;
      r.args = {sj("ファイル"), "N.TXT", "-s"};
      r.args.insert(r.args.end(), opts.begin(), opts.end());
      r.files = {{"N.TXT", "foo\r\n" + row.line + "\r\n"}};
      EXPECT_EQ(e2e::run(r).out, row.line + "\r\n");
    }
  }
  // The folded copies of -i and -j go on past a NUL too.
  const struct {
    std::string line, pattern;
    std::vector<std::string> opts;
  } folded[] = {
      {"x" + nul + "abc", "ABC", {"-i"}},
      {"x" + nul + "abc", "ABC", {"-i", "-q-"}},
      {"x" + nul + sj("ａｂｃ"), "abc", {"-j"}},
      {nul + "a" + nul + "ABC" + many, "abc", {"-i"}},
  };
  for (const auto& row : folded) {
    SCOPED_TRACE(row.pattern + " " + row.opts[0]);
    e2e::Run r;
    r.args = {row.pattern, "N.TXT", "-s"};
    r.args.insert(r.args.end(), row.opts.begin(), row.opts.end());
    r.files = {{"N.TXT", "foo\r\n" + row.line + "\r\n"}};
    EXPECT_EQ(e2e::run(r).out, row.line + "\r\n");
  }
}
}  // namespace
