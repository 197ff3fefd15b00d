// LZH member headers built byte by byte: names and paths, the checks that find damage, the
// positions of following members, unknown methods and time stamps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive/lzh.h"
#include "archive_support.h"
#include "support/settings.h"

using namespace archive_test;

namespace {

// Checks what LzhReader makes of member headers by feeding it archives assembled in memory. A test
// describes members as Member values, lzh_member turns them into bytes, and concat joins those
// into one archive image. Archive then walks the image: next() steps to a member and hands back
// the trap it raised, or nullptr, after which header() and content() refer to that member. Damage
// comes in two ways, through the delta fields of Member or by patching a byte of the finished
// header, so the patches depend on the exact layout lzh_member writes. TimeStampsAreLocalTime also
// changes TZ, which the whole process shares.
std::string concat(const std::vector<Bytes>& parts) {
  std::string s;
  for (const Bytes& b : parts) s.append(b.begin(), b.end());
  return s;
}

// An LZH archive in memory, its data checked as in debug mode.
struct Archive : InMemory<LzhReader> {
  // The name given here is the archive's name in the reader's messages, which is why the expected
  // texts further down begin with T.LZH. The reader is already started when the constructor
  // returns, so a test goes straight to next().
  explicit Archive(std::string b) : InMemory(std::move(b), "T.LZH") {
    reader.data_check = true;
    reader.start();
  }
  // Asking for 5 bytes at a time makes even the default 7-byte "hello\r\n" cross a piece boundary.
  // The piece must not exceed the 16-byte buffer in InMemory::content.
  std::string content() { return InMemory::content(5); }
};

// The expected name is the last path component alone, while path is the whole path with its
// separators turned into backslashes. Both are plain pointers, so a string built at run time must
// outlive the table.
struct NameCase {
  const char* what;
  Member m;
  const char* name;
  const char* path;
};

TEST(LzhHeader, NamesAndPaths) {
  auto l1 = [](std::string base, std::vector<Ext> ext) {
    Member m;
    m.level = 1;
    m.name = std::move(base);
    m.ext = std::move(ext);
    return m;
  };
  // Sets no base name, because lzh_member writes that field for levels 0 and 1 only. A name can
  // therefore come from nothing but a type 0x01 extended header, and without one the expected name
  // is empty. Level 3 shares the helper, as it differs only in the layout that lzh_member picks.
  auto l2 = [](std::vector<Ext> ext, int level = 2) {
    Member m;
    m.level = level;
    m.ext = std::move(ext);
    return m;
  };
  // With the directory this makes a level 3 header of 28 + (5 + 61) + (5 + 204) + 4 = 307 bytes,
  // so its size no longer fits in one byte.
  std::string long_name = std::string(200, 'L') + ".TXT";
  std::string long_path = std::string(60, 'D') + "\\" + long_name;
  Member l0;
  // Starts from a fresh copy of the default member, so that one case's changes don't reach
  // another. Passing false for crc drops the two data-CRC bytes after the name, which makes the
  // header two bytes shorter.
  auto named0 = [&](std::string n, bool crc = true) {
    Member m = l0;
    m.name = std::move(n);
    m.with_crc = crc;
    return m;
  };
  // The literal "DIR\xFFSUB\xFF" "A.TXT" is split because a hex escape takes in all hex digits
  // that follow, and the A would become part of it. In the trail byte case 0x5C is the second half
  // of a two-byte character, so it must not be taken for a separator. The last case puts the
  // directory header before the name header, the reverse of the other directory cases that have
  // both.
  const NameCase cases[] = {
      {"level 0, backslashes", named0("DIR\\SUB\\A.TXT"), "A.TXT", "DIR\\SUB\\A.TXT"},
      {"level 0, 0xFF", named0("DIR\xFFSUB\xFF" "A.TXT"), "A.TXT", "DIR\\SUB\\A.TXT"},
      {"level 0, slash", named0("dir/a.txt"), "a.txt", "dir\\a.txt"},
      {"level 0, trail byte 0x5C", named0("D\\\x95\x5C.TXT"), "\x95\x5C.TXT", "D\\\x95\x5C.TXT"},
      {"level 0, no CRC field", named0("X.TXT", false), "X.TXT", "X.TXT"},
      {"level 1, base name", l1("B.TXT", {}), "B.TXT", "B.TXT"},
      {"level 1, name header", l1("LONGNA~1.TXT", {{0x01, "LONGNAME.TEXT"}}), "LONGNAME.TEXT",
       "LONGNAME.TEXT"},
      {"level 1, directory", l1("A.TXT", {{0x02, "DOC\xFF"}}), "A.TXT", "DOC\\A.TXT"},
      {"level 2, directory", l2({{0x01, "A.TXT"}, {0x02, "DIR\xFFSUB\xFF"}}), "A.TXT",
       "DIR\\SUB\\A.TXT"},
      {"level 2, no name header", l2({{0x02, "DIR\xFF"}}), "", "DIR\\"},
      {"level 2, other types ignored", l2({{0x41, "xx"}, {0x01, "N.TXT"}}), "N.TXT", "N.TXT"},
      {"level 3, directory", l2({{0x01, "A.TXT"}, {0x02, "DIR\xFFSUB\xFF"}}, 3), "A.TXT",
       "DIR\\SUB\\A.TXT"},
      {"level 3, header past 256 bytes", l2({{0x02, std::string(60, 'D') + "\xFF"},
                                             {0x01, long_name}}, 3),
       long_name.c_str(), long_path.c_str()},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a(concat({lzh_member(c.m)}));
    bool more = false;
    ASSERT_EQ(a.next(&more), nullptr) << trap_message();
    ASSERT_TRUE(more);
    EXPECT_EQ(a.reader.header().name, c.name);
    EXPECT_EQ(a.reader.header().path, c.path);
    EXPECT_EQ(a.content(), c.m.data);
    // No end byte follows the member here, so running out of bytes right after its data has to
    // count as a normal end. The flag was true before the call, which means the false below was
    // set by this call.
    EXPECT_EQ(a.next(&more), nullptr);
    EXPECT_FALSE(more);
  }
}

// Holds finished bytes instead of a Member, since several cases patch the header after lzh_member
// has built it.
struct DamageCase {
  const char* what;
  std::string bytes;
};

TEST(LzhHeader, DamagedHeadersAreReported) {
  Member m0;
  Member bad_sum = m0;
  // lzh_member adds this to the right sum, so the stored checksum is off by one while the
  // remaining fields stay correct.
  bad_sum.checksum_delta = 1;
  Member bad_sum1 = bad_sum;
  bad_sum1.level = 1;
  Bytes level4 = lzh_member(m0);
  // Offset 20 holds the level byte in the layouts of levels 0 to 3, so the level can be read
  // before the rest of the layout is known.
  level4[20] = 4;
  Bytes short0 = lzh_member(m0);
  // The stored size leaves out the size and checksum bytes, hence 19 + 2 = 21. The name length
  // sits at offset 21, so a header of 21 bytes ends just before it.
  short0[0] = 19;  // header length 21
  Member long2;
  long2.level = 2;
  // Comes to 24 fixed bytes, 3 + 240 for the name header and 2 for the closing size: 269 bytes.
  // The size field itself could hold that number, so the refusal rests on the limit and not on an
  // overflow.
  long2.ext = {{0x01, std::string(240, 'N')}};
  Member crc2;
  crc2.level = 2;
  // Adds a type 0 extended header in front of the others to carry the CRC. With a delta of 1 the
  // stored value is wrong although the header is otherwise well formed; crc1 and crc3 repeat this
  // in the other layouts.
  crc2.header_crc = true;
  crc2.crc_delta = 1;
  crc2.ext = {{0x01, "A.TXT"}};
  Member crc1 = crc2;
  crc1.level = 1;
  Member crc3 = crc2;
  crc3.level = 3;
  Member width3;
  width3.level = 3;
  width3.ext = {{0x01, "A.TXT"}};
  Bytes width = lzh_member(width3);
  width[0] = 2;  // level 3 begins with the width of its size fields: 4
  Bytes tiny3 = lzh_member(width3);
  // The fixed part of level 3 takes 28 bytes, so offset 28 is the low byte of the first extended
  // header's size, which was 5 + 5 = 10.
  tiny3[28] = 4;  // a 4-byte-size extended header needs 5 bytes at least
  Member long3 = width3;
  // Comes to 28 + 5005 + 4 = 5037 bytes, past the limit of 4096. Type 0x41 carries no name, so the
  // size alone is what gets refused.
  long3.ext = {{0x41, std::string(5000, 'x')}};
  // A stated size that the chain does not match, and no CRC or a wrong one to prove it.
  Member short2 = width3;
  short2.level = 2;
  // The chain runs 24 + 8 + 2 = 34 bytes, but the header states 32.
  short2.size_delta = -2;
  Member short2_bad_crc = short2;
  short2_bad_crc.header_crc = true;
  short2_bad_crc.crc_delta = 1;
  Member long2_bad_crc = short2_bad_crc;
  // Adding the CRC header makes the chain 24 + 5 + 8 + 2 = 39 bytes, and this states 42. Without a
  // matching CRC the reader can't tell a miscount from damage.
  long2_bad_crc.size_delta = 3;
  Member short3_no_crc = width3;
  short3_no_crc.size_delta = -4;
  Member tiny_ext;
  tiny_ext.level = 2;
  tiny_ext.ext = {{0x01, "A.TXT"}};
  Bytes tiny = lzh_member(tiny_ext);
  // Offset 24 is the low byte of the first extended header's size at level 2, which was 3 + 5 = 8.
  // One type byte and a two-byte size field need at least 3.
  tiny[24] = 2;  // an extended header too small for its own type byte and size field
  Member long0;
  long0.name = "A.TXT";
  Bytes name_past = lzh_member(long0);
  // Offset 21 is the name length. The header is 22 + 5 + 2 = 29 bytes long, so 200 bytes starting
  // at offset 22 would run far into what follows.
  name_past[21] = 200;  // a name running past its header
  const DamageCase cases[] = {
      {"level 0 checksum", concat({lzh_member(bad_sum)})},
      {"level 1 checksum", concat({lzh_member(bad_sum1)})},
      {"level above 3", concat({level4})},
      {"header length below 22", concat({short0})},
      {"level 2 above 256 bytes", concat({lzh_member(long2)})},
      {"level 2 header CRC", concat({lzh_member(crc2)})},
      {"level 1 header CRC", concat({lzh_member(crc1)})},
      {"level 3 header CRC", concat({lzh_member(crc3)})},
      {"level 3 size width 2", concat({width})},
      {"level 3 extended header size 4", concat({tiny3})},
      {"level 3 above 4 KB", concat({lzh_member(long3)})},
      {"level 2 size short, no CRC", concat({lzh_member(short2)})},
      {"level 2 size short, CRC differs", concat({lzh_member(short2_bad_crc)})},
      {"level 2 size long, CRC differs", concat({lzh_member(long2_bad_crc)})},
      {"level 3 size short, no CRC", concat({lzh_member(short3_no_crc)})},
      {"extended header size 2", concat({tiny})},
      {"name past the header", concat({name_past})},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a(c.bytes);
    std::string message;
    // All these kinds of damage must give the same identity and the same text, so a caller can't
    // tell them apart by either.
    EXPECT_EQ(a.next(nullptr, &message), err_archive_broken);
    EXPECT_EQ(message, "アーカイブが異常、処理できません");
  }
}

TEST(LzhHeader, HeaderCrcAcceptedWhenRight) {
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    Member m;
    m.level = level;
    // lzh_member computes the CRC while its own two bytes are still zero and stores it afterwards.
    // The reader has to count those two bytes as zero too, or a right CRC would not match.
    m.header_crc = true;
    m.ext = {{0x01, "OK.TXT"}};
    Archive a(concat({lzh_member(m)}));
    bool more = false;
    ASSERT_EQ(a.next(&more), nullptr);
    EXPECT_TRUE(more);
    EXPECT_TRUE(a.reader.header().has_header_crc);
    EXPECT_EQ(a.reader.header().name, "OK.TXT");
  }
}

