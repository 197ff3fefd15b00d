// LZH decoders on hand-built member data: the LArc methods' positions and initial windows,
// static-Huffman blocks, damaged tables, early ends and the data check.
#include <gtest/gtest.h>

#include "archive/lzh.h"
#include "archive_support.h"

using namespace archive_test;

namespace {

struct Decoded {
  TrapId id = nullptr;  // raised by next() or read()
  std::string message;
  std::vector<std::string> members;
};

Decoded decode_all(const std::vector<Member>& ms, bool check) {
  std::string bytes;
  for (const Member& m : ms) {
    Bytes b = lzh_member(m);
    bytes.append(b.begin(), b.end());
  }
  MemorySource src(bytes.data(), bytes.size());
  LzhReader reader(src, arc_host(), "T.LZH");
  reader.data_check = check;
  reader.start();
  Decoded d;
  d.id = trapped([&] {
    while (reader.next()) {
      std::string out;
      char buf[3];
      size_t n;
      while ((n = reader.read(buf, sizeof buf)) > 0) out.append(buf, n);
      d.members.push_back(out);
    }
  }, &d.message);
  return d;
}

Member compressed(const char* method, std::string stored, std::string plain) {
  Member m;
  m.method = method;
  m.data = std::move(stored);
  m.plain = std::move(plain);
  return m;
}

// -lh5- block header whose three codes each have one symbol of zero bits: blocksize codes of
// the literal `c`.
void single_symbol_block(BitWriter& w, unsigned blocksize, unsigned c) {
  w.put(blocksize, 16);
  w.put(0, 5).put(0, 5);  // code-length code: one symbol
  w.put(0, 9).put(c, 9);  // literal/length code: one symbol
  w.put(0, 4).put(0, 4);  // position code: one symbol
}

// -lh5- block of "A", "B" and `matches` copies of 256 bytes at distance 2: "ABAB..." of
// 2 + 256 * matches bytes, its matches running across the window's end.
std::string alternating_lh5(unsigned matches) {
  BitWriter w;
  w.put(2 + matches, 16);
  // Code-length code: symbol 2 (long zero run) 1 bit, 3 (length 1) and 4 (length 2) 2 bits.
  w.put(5, 5).put(0, 3).put(0, 3).put(1, 3).put(0, 2).put(2, 3).put(2, 3);
  // Literal/length lengths: "A" and "B" 2 bits, code 509 (length 256) 1 bit.
  w.put(510, 9);
  w.put(0, 1).put(65 - 20, 9);   // 65 zeros
  w.put(3, 2).put(3, 2);         // "A", "B": length 2
  w.put(0, 1).put(442 - 20, 9);  // 442 zeros
  w.put(2, 2);                   // code 509: length 1
  w.put(0, 4).put(1, 4);         // position code: only 1 (distance 1, no extra bits)
  w.put(2, 2).put(3, 2);         // "A", "B"
  for (unsigned i = 0; i < matches; i++) w.put(0, 1);
  return w.bytes();
}

// -lh6- (15 window bits) or -lh7- (16) block: "A", "a", `runs` copies of 256 bytes at distance 0,
// then 256 bytes copied from the member's first byte, farther back than an 8 KB window reaches.
struct FarMatch {
  std::string bits, plain;
};
FarMatch far_match(unsigned window_bits, unsigned runs) {
  const unsigned np = window_bits + 1, top = np - 1;  // the position code of the far match
  BitWriter w;
  w.put(runs + 3, 16);
  w.put(5, 5).put(0, 3).put(0, 3).put(1, 3).put(0, 2).put(2, 3).put(2, 3);  // as above
  w.put(510, 9);
  w.put(0, 1).put(65 - 20, 9);   // 65 zeros
  w.put(3, 2);                   // "A": length 2
  w.put(0, 1).put(31 - 20, 9);   // 31 zeros
  w.put(3, 2);                   // "a": length 2
  w.put(0, 1).put(411 - 20, 9);  // 411 zeros
  w.put(2, 2);                   // code 509 (length 256): length 1
  // Position code: 0 (distance 0) and `top` (distance 2^(top-1) plus top-1 bits), 1 bit each.
  w.put(np, 5).put(1, 3);
  for (unsigned i = 1; i < top; i++) w.put(0, 3);
  w.put(1, 3);
  w.put(2, 2).put(3, 2);  // "A", "a"
  for (unsigned i = 0; i < runs; i++) w.put(0, 1).put(0, 1);
  unsigned distance = 1 + 256 * runs;  // back to the first byte
  w.put(0, 1).put(1, 1).put(distance - (1u << (top - 1)), top - 1);
  std::string plain = "A" + std::string(1 + 256 * runs, 'a');
  plain += plain.substr(0, 256);
  return {w.bytes(), plain};
}

struct DecodeCase {
  const char* what;
  Member m;
  std::string expected;
};

TEST(LzhDecode, HandBuiltMembers) {
  // -lzs-: literal "a", "b", then a copy from window position 0 (position 2031, as LArc counts),
  // then 17 bytes of the initial spaces.
  BitWriter lzs;
  lzs.put(1, 1).put('a', 8).put(1, 1).put('b', 8);
  lzs.put(0, 1).put(2031, 11).put(0, 4);
  lzs.put(0, 1).put(983, 11).put(15, 4);
  // -lz5-: the 18 zero bytes at the window's start, 13 copies of "A" from the initial
  // dictionary, a literal "Z".
  std::string lz5 = {'\x04', '\xEE', '\xFF', '\x4D', '\x3A', 'Z'};
  // -lh5-: two blocks of single-symbol codes.
  BitWriter lh5;
  single_symbol_block(lh5, 3, 'A');
  single_symbol_block(lh5, 2, 'B');
  std::string ab;
  for (int i = 0; i < 2 + 256 * 40; i += 2) ab += "AB";
  FarMatch lh6 = far_match(15, 100), lh7 = far_match(16, 200);
  const DecodeCase cases[] = {
      {"lh6 match 25,601 bytes back", compressed("-lh6-", lh6.bits, lh6.plain), ""},
      {"lh7 match 51,201 bytes back", compressed("-lh7-", lh7.bits, lh7.plain), ""},
      {"lzs", compressed("-lzs-", lzs.bytes(), "abab" + std::string(17, ' ')), ""},
      {"lz5", compressed("-lz5-", lz5, std::string(18, '\0') + std::string(13, 'A') + "Z"), ""},
      {"lh5 blocks", compressed("-lh5-", lh5.bytes(), "AAABB"), ""},
      {"lh4 blocks", compressed("-lh4-", lh5.bytes(), "AAABB"), ""},
      {"lz4 stored", compressed("-lz4-", "as it is", ""), "as it is"},
      {"lh5 across the window's end", compressed("-lh5-", alternating_lh5(40), ab), ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = decode_all({c.m}, true);
    ASSERT_EQ(d.id, nullptr) << d.message;
    ASSERT_EQ(d.members.size(), 1u);
    EXPECT_EQ(d.members[0], c.expected.empty() ? c.m.plain : c.expected);
  }
}

// The window is 8 KB until a member needs more, and keeps its largest size for the archive.
TEST(LzhDecode, WindowGrowsOnlyForTheMembersThatNeedIt) {
  FarMatch lh6 = far_match(15, 100), lh7 = far_match(16, 200);
  BitWriter lh5;
  single_symbol_block(lh5, 3, 'A');
  std::string bytes;
  for (const Member& m : {compressed("-lh5-", lh5.bytes(), "AAA"),
                          compressed("-lh6-", lh6.bits, lh6.plain),
                          compressed("-lh7-", lh7.bits, lh7.plain),
                          compressed("-lh5-", lh5.bytes(), "AAA")}) {
    Bytes b = lzh_member(m);
    bytes.append(b.begin(), b.end());
  }
  InMemory<LzhReader> a(bytes, "T.LZH");
  a.reader.start();
  EXPECT_EQ(a.reader.window_size(), 8192u);
  for (size_t want : {8192u, 32768u, 65536u, 65536u}) {
    bool more = false;
    ASSERT_EQ(a.next(&more), nullptr);
    ASSERT_TRUE(more);
    a.content(16);
    EXPECT_EQ(a.reader.window_size(), want);
  }
}

TEST(LzhDecode, EachMemberStartsWithAFreshWindow) {
  // After an -lz5- member (whose window holds the dictionary), an -lzs- member copying
  // window bytes 18..34 finds spaces.
  std::string lz5 = {'\x01', 'x'};
  Member first = compressed("-lz5-", lz5, "x");
  BitWriter lzs;
  lzs.put(0, 1).put(1, 11).put(15, 4);
  Member second = compressed("-lzs-", lzs.bytes(), std::string(17, ' '));
  Decoded d = decode_all({first, second}, true);
  ASSERT_EQ(d.id, nullptr) << d.message;
  ASSERT_EQ(d.members.size(), 2u);
  EXPECT_EQ(d.members[1], std::string(17, ' '));

  // After a 64 KB window, an 8 KB member wraps at 8 KB again.
  FarMatch lh7 = far_match(16, 200);
  std::string ab;
  for (int i = 0; i < 2 + 256 * 40; i += 2) ab += "AB";
  d = decode_all({compressed("-lh7-", lh7.bits, lh7.plain),
                  compressed("-lh5-", alternating_lh5(40), ab)}, true);
  ASSERT_EQ(d.id, nullptr) << d.message;
  ASSERT_EQ(d.members.size(), 2u);
  EXPECT_EQ(d.members[0], lh7.plain);
  EXPECT_EQ(d.members[1], ab);
}

struct BrokenCase {
  const char* what;
  std::string bits;
};

TEST(LzhDecode, DamagedTablesAreReported) {
  BitWriter incomplete;  // code-length code of lengths 1, 0, 0: half a code
  incomplete.put(1, 16).put(3, 5).put(1, 3).put(0, 3).put(0, 3).put(0, 2);
  BitWriter single_out;  // one-symbol code-length code naming symbol 31 of 19
  single_out.put(1, 16).put(0, 5).put(31, 5);
  BitWriter too_many;  // 25 code lengths announced for 19 symbols
  too_many.put(1, 16).put(25, 5);
  BitWriter literal_out;  // one-symbol literal/length code naming 511 of 510
  literal_out.put(1, 16).put(0, 5).put(0, 5).put(0, 9).put(511, 9);
  BitWriter long_length;  // a code length of 17
  long_length.put(1, 16).put(3, 5).put(0x1FFF, 13).put(0, 1);  // 7, then ten more ones
  const BrokenCase cases[] = {
      {"incomplete code", incomplete.bytes()},
      {"single symbol out of range", single_out.bytes()},
      {"more lengths than symbols", too_many.bytes()},
      {"literal symbol out of range", literal_out.bytes()},
      {"length above 16", long_length.bytes()},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Member m = compressed("-lh5-", c.bits, "0123456789");
    Decoded d = decode_all({m}, false);
    EXPECT_EQ(d.id, err_archive_broken);
    EXPECT_EQ(d.message, "アーカイブが異常、処理できません");
  }
}

TEST(LzhDecode, EarlyEndStillGivesTheMemberSize) {
  // Two bytes of data for a 100-byte member: the rest decodes from zero bits.
  for (const char* method :
       {"-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    Member m = compressed(method, std::string("\x00\x03", 2), std::string(100, 'q'));
    Decoded d = decode_all({m}, false);
    if (d.id == nullptr) {
      ASSERT_EQ(d.members.size(), 1u);
      EXPECT_EQ(d.members[0].size(), 100u);
    } else {
      EXPECT_EQ(d.id, err_archive_broken);
    }
  }
}

TEST(LzhDecode, DecodingFarPastTheDataIsDamage) {
  // Two bytes of data for a member claiming 2 GB: zero bits would decode it for a minute.
  // Once decoding runs well past the data, the member is damaged; what it produced until then
  // is a few megabytes at most (a static-Huffman block of zero bits yields 64K matches).
  for (const char* method :
       {"-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-"}) {
    SCOPED_TRACE(method);
    Member m = compressed(method, std::string("\x00\x03", 2), "");
    m.original_size = 0x7FFFFFF0;
    std::string bytes;
    Bytes b = lzh_member(m);
    bytes.append(b.begin(), b.end());
    MemorySource src(bytes.data(), bytes.size());
    LzhReader reader(src, arc_host(), "T.LZH");
    reader.start();
    size_t produced = 0;
    std::string message;
    TrapId id = trapped([&] {
      ASSERT_TRUE(reader.next());
      char buf[65536];
      while (size_t n = reader.read(buf, sizeof buf)) produced += n;
    }, &message);
    EXPECT_EQ(id, err_archive_broken);
    EXPECT_EQ(message, "アーカイブが異常、処理できません");
    EXPECT_LT(produced, 32u << 20);
  }
}

TEST(LzhDecode, DataCheckOnlyInDebugMode) {
  Member stored;
  stored.data = "stored text";
  stored.data_crc_delta = 1;
  Member no_crc = stored;
  no_crc.with_crc = false;  // level 0 without the data-CRC field: never checked
  BitWriter lh5;
  single_symbol_block(lh5, 4, 'C');
  Member packed = compressed("-lh5-", lh5.bytes(), "CCCC");
  packed.data_crc_delta = 1;
  struct Case {
    const char* what;
    Member m;
    bool check;
    TrapId expected;
  } cases[] = {
      {"stored, checked", stored, true, err_crc},
      {"stored, unchecked", stored, false, nullptr},
      {"no CRC field, checked", no_crc, true, nullptr},
      {"compressed, checked", packed, true, err_crc},
      {"compressed, unchecked", packed, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = decode_all({c.m}, c.check);
    EXPECT_EQ(d.id, c.expected);
    if (c.expected == err_crc) {
      EXPECT_EQ(d.message, "ＣＲＣエラー");
    }
    if (c.expected == nullptr) {
      ASSERT_EQ(d.members.size(), 1u);
      EXPECT_EQ(d.members[0], c.m.plain.empty() ? c.m.data : c.m.plain);
    }
  }
}

}  // namespace
