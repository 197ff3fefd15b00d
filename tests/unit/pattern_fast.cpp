// The fast paths of line preparation and of the program search against the plain loops, on
// random lines and programs: every result, error, tag and decoded character must agree.
#include <random>

#include "pattern/plain.h"
#include "pattern_env.h"

namespace {

class FastPaths : public PatternTest {
 protected:
  void TearDown() override {
    tmatch().fast_paths = true;
    trpl().rescan = false;
    PatternTest::TearDown();
  }
};

// Bytes around every boundary the decoders test: line ends, ASCII capitals, lead and trail
// ranges, half-width kana and their marks, the rows that -i and -j fold.
const unsigned char line_bytes[] = {
    0x00, 0x0A, 0x0A, 0x0D, 0x1A, 'A', 'Z', 'a', 'z', '@', 0x40, 0x4F, 0x60, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x85, 0x86, 0x88, 0x9F, 0xA0, 0xA1, 0xB1, 0xB6, 0xDE, 0xDF,
    0xE0, 0xEA, 0xFC, 0xFD, 0xFF, 0x41, 0x48, 0x79, 0x9A, 0x8F, 0x97, 0xF1};

std::string random_bytes(std::mt19937& rng, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; i++) {
    unsigned r = rng() % 8;
    s.push_back(static_cast<char>(r == 0 ? rng() % 256 : line_bytes[rng() % sizeof line_bytes]));
  }
  return s;
}

const char* const fold_opts[] = {"", "i", "j", "ij"};

struct Decoded {
  TrapId error;
  std::vector<mbchar> chars;
  unsigned wlen;
  std::string work;
  bool rescan_left;
};

Decoded decode(bool fast) {
  tmatch().fast_paths = fast;
  bool rescan = trpl().rescan;
  std::string saved(trpl().line, RPL_LINE_SIZE + RPL_SPARE);
  unsigned saved_len = trpl().len;
  Decoded d{};
  d.error = trapped([] { mkwline(tmatch(), cur_line, cur_len); });
  if (d.error == nullptr) {
    d.chars.assign(tmatch().wideline - 1, tmatch().wideline + tmatch().wline_len / 2 + 1);  // to the LF or the 0 after it
    d.wlen = tmatch().wline_len;
  }
  d.work.assign(trpl().line, trpl().len + 1);
  d.rescan_left = trpl().rescan;
  // The next run sees the same input.
  std::memcpy(trpl().line, saved.data(), saved.size());
  trpl().len = saved_len;
  trpl().rescan = rescan;
  return d;
}

TEST_F(FastPaths, WidelineDecodingAgrees) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; round++) {
    apply_options(fold_opts[rng() % 4]);
    unsigned n = rng() % 40;
    if (round % 500 == 0) n = 8180 + rng() % 20;
    std::string line = random_bytes(rng, n);
    if (round % 3 == 1) {
      // Mostly ASCII, for the runs that are widened 16 bytes at a time.
      for (char& c : line)
        if (rng() % 10) c = static_cast<char>(rng() % 10 ? 0x20 + rng() % 0x5F : rng() % 0x20);
    }
    if (rng() % 4) line += '\n';
    const int mode = rng() % 4;  // 0-1 search, 2 replacement copy, 3 rescan
    settings.fReplace = mode >= 2;
    if (mode == 3) {
      std::memset(trpl().line, 0, RPL_LINE_SIZE + RPL_SPARE);
      std::string tail = random_bytes(rng, 2);
      std::memcpy(trpl().line, line.data(), std::min<size_t>(line.size(), RPL_LINE_SIZE));
      trpl().len = static_cast<unsigned>(std::min<size_t>(line.size(), RPL_LINE_SIZE));
      std::memcpy(trpl().line + trpl().len, tail.data(), 2);
      trpl().rescan = true;
    }
    set_line(line);
    SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
    Decoded plain = decode(false);
    Decoded fast = decode(true);
    trpl().rescan = false;
    ASSERT_EQ(fast.error, plain.error);
    ASSERT_EQ(fast.chars, plain.chars);
    ASSERT_EQ(fast.wlen, plain.wlen);
    ASSERT_EQ(fast.work, plain.work);
    ASSERT_EQ(fast.rescan_left, plain.rescan_left);
  }
}