// Total sizes that archivers counted otherwise than their extended headers run, accepted where
// the header CRC covers the chain; the data and the next member are found all the same.
TEST(LzhHeader, MiscountedTotalSizes) {
  // size_delta makes the stated size wrong, whereas pad adds real zero bytes that the stated size
  // counts. With the CRC header and ODD.TXT a level 2 chain takes 24 + 5 + 10 + 2 = 41 bytes, so a
  // delta of -2 states 39 and one pad byte states 42. When crc_over_stated is set in the first of
  // these, the CRC covers 39 bytes and leaves out the closing zero size.
  struct Case {
    const char* what;
    int level;
    int size_delta;
    size_t pad;
    bool header_crc;
    bool crc_over_stated;
  } cases[] = {
      {"level 2, two bytes short", 2, -2, 0, true, false},
      {"level 2, two bytes short, CRC over them", 2, -2, 0, true, true},
      {"level 2, below the fixed part", 2, -14, 0, true, false},
      {"level 2, three bytes long", 2, 3, 0, true, false},
      {"level 2, padding counted", 2, 0, 1, false, false},
      {"level 2, padding counted, CRC over it", 2, 0, 1, true, false},
      {"level 3, four bytes short", 3, -4, 0, true, false},
      {"level 3, one byte long", 3, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Member m;
    m.level = c.level;
    m.size_delta = c.size_delta;
    m.pad = c.pad;
    m.header_crc = c.header_crc;
    m.crc_over_stated = c.crc_over_stated;
    m.ext = {{0x01, "ODD.TXT"}};
    m.data = "the member's data\r\n";
    // A second member shows that the reader found where the first one really ends; a start off by
    // the miscounted bytes would garble its data and the header after it.
    Member next;
    next.name = "NEXT.TXT";
    next.data = "next\r\n";
    Archive a(concat({lzh_member(m), lzh_member(next)}));
    bool more = false;
    ASSERT_EQ(a.next(&more), nullptr) << trap_message();
    ASSERT_TRUE(more);
    EXPECT_EQ(a.reader.header().name, "ODD.TXT");
    EXPECT_EQ(a.content(), m.data);
    ASSERT_EQ(a.next(&more), nullptr) << trap_message();
    ASSERT_TRUE(more);
    EXPECT_EQ(a.reader.header().name, "NEXT.TXT");
    EXPECT_EQ(a.content(), next.data);
  }
}

// OS-9/68k's archiver states a level-2 header size that leaves out the size field itself, and
// writes no header CRC: its letter 'K' is what tells such a header, and only that letter.
TEST(LzhHeader, Os9LevelTwoSizeLeavesOutItsSizeField) {
  const std::string data = "written on OS-9\r\n";
  // Built by hand because lzh_member writes 'U' as the system letter at level 2. The letter is the
  // only byte that differs between the two archives made below.
  auto header = [&](unsigned char os) {
    Bytes h;
    put16(h, 0);  // the total size, filled in below
    append(h, "-lh0-");
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, 800000001);
    h.push_back(0x20);
    h.push_back(2);
    put16(h, crc16(data.data(), data.size()));
    h.push_back(os);
    // The size of an extended header counts its own two size bytes, the type byte and the 7
    // letters of the name.
    put16(h, 3 + 7);
    h.push_back(0x01);
    append(h, "OS9.TXT");
    put16(h, 0);
    // The header really takes 24 + 10 + 2 = 36 bytes, so 34 is stated.
    const size_t stated = h.size() - 2;
    h[0] = static_cast<unsigned char>(stated);
    h[1] = static_cast<unsigned char>(stated >> 8);
    append(h, data);
    return h;
  };
  Member next;
  next.name = "NEXT.TXT";
  next.data = "next\r\n";
  Archive a(concat({header('K'), lzh_member(next)}));
  bool more = false;
  ASSERT_EQ(a.next(&more), nullptr) << trap_message();
  ASSERT_TRUE(more);
  EXPECT_EQ(a.reader.header().name, "OS9.TXT");
  EXPECT_EQ(a.content(), data);
  ASSERT_EQ(a.next(&more), nullptr) << trap_message();
  ASSERT_TRUE(more);
  EXPECT_EQ(a.reader.header().name, "NEXT.TXT");
  EXPECT_EQ(a.content(), next.data);
  // The same bytes from another system are a header two bytes short, which nothing proves.
  Archive other(concat({header('U'), lzh_member(next)}));
  EXPECT_EQ(other.next(&more), err_archive_broken);
}

