// Command execution for matching files: building the command from the template, and running it
// with the confirmation dialogue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "input/input.h"
#include "options_fixture.h"
#include "run/command.h"
#include "support/settings.h"

using testutil::inp;
using testutil::cnt;

namespace {
using opttest::capture;

using testutil::TempDir;

void put_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string get_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // A text that tells an absent file from an empty one. exec() below decides by it whether the
  // command ran at all.
  if (fd < 0) return "<missing>";
  std::string r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return r;
}
using opttest::trap_of;

// Expands the template for one name and line number and returns the text shown to the user. The
// error output, the trap's message and the text for the interpreter are handed back only where a
// pointer is given; the trap's message is empty when nothing was raised.
std::string build(const std::string& tmpl, const std::string& name, uint32_t line,
                  std::string* msgs = nullptr, std::string* trap = nullptr,
                  std::string* native = nullptr) {
  char buf[kCommandSize] = "";
  std::string raised;
  auto c = capture([&] {
    raised = trap_of([&] { setorder(buf, tmpl.c_str(), sizeof buf, name.c_str(), line, native); });
  });
  if (msgs) *msgs = c.err;
  if (trap) *trap = raised;
  return buf;
}

class Command : public ::testing::Test {
 protected:
  void SetUp() override { opttest::reset_state(); }
};

// A hex escape takes at most four digits and reports the value it read. Leading zeros use up
// digits: in \x00411 the escape is 0041, giving "A", and the last 1 is plain text. \x41b reads 41B
// and gives the two bytes 04 and 1B. A backslash or lead byte with nothing behind it is dropped,
// and the trail byte of a double-byte character is never taken for a special character.
TEST_F(Command, BuildsTheTemplate) {
  const std::string foo = "FOO.TXT";
  struct {
    const char* name;
    std::string tmpl;
    std::string expect;
    std::string msgs;
  } cases[] = {
      {"backslash last", "copy ^ a:\\", "copy " + foo + " a:", ""},
      {"first line", "edit ^ #", "edit " + foo + " 37", ""},
      {"blank and tab", "\\s\\S\\t\\T.", "  \t\t.", ""},
      {"escaped specials", "\\^\\#\\\\\\q", "^#\\q", ""},
      {"hex pair", "\\x8140", "\x81\x40", "hex=8140"},
      {"three digits", "\\x41b", "\x04\x1B", "hex=41B"},
      {"hex then blank", "\\x41 b", "A b", "hex=41"},
      {"upper X, four digits then a", "\\X8140a", "\x81\x40" "a", "hex=8140"},
      {"leading zeros count", "\\x00411", "A1", "hex=41"},
      {"full-width digit ends the number", "\\x41\x82\x50", "A\x82\x50", "hex=41"},
      {"trail byte 0x5C is no escape", "\x95\x5C^", "\x95\x5C" + foo, ""},
      {"trail byte ^ is no name", "\x83\x5E#", "\x83\x5E" "37", ""},
      {"escaped double-byte", "\\\x83\x5E", "\x83\x5E", ""},
      {"lone lead byte at the end", "ab\x83", "ab", ""},
      {"empty template", "", "", ""},
  };
  for (auto& c : cases) {
    std::string msgs;
    EXPECT_EQ(build(c.tmpl, "FOO.TXT", 37, &msgs), c.expect) << c.name;
    EXPECT_EQ(msgs, c.msgs) << c.name;
  }
}

TEST_F(Command, InterpreterGetsNoByteOfTheName) {
  // The question shows the name in its place; the interpreter gets "$1" there, whatever the
  // template puts before it, and a cut name leaves the quote open.
  struct {
    std::string tmpl;
    std::string name;
    std::string shown;
    std::string native;
  } cases[] = {
      {"echo \\\\^", "x;touch P;#.TXT", "echo \\x;touch P;#.TXT", "echo \\\"$1\""},
      {"echo \x83\x5C^", "a'b\"c", "echo \x83\x5C" "a'b\"c", "echo \x83\x5C\"$1\""},
      {"cp ^ ^.bak #", "-n", "cp ./-n ./-n.bak 9", "cp \"$1\" \"$1\".bak 9"},
      {std::string(120, ' ') + "^ x", "12345678", std::string(120, ' ') + "1234567",
       std::string(120, ' ') + "\"$1"},
  };
  for (auto& c : cases) {
    std::string native;
    // In the last case 120 blanks leave room for 7 of the name's 8 bytes. The name is cut, so the
    // native text ends in an opening quote without its partner, and the rest of the template is
    // lost.
    EXPECT_EQ(build(c.tmpl, c.name, 9, nullptr, nullptr, &native), c.shown) << c.tmpl;
    EXPECT_EQ(native, c.native) << c.tmpl;
  }
}