struct Folded {
  TrapId error;
  std::string bytes;  // the searched bytes and the one after them
};

Folded fold_line(bool fast) {
  tmatch().fast_paths = fast;
  tmatch().bline = nullptr;
  tmatch().bline_len = 0;
  Folded f{};
  f.error = trapped([] { mkbline(tmatch(), cur_line, cur_len); });
  if (f.error == nullptr) f.bytes.assign(reinterpret_cast<const char*>(tmatch().bline - 2), tmatch().bline_len + 3);
  return f;
}

TEST_F(FastPaths, FoldCopyAgrees) {
  std::mt19937 rng(11);
  unsigned checked = 0;
  for (int round = 0; round < 20000; round++) {
    apply_options(fold_opts[1 + rng() % 3]);
    unsigned n = rng() % 40;
    if (round % 400 == 0) n = 0x1FF0 + rng() % 0x20;  // both sides of the copy's capacity
    std::string line = random_bytes(rng, n);
    if (round % 3 == 0) {
      // No line end inside, so that long runs of lead bytes cross the copy's 64-byte blocks.
      line = random_bytes(rng, round % 2 ? rng() % 300 : 0x1FF0 + rng() % 0x20);
      for (char& c : line)
        if (c == 0 || c == '\n') c = static_cast<char>(0x82);
    } else if (round % 3 == 1) {
      // Mostly ASCII, capitals among it, for the runs that are folded 16 bytes at a time.
      line = random_bytes(rng, rng() % 200);
      for (char& c : line)
        if (rng() % 12) c = static_cast<char>(rng() % 16 ? 0x20 + rng() % 0x5F : rng() % 0x20);
    }
    if (rng() % 4) line += '\n';
    set_line(line);
    SCOPED_TRACE(testing::Message() << "round " << round << " length " << line.size());
    Folded plain = fold_line(false);
    Folded fast = fold_line(true);
    ASSERT_EQ(fast.error, plain.error);
    ASSERT_EQ(fast.bytes, plain.bytes);
    // The copy up to a byte is the start of the whole copy, of at least the characters that
    // start before it; it is refused wherever the whole copy is.
    for (unsigned upto = 0; upto < cur_len; upto += 1 + rng() % (cur_len > 400 ? 300 : 5)) {
      tmatch().fast_paths = true;
      if (!mkbline_upto(tmatch(), cur_line, cur_len, upto)) continue;
      ASSERT_EQ(plain.error, nullptr) << upto;
      const std::string part(reinterpret_cast<const char*>(tmatch().bline), tmatch().bline_len);
      const std::string whole = plain.bytes.substr(2, plain.bytes.size() - 3);
      ASSERT_EQ(whole.compare(0, part.size(), part), 0) << upto;
      // Every byte of the line before upto is in it, folded: at most one byte folds away per
      // two, so the copy holds at least half of them (or stops at a NUL or the line end).
      const bool stopped = std::memchr(cur_line, 0, upto) != nullptr ||
                           std::memchr(cur_line, '\n', upto) != nullptr;
      if (!stopped) {
        ASSERT_GE(2 * part.size(), upto) << upto;
      }
      checked++;
    }
  }
  // Most lines with an end took the prefix copy somewhere.
  EXPECT_GT(checked, 10000);
}

struct Searched {
  TrapId error;
  int found;
  tagentry tags[10];
};