TEST(LzhHeader, MembersFollowOneAnother) {
  Member a0;
  a0.name = "A";
  a0.data = "first\n";
  Member b1;
  b1.level = 1;
  b1.name = "B";
  b1.data = "second member\n";
  // Level 1: the compressed size counts these, the data does not.
  b1.ext = {{0x01, "B.LONG"}, {0x41, std::string(40, 'x')}};
  Member c2;
  c2.level = 2;
  c2.ext = {{0x01, "C"}};
  c2.data = "third";
  struct Ending {
    const char* what;
    std::string tail;
  };
  // The 0 byte is built with a count, since the literal "\0" would convert to an empty string and
  // make both endings the same.
  const Ending endings[] = {{"a 0 byte", std::string(1, '\0')}, {"nothing", ""}};
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    Archive a(concat({lzh_member(a0), lzh_member(b1), lzh_member(c2)}) + e.tail);
    const char* names[] = {"A", "B.LONG", "C"};
    const Member* members[] = {&a0, &b1, &c2};
    for (int i = 0; i < 3; i++) {
      bool more = false;
      ASSERT_EQ(a.next(&more), nullptr) << trap_message();
      ASSERT_TRUE(more);
      EXPECT_EQ(a.reader.header().name, names[i]);
      // The member is read only in part; the next header is found all the same.
      char one;
      EXPECT_EQ(a.reader.read(&one, 1), 1u);
      EXPECT_EQ(one, members[i]->data[0]);
    }
    // One byte of this member has been read by now, yet the field still gives the full 5, so
    // reading does not count it down.
    EXPECT_EQ(a.reader.header().data_remaining, c2.data.size());
    // Starts as true so that the false expected below can only come from the call.
    bool more = true;
    EXPECT_EQ(a.next(&more), nullptr);
    EXPECT_FALSE(more);
  }
  Archive a(concat({lzh_member(b1)}));
  ASSERT_EQ(a.next(), nullptr);
  EXPECT_EQ(a.reader.header().data_remaining, b1.data.size());
  // 14 data bytes, 3 bytes of overhead for each of the two extended headers, then 6 and 40 bytes
  // of contents: 66 in all. Level 1 counts them in the stored size, so the reader has to subtract
  // 52 to get the data's length.
  EXPECT_EQ(a.reader.header().packed_size, b1.data.size() + 2 * 3 + 6 + 40);
  EXPECT_EQ(a.content(), b1.data);
}

