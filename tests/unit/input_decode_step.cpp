// The decode step: what it hands the buffer, and the way back from any stretch of it to the
// input's bytes, with lines passed over undecoded and without.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/decode_step.h"
#include "pattern/literal_search.h"
#include "pattern/prefilter.h"

namespace {

// UTF-8 text (plain literals here are the program's CP932).
std::string u(const char8_t* s) { return reinterpret_cast<const char*>(s); }

std::string feed;  // what the raw reads give
size_t feed_at = 0;
unsigned feed_step = 1;

struct Feed final : RawSource {
  long raw_read(void* buf, unsigned n) override {
    size_t k = std::min<size_t>({n, feed.size() - feed_at, feed_step});
    std::memcpy(buf, feed.data() + feed_at, k);
    feed_at += k;
    return static_cast<long>(k);
  }
} read_feed;

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char* dst = out.data();
  iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// The lines of a UTF-8 text, some holding the word.
std::vector<std::string> lines_of_text() {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; i++) {
    // Runs of one to four lines with the word, between runs without it.
    const bool word = i % 7 == 3 || i % 11 < 3;
    std::string l = word ? u(u8"前の検索の後") : i % 5 == 0 ? u(u8"ほかの行、漢字") : "plain ascii line";
    l += std::string(static_cast<size_t>(i % 13), 'x') + (i % 2 ? "\r\n" : "\n");
    lines.push_back(l);
  }
  return lines;
}

struct Decoded {
  std::string text;
  std::vector<uint64_t> starts;  // where each line starts in text
};

Decoded decode_all(DecodeStep& d, const LineFilter* f, unsigned room) {
  Decoded out;
  std::vector<char> buf(room);
  bool cut = false;
  for (;;) {
    unsigned got = d.fill(buf.data(), room, read_feed, 3, false, &cut, f);
    if (got == 0) break;
    out.text.append(buf.data(), got);
  }
  out.starts.push_back(0);
  for (size_t i = 0; i < out.text.size(); i++)
    if (out.text[i] == '\n' && i + 1 < out.text.size()) out.starts.push_back(i + 1);
  return out;
}

TEST(DecodeStep, TheWayBackGivesEachLinesBytes) {
  const std::vector<std::string> lines = lines_of_text();
  std::string utf8;
  for (const auto& l : lines) utf8 += l;
  LiteralSearch strings;
  strings.add(to_cp932(u(u8"検索")));
  strings.prepare();
  LineFilter filter;
  filter.search = &strings;
  const LineFilter* none = nullptr;
  const LineFilter* with = &filter;
  for (const LineFilter* f : {none, with}) {
    for (unsigned step : {1u, 7u, 4096u, 1u << 20}) {
      feed = utf8;
      feed_at = 0;
      feed_step = step;
      DecodeStep d;
      // Small steps as a pipe delivers them: lines come in pieces.
      d.begin(TextCode::utf8, nullptr, 0, step < 4096 ? UINT64_MAX : feed.size(), 0);
      Decoded got = decode_all(d, f, 512);
      ASSERT_EQ(got.starts.size(), lines.size()) << step;
      for (size_t i = 0; i < lines.size(); i++) {
        const uint64_t at = got.starts[i];
        const uint64_t end = i + 1 < lines.size() ? got.starts[i + 1] : got.text.size();
        const std::string in_buffer = got.text.substr(at, end - at);
        // A line with the word is always decoded; without a filter, every line is.
        if (f == nullptr || lines[i].find(u(u8"検索")) != std::string::npos)
          EXPECT_EQ(in_buffer, to_cp932(lines[i])) << i;
        else
          EXPECT_EQ(in_buffer, "\n") << i;
        FoundBytes fb;
        ASSERT_TRUE(d.raw_of(at, end - at, fb)) << i;
        EXPECT_EQ(fb.raw, lines[i]) << i;
        EXPECT_EQ(fb.text, to_cp932(lines[i])) << i;
        EXPECT_EQ(fb.covered, end - at);
        // Three lines at once, as before-context asks for them.
        if (i + 3 <= lines.size()) {
          const uint64_t end3 = i + 3 < lines.size() ? got.starts[i + 3] : got.text.size();
          ASSERT_TRUE(d.raw_of(at, end3 - at, fb)) << i;
          EXPECT_EQ(fb.raw, lines[i] + lines[i + 1] + lines[i + 2]) << i;
          ASSERT_EQ(fb.from.size(), fb.text.size());
        }
      }
      // Inside a decoded line: the match's bytes.
      for (size_t i = 3; i < lines.size(); i += 7) {
        const size_t word = to_cp932(u(u8"前の")).size();
        FoundBytes fb;
        ASSERT_TRUE(d.raw_of(got.starts[i] + word, to_cp932(u(u8"検索")).size(), fb));
        EXPECT_EQ(fb.raw, u(u8"検索"));
      }
    }
  }
}

}  // namespace