Searched search_with(int (*searcher)(Matcher&, const mbchar*, patnode*), const mbchar* from) {
  // A new line: the failure memo of the other run must not carry over.
  mkwline(tmatch(), cur_line, cur_len);
  Searched r{};
  std::fill(tmatch().result.tags, tmatch().result.tags + 10, tagentry{nullptr, nullptr});
  clear_marks(tmatch().result);
  r.error = trapped([&] { r.found = searcher(tmatch(), from, or_list); });
  if (r.found != static_cast<int>(is_marked(tmatch().result, or_list))) r.found = -1;
  std::copy(tmatch().result.tags, tmatch().result.tags + 10, r.tags);
  return r;
}

Searched search(bool fast, const mbchar* from) {
  tmatch().fast_paths = fast;
  return search_with(wsearch, from);
}

// The plain matcher from the same start.
Searched search_plain(const mbchar* from) { return search_with(plain_wsearch, from); }

// Random programs whose leading items are of every kind, with and without set bitmaps (the
// sets after the first CCL_BITMAPS have none).
TEST_F(FastPaths, ProgramSearchAgrees) {
  const char* atoms[] = {"a",    "b",     "ア",     ".",      "[ab]",   "[^a]",  "[\\ひ]",
                         "[あ-ん]", "[^\\漢ア]", "\\a",    "\\ひ",    "\\漢",    "\\d",   "`",
                         "\\(",  "\\)",   "\\1",    "\\r",    "[\\a\\zh]"};
  const char* reps[] = {"", "", "", "*", "+", "?", "\\{1,2\\}"};
  const std::string pieces[] = {"a", "b", "ア", "あ", "ん", "漢", "字", "1",
                                " ", "\r", "ｱ", "Ａ", std::string(1, '\0')};
  const char* flags[] = {"", "", "^", "`"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 6000; round++) {
    apply_options(rng() % 3 ? "" : fold_opts[rng() % 4]);
    if (rng() % 4 == 0) settings.fWordTail = 1;
    if (round % 3 == 0) {
      patword scratch[COMPILE_WORDS];
      uint32_t f = 0;
      for (unsigned k = 0; k < CCL_BITMAPS; k++) compile("[x]", scratch, COMPILE_WORDS, &f);
    }
    std::string pat = flags[rng() % 4];
    int open = 0, tags = 0;
    for (int i = 0, n = 1 + rng() % 5; i < n; i++) {
      std::string atom = atoms[rng() % (sizeof atoms / sizeof *atoms)];
      if (atom == "\\(") {
        if (tags == 9) continue;
        open++;
        tags++;
      } else if (atom == "\\)") {
        if (open == 0) continue;
        open--;
      } else if (atom == "\\1" && tags == 0) {
        continue;
      }
      pat += atom;
      if (atom != "`" && atom != "\\(" && atom != "\\)" && atom != "\\1")
        pat += reps[rng() % (sizeof reps / sizeof *reps)];
    }
    for (; open > 0; open--) pat += "\\)";
    if (pat.empty()) pat = "a";
    if (rng() % 5 == 0) pat += "$";
    std::string line;
    for (int i = 0, n = rng() % 14; i < n; i++) line += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(pat + " / " + line);
    setpat(nullptr);
    ASSERT_EQ(trapped([&] { setpat(pat.c_str()); }), nullptr);
    set_text_line(line);
    mkwline(tmatch(), cur_line, cur_len);
    const unsigned chars = tmatch().wline_len / 2;  // the LF included
    for (unsigned k = 0; k <= 2 && k < chars; k++) {
      Searched plain = search(false, tmatch().wideline + k);
      Searched fast = search(true, tmatch().wideline + k);
      ASSERT_EQ(fast.error, plain.error);
      ASSERT_EQ(fast.found, plain.found);
      for (int t = 0; t < 10; t++) {
        ASSERT_EQ(fast.tags[t].start, plain.tags[t].start) << t;
        ASSERT_EQ(fast.tags[t].end, plain.tags[t].end) << t;
      }
      // The plain matcher of its own file finds the same match with the same tags.
      Searched bare = search_plain(tmatch().wideline + k);
      ASSERT_EQ(bare.error, fast.error);
      ASSERT_EQ(bare.found, fast.found);
      if (bare.found == 1)
        for (int t = 0; t < 10; t++) {
          ASSERT_EQ(bare.tags[t].start, fast.tags[t].start) << t;
          ASSERT_EQ(bare.tags[t].end, fast.tags[t].end) << t;
        }
    }
    compile_reset_for_test();
    pool_reset_for_test();
    pool_init(4096);
  }
}