// The error must leave the reader able to go on: each next() after a refusal has to reach the
// following member, without a call to skip the refused one.
TEST(LzhHeader, UnknownMethodSkipsTheMember) {
  Member unknown;
  unknown.method = "-lhx-";
  unknown.name = "DIR\\SIX.TXT";
  Member dir;
  dir.level = 2;
  // A directory entry is refused like any unknown method. It has no name header, so the message
  // shows nothing after the slash; the directory itself does not appear there, just as DIR is
  // missing from the first message.
  dir.method = "-lhd-";
  dir.data = "";
  dir.ext = {{0x02, "SUB\xFF"}};
  Member upper;
  upper.method = "-LH0-";  // IDs compare exactly
  Member next;
  next.name = "NEXT.TXT";
  Archive a(concat({lzh_member(unknown), lzh_member(dir), lzh_member(upper), lzh_member(next)}));
  std::string message;
  EXPECT_EQ(a.next(nullptr, &message), err_unknown_method);
  EXPECT_EQ(message, "T.LZH/SIX.TXTは未知の方法 \"-lhx-\" で圧縮されています\n");
  EXPECT_EQ(a.next(nullptr, &message), err_unknown_method);
  EXPECT_EQ(message, "T.LZH/は未知の方法 \"-lhd-\" で圧縮されています\n");
  EXPECT_EQ(a.next(nullptr, &message), err_unknown_method);
  bool more = false;
  ASSERT_EQ(a.next(&more), nullptr);
  ASSERT_TRUE(more);
  EXPECT_EQ(a.reader.header().name, "NEXT.TXT");
  EXPECT_EQ(a.content(), next.data);
}

