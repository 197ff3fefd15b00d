// A character Shift-JIS cannot hold, typed in a UTF-8 locale, is refused with one message
// wherever a pattern or a replacement comes from; the same words with characters it holds
// are taken.
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Source {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env = {};
  std::string input = {};
  std::vector<e2e::File> files = {};
};

// Each source with `word` in it: a pattern, or the new text of -o.
std::vector<Source> sources(const std::string& word) {
  return {
      {"command-line -o", {"abc", "T.TXT", "-s", "-o/abc/" + word + "/"}},
      {"pattern file", {"abc", "T.TXT", "-s", "-pP.TXT"}, {}, "", {{"P.TXT", "x" + word + "\n"}}},
      {"pattern file on standard input", {"abc", "T.TXT", "-s", "-p"}, {}, "x" + word + "\n"},
      {"QZOPTION pattern", {"abc", "T.TXT", "-s"}, {{"QZOPTION", "&" + word}}},
      {"QZOPTION -o", {"abc", "T.TXT", "-s"}, {{"QZOPTION", "-o/abc/" + word + "/"}}},
      {"option file pattern", {"abc", "T.TXT", "-s", "@O.TXT"}, {}, "", {{"O.TXT", "&" + word + "\n"}}},
      {"option file -o", {"abc", "T.TXT", "-s", "@O.TXT"}, {}, "",
       {{"O.TXT", "-s -o/abc/" + word + "/\n"}}},
      {"-u option file", {"abc", "T.TXT", "-s", "-uO.TXT"}, {}, "", {{"O.TXT", "!" + word + "\n"}}},
      {"-o from standard input", {"abc", "T.TXT", "-s", "-o"}, {}, "/abc/" + word + "/\n"},
  };
}

e2e::Result run_source(const Source& s) {
  e2e::Run r;
  r.args = s.args;
  r.env = s.env;
  r.env.push_back({"LC_ALL", "C.UTF-8"});
  r.input = s.input;
  r.files = s.files;
  r.files.push_back({"T.TXT", "abc 漢\n"});
  return e2e::run(r);
}

TEST(PatternRefusal, EverySourceRefusesACharacterShiftJisLacks) {
  for (const std::string word : {"𠮷", "가", "x😀"}) {
    for (const Source& s : sources(word)) {
      const e2e::Result got = run_source(s);
      EXPECT_EQ(got.status, 1) << s.name << " " << word;
      EXPECT_EQ(got.out, "") << s.name << " " << word;
      EXPECT_NE(got.err.find("Shift-JISにない文字はﾊﾟﾀｰﾝに使えません!"), std::string::npos)
          << s.name << " " << word << e2e::show(got.err);
    }
  }
  // The same words with a character it holds are read as ever.
  for (const Source& s : sources("漢")) {
    const e2e::Result got = run_source(s);
    EXPECT_EQ(got.status, 0) << s.name << e2e::show(got.err);
    EXPECT_EQ(got.err.find("ﾊﾟﾀｰﾝに使えません"), std::string::npos) << s.name;
    EXPECT_NE(got.out, "") << s.name;
  }
}

// A word on the line of one that does not convert is converted on its own.
TEST(PatternRefusal, OtherWordsOfTheLineStillConvert) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"*", "-s", "@O.TXT"};
  r.files = {{"O.TXT", "&漢 T😀.TXT\n"}, {"T😀.TXT", "abc 漢\n"}};
  const e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "abc 漢\n") << e2e::show(got.err);
  EXPECT_EQ(got.status, 0);
}

}  // namespace