TEST_F(Command, CutsAt127Bytes) {
  EXPECT_EQ(build(std::string(200, 'a'), "F", 1), std::string(127, 'a'));
  // A hex pair that does not fit whole is left out; the walk goes on while a byte fits.
  EXPECT_EQ(build(std::string(126, 'a') + "\\x8140b", "F", 1), std::string(126, 'a') + "b");
  // Unlike the hex pair above, a double-byte character that does not fit ends the walk: the b
  // behind it is not written, though one byte was free.
  EXPECT_EQ(build(std::string(126, 'a') + "\x8A\xBF" "b", "F", 1), std::string(126, 'a'));
  // A line number is cut digit by digit: two of the five fit after 125 bytes.
  EXPECT_EQ(build(std::string(125, 'a') + "#", "F", 12345), std::string(125, 'a') + "12");
}

TEST_F(Command, BadHexEscapeIsAnError) {
  // Zero is refused just as missing digits are, however many zeros are written. A full-width digit
  // does not count as a digit.
  for (const char* t : {"\\x0", "\\xz", "\\x", "a\\x0000", "\\x\x82\x50"}) {
    std::string err;
    build(t, "F", 1, nullptr, &err);
    EXPECT_EQ(err, "setorder:\\xの後が変です｡") << t;
  }
}

// Runs a command template through xecute for a name, answering the prompt with keys.
struct Outcome {
  bool ran;
  std::string ran_with;
  std::string err;
};

class Execute : public Command {
 protected:
  TempDir dir;
  std::string out_file() { return dir / "out"; }
  Outcome exec(const std::string& name, const std::string& keys) {
    // printf writes the argument without a line end, so the file holds exactly what the
    // interpreter passed on as the name. The old file is removed first, since its presence
    // afterwards is the sign that the command ran.
    std::string tmpl = "printf %s ^ >" + out_file();
    settings.pucCommand = tmpl.c_str();
    ::remove(out_file().c_str());
    auto c = capture([&] { xecute(name.c_str(), 5); }, keys);
    // The setting points into the local template, which is destroyed on return.
    settings.pucCommand = nullptr;
    std::string got = get_file(out_file());
    return {got != "<missing>", got, c.err};
  }
};

TEST_F(Execute, ConfirmationAnswers) {
  struct {
    const char* keys;
    bool ran;
    int no_confirm_after;
    const char* beeps;
  } cases[] = {
      {"y", true, 0, ""},
      {"Y", true, 0, ""},
      {"n", false, 0, ""},
      {"c", true, 1, ""},
      {"x1n", false, 0, "\a\a"},  // other keys beep and wait
  };
  for (auto& c : cases) {
    // Put back for every case, because the answer c switches confirmation off for the rest of the
    // run.
    settings.fNoConfirm = 0;
    run_state.no_confirm = settings.fNoConfirm != 0;
    Outcome o = exec("A.TXT", c.keys);
    EXPECT_EQ(o.ran, c.ran) << c.keys;
    if (c.ran) {
      EXPECT_EQ(o.ran_with, "A.TXT") << c.keys;
    }
    // The question shows the expanded command, and the keys are not echoed. For "x1n" the x and
    // the 1 each add one beep before n is accepted.
    EXPECT_EQ(o.err, "printf %s A.TXT >" + out_file() +
                         "  　実行しますか？:Y(es)/N(o)/Q(uit)/C(ontinue)" + c.beeps)
        << c.keys;
    EXPECT_EQ(run_state.no_confirm, c.no_confirm_after != 0) << c.keys;
  }
}