TEST(LzhHeader, TimeStampsAreLocalTime) {
  // In the POSIX form the sign is reversed, so JST-9 lies nine hours ahead of UTC.
  setenv("TZ", "JST-9", 1);
  Member m0;
  // The upper half 0x1E85 gives year 15 after 1980, month 4 and day 5; the lower half 0x4C21 gives
  // 9 hours, 33 minutes and 1 two-second unit. It is local time already, so no zone shift may be
  // applied.
  m0.dos_stamp = 0x1E854C21;
  Member m2;
  m2.level = 2;
  m2.unix_time = 800000001;  // 1995-05-09 06:13:21 UTC, an odd second
  m2.ext = {{0x01, "B"}};
  Archive a(concat({lzh_member(m0), lzh_member(m2)}));
  ASSERT_EQ(a.next(), nullptr);
  EXPECT_STREQ(a.reader.header().stamp, "1995-04-05  9:33:02");
  ASSERT_EQ(a.next(), nullptr);
  // DOS stamps count seconds in twos, so the odd 21 shows that the second is not lost on the way
  // through such a stamp.
  EXPECT_STREQ(a.reader.header().stamp, "1995-05-09 15:13:21");
  // Keeps the zone from reaching later tests in the same process.
  unsetenv("TZ");
}

// The reader's messages and stamps come from what its caller hands it, not from the host.
TEST(LzhHeader, CallersServicesShowNamesAndReadStamps) {
  // The services give fixed answers whatever they are asked: text comes back in angle brackets, a
  // time becomes the 1995 stamp, and a stamp becomes 1000. A value taken from elsewhere would show
  // up at once.
  ArcHost sys = {[](const std::string& t) { return "<" + t + ">"; },
                 {[](time_t) -> dosstamp { return 0x1E854C21; },
                  [](dosstamp) -> time_t { return 1000; }}};
  Member m0;
  // Stands for the first day of 1980, so a 1995 stamp in the result can only have come through the
  // two conversions.
  m0.dos_stamp = 0x00210000;
  Member m2;
  m2.level = 2;
  m2.unix_time = 1001;  // one second past what the zone's stamp reads back as
  m2.ext = {{0x01, "B"}};
  Member unknown;
  unknown.method = "-lhx-";
  unknown.name = "SIX.TXT";
  std::string bytes = concat({lzh_member(m0), lzh_member(m2), lzh_member(unknown)});
  MemorySource src(bytes.data(), bytes.size());
  // Built directly, as InMemory passes arc_host() to its reader and leaves no room for other
  // services.
  LzhReader reader(src, sys, "T.LZH");
  reader.start();
  std::string message;
  ASSERT_EQ(trapped([&] { reader.next(); }), nullptr);
  EXPECT_EQ(reader.header().calendar_time, 1000);
  EXPECT_STREQ(reader.header().stamp, "1995-04-05  9:33:02");
  ASSERT_EQ(trapped([&] { reader.next(); }), nullptr);
  // The zone's stamp ends in :02 and reads back as 1000. The stored time is 1001, and that one
  // second is added back to give :03.
  EXPECT_STREQ(reader.header().stamp, "1995-04-05  9:33:03");
  EXPECT_EQ(trapped([&] { reader.next(); }, &message), err_unknown_method);
  // The archive name, member name and method are passed through the service one by one, while the
  // slash and the quotes stay outside the brackets.
  EXPECT_EQ(message, "<T.LZH>/<SIX.TXT>は未知の方法 \"<-lhx->\" で圧縮されています\n");
}