// The byte-mode search of short strings against the shift-table search and the forward walk
// over the line: the same first window that lies on character boundaries and meets the
// word-boundary flags.
TEST_F(FastPaths, ByteSearchAgrees) {
  const char* pieces[] = {"a", "b", "ab", "A", "ア", "ｱ", "漢", "字", " ", "x", "\x83", "Ａ"};
  const char* heads[] = {"", "", "`", "^"};
  const char* tails[] = {"", "", "`", "$"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; round++) {
    apply_options(rng() % 2 ? "q" : "qi");
    if (rng() % 4 == 0) settings.fWordHead = 1;
    if (rng() % 4 == 0) settings.fWordTail = 1;
    std::string pat = heads[rng() % 4];
    for (int i = 0, k = 1 + rng() % 5; i < k; i++) pat += pieces[rng() % 12];
    pat += tails[rng() % 4];
    std::string line;
    // Every fourth line is mostly bytes that may lead a character (字 is two of them), in runs
    // long and short.
    for (int i = 0, k = rng() % 50; i < k; i++)
      line += round % 4 == 0 && rng() % 8 ? (rng() % 3 ? "字" : "\x83") : pieces[rng() % 12];
    if (rng() % 3 == 0) line += "\r";
    SCOPED_TRACE(pat + " / " + line);
    setpat(nullptr);
    setpat(pat.c_str());
    set_text_line(line);
    if (trapped([] { mkbline(tmatch(), cur_line, cur_len); }) != nullptr) {  // a lead byte took the line feed
      pool_reset_for_test();
      pool_init(4096);
      continue;
    }
    std::pair<int, int> got[2];
    for (int fast = 0; fast < 2; fast++) {
      tmatch().fast_paths = fast != 0;
      tmatch().result.start = tmatch().result.end = 12345;
      int hit = bmscan(tmatch(), or_list, tmatch().bline, tmatch().bline_len);
      got[fast] = hit ? std::make_pair(static_cast<int>(tmatch().result.start), static_cast<int>(tmatch().result.end))
                      : std::make_pair(-1, -1);
    }
    ASSERT_EQ(got[1], got[0]);
    pool_reset_for_test();
    pool_init(4096);
  }
}

// A set's bitmap holds exactly what its members and classes say, for every code.
TEST_F(FastPaths, SetBitmapsMatchMembersAndClasses) {
  const char* sets[] = {"[a-z]", "[^\\ひ]", "[あ-んア\\漢]", "[\\a\\d\\zc]", "[ｶﾞ\\k]",
                        "[\\x8140-\\x81FF]", "[^\\c\\p]"};
  for (const char* s : sets) {
    SCOPED_TRACE(s);
    compile_reset_for_test();
    patword buf[COMPILE_WORDS];
    uint32_t f = 0;
    compile(s, buf, COMPILE_WORDS, &f);
    ASSERT_EQ(ccl_count, 2u);
    const cclentry& e = ccltab[1];
    ASSERT_NE(e.bits, nullptr);
    for (unsigned c = 0; c < 0x10000; c++) {
      mbchar m = static_cast<mbchar>(c);
      bool want = (e.classes & mbctype(m)) != 0 ||
                  std::binary_search(e.members, e.members + e.nmembers, m);
      if (e.members == nullptr) want = (e.classes & mbctype(m)) != 0;
      ASSERT_EQ(ccl_bit(e.bits, m), want) << std::hex << c;
    }
  }
}

}  // namespace