TEST_F(Execute, NoPromptOnceConfirmationIsOff) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  // There are no keys to read: had a question been asked, the end of input would have answered
  // quit and ended the test program.
  Outcome o = exec("B.TXT", "");
  EXPECT_TRUE(o.ran);
  EXPECT_EQ(o.err, "");
}

TEST_F(Execute, QuitEndsTheProgramWithStatusZero) {
  for (const char* keys : {"q", ""}) {  // the end of input answers quit
    // The call runs in a child process, so the exit does not end the tests.
    EXPECT_EXIT(exec("A.TXT", keys), ::testing::ExitedWithCode(0), "") << keys;
    // A.TXT is 5 bytes long, so any other length shows that the command did not write the name.
    EXPECT_NE(get_file(out_file()).size(), 5u);
  }
}

TEST_F(Execute, NamesCannotAddCommands) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  const std::string touched = dir / "x";
  // Each name would create the file x if the interpreter read any part of it as code: by a
  // separator, a substitution, a line break or a closing quote. The command must instead receive
  // the name byte for byte.
  for (std::string name : {"a;touch " + touched, "a'$(touch " + touched + ")'", "`touch " + touched + "`",
                           "a\ntouch " + touched, "a' ; touch " + touched + " ; '",
                           "a\"; touch " + touched + "; \""}) {
    Outcome o = exec(name, "");
    EXPECT_EQ(o.ran_with, name);
    struct stat st;
    EXPECT_NE(stat(touched.c_str(), &st), 0) << name;
  }
}

TEST_F(Execute, NamesCannotBecomeOptions) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  // A leading hyphen gets ./ in front, so the command sees a path to the same file and not an
  // option. A hyphen further inside changes nothing, as the last check shows.
  for (const std::string name : {"-n", "--checkpoint-action=exec=sh x.txt"}) {
    EXPECT_EQ(build("tar cf o.tar ^", name, 1), "tar cf o.tar ./" + name) << name;
    Outcome o = exec(name, "");
    EXPECT_EQ(o.ran_with, "./" + name);
  }
  EXPECT_EQ(build("x ^", "a-b", 1), "x a-b");
}

TEST_F(Execute, NameCutAtTheEndRunsNothing) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  // A name that does not fit must never leave a shorter name that exists: the file v stands
  // where a cut could point.
  const std::string victim = dir / "v";
  for (const std::string& before : {std::string(), std::string("\\\\")}) {
    for (size_t extra = 0; extra < 3; extra++) {
      put_file(victim, "keep");
      // Pad the template so that the cut falls `extra` bytes after the victim's name.
      std::string t = "rm -f " + std::string(121 - victim.size() - extra - before.size() / 2, ' ') +
                      before + "^";
      settings.pucCommand = t.c_str();
      std::string name = victim + std::string(200, 'z');
      capture([&] { xecute(name.c_str(), 0); });
      EXPECT_EQ(get_file(victim), "keep") << extra;
    }
  }
  settings.pucCommand = nullptr;
}

TEST_F(Execute, StandardInputAndEmptyTemplateRunNothing) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  // This command does not use the name, so the file would appear if the template were run at all.
  std::string tmpl = "touch " + out_file();
  settings.pucCommand = tmpl.c_str();
  // The cast gives both elements one type; a bare nullptr beside a string literal could not form
  // the list.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    capture([&] { xecute(name, 0); });
    EXPECT_EQ(get_file(out_file()), "<missing>");
  }
  settings.pucCommand = "";
  capture([&] { xecute("A.TXT", 0); });
  EXPECT_EQ(get_file(out_file()), "<missing>");
  settings.pucCommand = nullptr;
}

TEST_F(Execute, InterpreterThatCannotStartIsAFault) {
  settings.fNoConfirm = 1;
  run_state.no_confirm = settings.fNoConfirm != 0;
  // COMSPEC names the interpreter, and this path does not exist. It is unset again below so that
  // later tests get the usual one.
  setenv("COMSPEC", "/nonexistent/shell", 1);
  std::string tmpl = "true";
  settings.pucCommand = tmpl.c_str();
  std::string err;
  capture([&] { err = trap_of([&] { xecute("A.TXT", 0); }); });
  unsetenv("COMSPEC");
  settings.pucCommand = nullptr;
  EXPECT_EQ(err, "xecute fault");
}

}  // namespace