// The member header as the search takes it: outputs filled where asked, -1 at the end; rewind
// re-reads.
TEST(LzhHeader, MemberHeaderAsTheSearchTakesIt) {
  Member m;
  m.name = "DOC\\README.TXT";
  m.data = "line one\r\nline two\r\n";
  std::string bytes = concat({lzh_member(m)});
  MemorySource src(bytes.data(), bytes.size());
  LzhReader reader(src, arc_host(), "T.LZH");
  reader.start();
  char name[LzhReader::kNameMax + 1] = "", stamp[kStampTextSize] = "";
  uint32_t size = 0;
  ASSERT_EQ(lzh_get_nextfile(reader, name, &size, stamp), 0);
  EXPECT_STREQ(name, "README.TXT");
  EXPECT_EQ(size, m.data.size());
  // Only the length is checked, because no zone is set here and the digits could depend on it; a
  // date, a space and a time take 10 + 1 + 8 characters.
  EXPECT_EQ(std::string(stamp).size(), 19u);
  char buf[64];
  // Moves partway into the member, so that the full text read after rewind() proves the return to
  // its start and not merely a continuation.
  EXPECT_EQ(reader.read(buf, 4), 4u);
  reader.rewind();
  size_t n = reader.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), m.data);
  EXPECT_EQ(reader.read(buf, sizeof buf), 0u);
  // The outputs may be null when the caller wants none of them. The end is reported by the return
  // value and not by a trap.
  EXPECT_EQ(lzh_get_nextfile(reader, nullptr, nullptr, nullptr), -1);
}

}  // namespace
