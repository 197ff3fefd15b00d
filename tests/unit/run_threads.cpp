// Two searches of two inputs at once, each with its own records (matcher, reader, input,
// counters, the replacement, the tail queue), hand out exactly what each hands out when run
// alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "output/sink.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "replace/replace.h"
#include "run/search.h"
#include "support/settings.h"
#include "testutil.h"

namespace {
// Each thread records what its search hands out.
thread_local std::vector<std::string>* record = nullptr;

// Strips the whole run of CR and LF bytes at the end, so "abd 17\r\n" is recorded as "abd 17" and
// a line holding only its line end as an empty text.
std::string text_of(const char* line, unsigned len) {
  std::string t(line, len);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// Puts the line number, text, match span, matching node and input name into one string. If one
// search picked up another's line, span or file name, the comparison of the records would show it.
std::string described(const char* what, const Found& f) {
  const MatchPlace p = f.place();
  std::string s = std::string(what) + " " + std::to_string(f.number) + " [" + text_of(f.line, f.len) +
                  "] " + std::to_string(p.start) + "-" + std::to_string(p.end);
  if (f.node != nullptr) s += std::string(" ") + f.node->source;
  if (f.input != nullptr) s += std::string(" ") + f.input->name;
  return s;
}

SinkStep rec_accepted(const Found& f) {
  record->push_back(described("acc", f));
  // Yielding the line's own number says that no further lines were read here, and false lets the
  // loop go on.
  return SinkStep{f.number, false};
}
void rec_context(const ContextLine& c) {
  // Indexed by the numeric value of the context kind, so the order of these names must follow the
  // order of that enumeration.
  static const char* const kinds[] = {"before", "after", "head", "tail"};
  record->push_back(std::string(kinds[static_cast<int>(c.kind)]) + " [" +
                    (c.line ? text_of(c.line, c.len) : "(end)") + "]");
}

SinkStep rec_refused(const Found& f) {
  record->push_back(described("ref", f));
  return SinkStep{f.number, false};
}

// Under -o the accepted line is replaced in the search's own record, and each line the
// replacement hands out is recorded with the span it marks.
void rec_replaced_out(Replacement& r, LineNo line_no, const MatchPlace& place) {
  record->push_back("out " + std::to_string(line_no) + " [" + text_of(r.line, r.len) + "] " +
                    std::to_string(r.match_start) + "-" + std::to_string(r.match_end) +
                    (r.marked ? " marked" : "") + " at " + std::to_string(place.start));
}
// Needs a search whose matcher.rpl points to a Replacement, as OwnSearch sets it up; the void
// pointer is cast back without a check. A negative result from replace becomes the quit answer,
// which ends the input after this line.
SinkStep rec_replaced(const Found& f) {
  record->push_back(described("acc", f));
  Replacement& r = *static_cast<Replacement*>(f.matcher->rpl);
  const bool quit = replace(r, *f.matcher, f.matcher->wideline, f.number, rec_replaced_out) < 0;
  return SinkStep{f.number, quit};
}

// The sink is shared by both threads, so its slots keep no state of their own: they reach the
// search through their argument and the output list through the thread-local record.
LineSink recording_sink(bool refused, bool replacing) {
  return LineSink{
      .input_start = [](const Found&) { record->push_back("start"); },
      .first_match = [](const Found& f) { record->push_back(described("first", f)); },
      .accepted = replacing ? rec_replaced : rec_accepted,
      .refused = refused ? rec_refused : nullptr,
      .result_note = nullptr,
      .file_start = nullptr,
      .file_finish = nullptr,
      .context = rec_context,
  };
}

// Lines of words, numbers and kanji; some hold the needle, some "abc" runs.
std::string make_text(unsigned seed, unsigned lines) {
  static const char* const words[] = {"needle", "hay", "abcabc", "abd", "漢字", "かな", "ABC",
                                      "x12x", "  ", "ﾊﾝｶｸ", "Needle", "stack"};
  // A fixed seed and plain remainders instead of a library distribution give the same text on
  // every run and with every standard library.
  std::mt19937 rng(seed);
  std::string t;
  for (unsigned i = 0; i < lines; i++) {
    // Zero to six words, so some lines hold nothing but the number.
    unsigned n = rng() % 7;
    for (unsigned k = 0; k < n; k++) {
      t += words[rng() % (sizeof words / sizeof words[0])];
      t += ' ';
    }
    t += std::to_string(rng() % 1000);
    t += "\r\n";
  }
  return t;
}

// One search with records of its own, over a file that it opens itself.
struct OwnSearch {
  // Holds raw pointers into the vectors below and into its own replacement record. The vectors
  // must not be resized after construction, and the object must not be copied or moved.
  Search s;
  std::vector<char> buf;
  std::vector<unsigned char> kept;
  std::vector<char> rpl_line, rpl_new;
  std::vector<uint32_t> tail_slots;
  std::vector<std::string> got;

  // Reads iBefore and iTail to size the buffers, so the settings of a case must be complete before
  // an OwnSearch is built. With iTail 4 the ring gets five slots; with 0 it still gets one.
  OwnSearch(const std::string& path, bool byte_mode)
      : buf(64 * 1026 + 2), kept(4 * settings.iBefore + 4), rpl_line(RPL_LINE_SIZE + RPL_SPARE),
        rpl_new(RPL_LINE_SIZE + RPL_SPARE), tail_slots(settings.iTail + 1u) {
    // The reader is told a size two bytes smaller than the buffer really is.
    s.reader.set_buffer(buf.data(), 64 * 1026);
    s.reader.set_kept(kept.data(), settings.iBefore);
    set_matcher_mode(s.matcher, byte_mode);
    s.replacement.line = rpl_line.data();
    s.replacement.newtext = rpl_new.data();
    s.matcher.rpl = &s.replacement;
    s.tail = TailRing{.slots = tail_slots.data(), .size = static_cast<uint32_t>(tail_slots.size())};
    s.input.fd = host::open_read(path.c_str());
    host::FileInfo info;
    if (host::file_info(s.input.fd, info)) s.input.size = static_cast<uint64_t>(info.size);
    std::snprintf(s.input.name, kNameSize, "%s", path.c_str());
  }
  ~OwnSearch() { host::close(s.input.fd); }

  // Must be called on the thread that does the search: record is thread-local, so setting it on
  // another thread would leave the slots with a null pointer.
  void run() {
    record = &got;
    const LineNo n = search_lines(s);
    // The totals become the last entry, so comparing two records also compares the counters, and
    // the checks below can find them with back().
    got.push_back("count " + std::to_string(n) + " matched " +
                  std::to_string(s.counters.files_matched) + " lines " +
                  std::to_string(s.counters.lines_matched) + " replaced " +
                  std::to_string(s.replacement.count));
    record = nullptr;
  }
};

struct Case {
  const char* name;
  std::vector<const char*> patterns;
  // i: fold case; q: byte mode; k: two lines before, one after; h: head; t: tail
  const char* options;
  bool refused;         // refused lines go to the sink too (the loop filters none)
  std::vector<const char*> specs = {};  // -o specifications: accepted lines are replaced
};

TEST(SearchThreads, TwoInputsInTwoThreadsMatchTheSequentialRun) {
  const Case cases[] = {
      {.name = "literal", .patterns = {"needle"}, .options = "", .refused = false},
      {.name = "literal, bytes", .patterns = {"needle"}, .options = "q", .refused = false},
      {.name = "OR set, folded", .patterns = {"needle", "!漢字", "!x12x"}, .options = "i",
       .refused = false},
      {.name = "tags and refused lines", .patterns = {"\\(abc\\)\\1", "&[0-9][0-9]*"},
       .options = "", .refused = true},
      {.name = "repetition, AND NOT", .patterns = {"a[bc]*d", "&'hay"}, .options = "",
       .refused = false},
      {.name = "context and head", .patterns = {"x12x"}, .options = "kh", .refused = false},
      {.name = "head and tail", .patterns = {"abd"}, .options = "ht", .refused = false},
      {.name = "replacement, tags", .patterns = {"needle"}, .options = "", .refused = false,
       .specs = {"/needle/PIN/", "/\\([0-9]\\)\\([0-9]\\)/\\2\\1/o"}},
      {.name = "replacement, folded, each match", .patterns = {"abc", "!かな"}, .options = "i",
       .refused = true, .specs = {"/ab\\(c\\)/\\1漢/k", "/かな/ｶﾅ/z"}},
  };
  testutil::TempDir dir;
  const std::string texts[2] = {make_text(1, 4000), make_text(2, 5000)};
  const std::string paths[2] = {dir / "ONE.TXT", dir / "TWO.TXT"};
  for (int k = 0; k < 2; k++) {
    FILE* f = std::fopen(paths[k].c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(texts[k].data(), 1, texts[k].size(), f);
    std::fclose(f);
  }
  for (const Case& c : cases) {
    // The branches below only switch options on, so without this reset the context, head or tail
    // of one case would stay on in the next.
    testutil::reset_run_state();
    settings.fSilent = 1;
    settings.fMessages = 0;
    settings.fIgnoreCase = std::strchr(c.options, 'i') != nullptr;
    settings.fFixed = std::strchr(c.options, 'q') != nullptr;
    run_state.fixed = settings.fFixed != 0;
    settings.fFold = settings.fIgnoreCase;
    if (std::strchr(c.options, 'k')) {
      settings.fContext = 1;
      settings.iBefore = 2;
      settings.iAfter = 1;
    }
    if (std::strchr(c.options, 'h')) {
      settings.fHead = 1;
      settings.ulHeadFrom = 1;
      settings.ulHeadTo = 3;
    }
    if (std::strchr(c.options, 't')) {
      settings.fTail = 1;
      settings.iTail = 4;
    }
    for (const char* p : c.patterns) setpat(p);
    if (!c.specs.empty()) {
      settings.fReplace = 1;
      settings.fNoConfirm = 1;
      run_state.no_confirm = true;
      for (const char* spec : c.specs) {
        // setrplc is handed a writable buffer, so the literal is copied first.
        std::string text = spec;
        setrplc(text.data());
      }
    }
    line_sink = recording_sink(c.refused, !c.specs.empty());
    const bool byte_mode = settings.fFixed != 0;

    std::vector<std::string> alone[2];
    // The sequential runs give the reference records; each is copied out because its search ends
    // with the loop body.
    for (int k = 0; k < 2; k++) {
      OwnSearch one(paths[k], byte_mode);
      one.run();
      alone[k] = one.got;
    }
    // The line loop did hand lines out, and the literal case found every line with the needle.
    ASSERT_GT(alone[0].size(), 3u) << c.name;
    if (std::string(c.name) == "literal") {
      // After a hit the scan jumps to the end of that line, so a line holding the needle twice
      // counts once.
      size_t lines = 0;
      for (size_t at = 0; (at = texts[0].find("needle", at)) != std::string::npos;
           at = texts[0].find('\n', at)) lines++;
      EXPECT_EQ(alone[0].size(), lines + 3) << c.name;  // with start, first and the count
    }
    if (!c.specs.empty()) {
      // Lines were replaced, each in its search's own record.
      size_t outs = 0;
      for (const std::string& e : alone[0]) {
        // rfind with position 0 compares only at the start, which makes it a prefix test.
        if (e.rfind("out ", 0) != 0) continue;
        outs++;
        if (std::string(c.name) == "replacement, tags") {
          EXPECT_EQ(e.find("needle"), std::string::npos) << e;
          EXPECT_NE(e.find("PIN"), std::string::npos) << e;
        }
      }
      EXPECT_GT(outs, 10u) << c.name;
      EXPECT_EQ(alone[0].back().find(" replaced 0"), std::string::npos) << c.name;
    }
    for (const char* kind : {"before [", "after [", "head [", "tail ["}) {
      // Maps a record kind to its option letter: "before" and "after" both belong to k, while
      // "head" and "tail" begin with their own letters h and t.
      const char letter = kind[0] == 'b' || kind[0] == 'a' ? 'k' : kind[0];
      if (!std::strchr(c.options, letter)) continue;
      size_t seen = 0;
      for (const std::string& e : alone[0]) seen += e.rfind(kind, 0) == 0;
      EXPECT_GT(seen, 0u) << c.name << ": " << kind;
      // The tail is the input's last lines, each once.
      if (letter == 't') {
        EXPECT_EQ(seen, settings.iTail) << c.name;
        const std::string& t = texts[0];
        // The text ends in a line feed at size - 1. Searching back from size - 2 skips it and
        // finds the end of the line before, so one further is the start of the last line.
        const size_t last = t.rfind('\n', t.size() - 2) + 1;
        std::string last_tail;
        for (const std::string& e : alone[0])
          if (e.rfind(kind, 0) == 0) last_tail = e;
        EXPECT_EQ(last_tail, "tail [" + text_of(t.data() + last, t.size() - last) + "]");
      }
    }
    host::flush_out();
    // Thread timing differs from round to round, so repeating gives interference more chances to
    // show. Each round needs new searches because a finished one has used up its input and holds
    // its old counts.
    for (int round = 0; round < 3; round++) {
      // Both searches are built here before either thread starts, so only the searching itself
      // runs at the same time.
      OwnSearch one(paths[0], byte_mode), two(paths[1], byte_mode);
      std::thread a([&] { one.run(); });
      std::thread b([&] { two.run(); });
      // Both joins must come before the comparisons, since the threads write to the lists that are
      // read there.
      a.join();
      b.join();
      EXPECT_EQ(one.got, alone[0]) << c.name << " round " << round;
      EXPECT_EQ(two.got, alone[1]) << c.name << " round " << round;
    }
  }
  // Puts the shared state back, so that the last case's options and patterns do not reach a later
  // test.
  testutil::reset_run_state();
}
}  // namespace
