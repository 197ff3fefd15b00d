// JAR archives built from the format's two header forms: members, ends, and every abnormal
// header message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/jar.h"
#include "archive_support.h"

using namespace archive_test;

namespace {

// Packed as a DOS date and time: the high half 0x1E85 is year 15 after 1980, month 4, day 5, and
// the low half 0x4C21 is 9 h, 33 min and 1 two-second unit.
constexpr uint32_t kStamp = 0x1E854C21;  // 1995-04-05  9:33:02

// Headers of both forms occupy exactly 64 bytes. resize() also cuts anything longer, so an
// overlong name would silently lose the fields behind it.
std::string pad64(std::string h) {
  h.resize(64, ' ');
  return h;
}

// Size and stamp are passed as text so that a case can supply a leading space, a negative number
// or a zero.
std::string text_header(const std::string& name, const std::string& size,
                        const std::string& stamp) {
  return pad64("\r\n#JAR#\x1A" + name + "^" + size + "^" + stamp);
}

// Marker, name, zero byte, 4-byte size, one byte that is 0 in a good header, 4-byte stamp. The
// fixed parts take 23 bytes, so a name of up to 41 bytes fits.
std::string binary_header(const std::string& name, uint32_t size, uint32_t stamp,
                          unsigned char after_size = 0) {
  Bytes b;
  append(b, std::string("\r\n#jarheader#") + name);
  b.push_back(0);
  put32(b, size);
  b.push_back(after_size);
  put32(b, stamp);
  return pad64(std::string(b.begin(), b.end()));
}

// Starts the reader on construction, so a test can call next() at once.
struct Jar : InMemory<JarReader> {
  explicit Jar(std::string b) : InMemory(std::move(b)) { reader.start(); }
  std::string content() { return InMemory::content(4); }
};

TEST(Jar, MembersOfBothForms) {
  const std::string stamp = std::to_string(kStamp);
  // Data follows its header without padding, so the next header begins right after the 12th byte
  // of A.TXT, and directly after B.TXT's own header because that member is empty.
  std::string bytes = text_header("A.TXT", "12", stamp) + "hello, jar\r\n" +
                      binary_header("B.TXT", 0, kStamp) +
                      text_header("\x83\x5E.TXT", " 3", stamp) + "xyz" +
                      binary_header("LAST.DOC", 5, kStamp + 1) + "12345";
  Jar j(bytes);
  struct Expect {
    const char* name;
    int32_t size;
    const char* content;
  } expect[] = {
      {"A.TXT", 12, "hello, jar\r\n"},
      {"B.TXT", 0, ""},
      {"\x83\x5E.TXT", 3, "xyz"},  // the trail byte of タ is "^" and does not end the name
      {"LAST.DOC", 5, "12345"},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.name);
    bool more = false;
    ASSERT_EQ(j.next(&more), nullptr) << trap_message();
    ASSERT_TRUE(more);
    EXPECT_STREQ(j.reader.member().name, e.name);
    EXPECT_EQ(j.reader.member().size, e.size);
    EXPECT_EQ(j.content(), e.content);
  }
  // Only the last header carries kStamp + 1, so a stamp left over from an earlier member would
  // show here.
  EXPECT_EQ(j.reader.member().stamp, kStamp + 1);
  // Starts as true so that the false below must come from next(). The end of the archive is a
  // normal result, not a trap.
  bool more = true;
  EXPECT_EQ(j.next(&more), nullptr);
  EXPECT_FALSE(more);

  // No bytes at all is also a normal end, unlike the five stray bytes that AbnormalHeaders expects
  // to be reported.
  Jar empty("");
  EXPECT_EQ(empty.next(&more), nullptr);
  EXPECT_FALSE(more);
}

TEST(Jar, PartialReadAndRewind) {
  std::string bytes = binary_header("A", 6, kStamp) + "abcdef" + binary_header("B", 2, kStamp) + "gh";
  Jar j(bytes);
  ASSERT_EQ(j.next(), nullptr);
  char two[2];
  EXPECT_EQ(j.reader.read(two, 2), 2);
  // Goes back to the start of the member's data, not of the archive: all six bytes come again,
  // including the two already read.
  j.reader.rewind();
  EXPECT_EQ(j.content(), "abcdef");
  ASSERT_EQ(j.next(), nullptr);  // found whether or not the data was read to its end
  EXPECT_STREQ(j.reader.member().name, "B");
  EXPECT_EQ(j.content(), "gh");
}

struct AbnormalCase {
  const char* what;
  std::string bytes;
  TrapId id;
  std::string message;
};

// Standard error on a file for the scope: messages then keep the archive's bytes, as they do
// on every destination that is not a terminal, whatever the suite itself runs in.
class StderrToFile {
 public:
  // The descriptor is duplicated before 2 is redirected; the destructor needs that copy to restore
  // the original.
  StderrToFile() : saved_(dup(2)) {
    int fd = ::open("/dev/null", O_WRONLY);
    dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(Jar, AbnormalHeaders) {
  StderrToFile plain_stderr;
  const std::string stamp = std::to_string(kStamp);
  std::string good = binary_header("OK", 1, kStamp) + "!";
  // Text-form messages quote the header from the failing field on: 8 marker bytes plus "N^" give
  // offset 10, plus "Z^1^" offset 12. A 51-byte name after the 13-byte binary marker fills all 64
  // bytes and leaves no room for its terminating zero. The negative-size case expects the date of
  // a zero stamp although its header carries kStamp.
  const AbnormalCase cases[] = {
      {"trailing bytes", good + "abcde", err_jar_broken,
       "\nｱｰｶｲﾌﾞが異常です！\ngetarctop:5:[abcde]\n"},
      {"no marker", pad64("plain text"), err_jar_broken,
       "\nｱｰｶｲﾌﾞが異常です！\ngetarctop:64:[" + pad64("plain text") + "]\n"},
      {"text form, negative size", text_header("N", "-5", stamp), err_jar_size,
       "Abnormal header!hdr_fl:-5:" + pad64("\r\n#JAR#\x1AN^-5^" + stamp).substr(10)},
      {"text form, stamp 0", text_header("Z", "1", "0"), err_jar_stamp,
       "Abnormal header!ft:0:" + pad64("\r\n#JAR#\x1AZ^1^0").substr(12)},
      {"binary form, byte after the size", good + binary_header("BAD", 12, kStamp, 7),
       err_jar_binary, "abnormal header - *p=7 :BAD:12..1995-04-05  9:33:02\n"},
      {"binary form, negative size", binary_header("NEG", 0xFFFFFFFF, kStamp), err_jar_binary,
       "abnormal header - *p=0 :NEG:-1..1980-00-00  0:00:00\n"},
      {"binary form, name filling the header",
       "\r\n#jarheader#" + std::string(51, 'n'), err_jar_broken,
       "\nｱｰｶｲﾌﾞが異常です！\ngetarctop:64:[\r\n#jarheader#" + std::string(51, 'n') + "]\n"},
  };
  for (const AbnormalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Jar j(c.bytes);
    std::string message;
    TrapId id = nullptr;
    // Cases that begin with the good member trap on the second call, which must first step over
    // its unread "!". The limit ends the loop if nothing traps, and the id comparison then fails.
    for (int i = 0; i < 3 && id == nullptr; i++) id = j.next(nullptr, &message);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(message, c.message);
  }
}

// Header bytes in messages are shown as the reader's caller shows them.
TEST(Jar, CallersServicesShowHeaderBytes) {
  ArcHost sys = arc_host();
  // The brackets mark what passed through this hook: the expected message has them around the
  // quoted header bytes only, not around its fixed text.
  sys.shown = [](const std::string& t) { return "<" + t + ">"; };
  std::string bytes = text_header("N", "-5", "1");
  MemorySource src(bytes.data(), bytes.size());
  JarReader reader(src, sys);
  reader.start();
  std::string message;
  EXPECT_EQ(trapped([&] { reader.next(); }, &message), err_jar_size);
  EXPECT_EQ(message,
            "Abnormal header!hdr_fl:-5:<" + pad64("\r\n#JAR#\x1AN^-5^1").substr(10) + ">");
}

TEST(Jar, MemberHeaderAsTheSearchTakesIt) {
  std::string bytes = text_header("README.TXT", "4", std::to_string(kStamp)) + "text";
  MemorySource src(bytes.data(), bytes.size());
  JarReader reader(src, arc_host());
  reader.start();
  char name[JarMember::kNameSize] = "", stamp[kStampTextSize] = "";
  uint32_t size = 0;
  // Returns 0 when a member was found and -1 at the end, with the stamp delivered as text.
  ASSERT_EQ(jar_get_nextfile(reader, name, &size, stamp), 0);
  EXPECT_STREQ(name, "README.TXT");
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(stamp, "1995-04-05  9:33:02");
  char buf[16];
  EXPECT_EQ(reader.read(buf, 2), 2);
  reader.rewind();
  // Asking for 16 bytes gives the 4 that the member has. The buffer gets no terminator, so the
  // string below is built with an explicit length.
  EXPECT_EQ(reader.read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "text");
  EXPECT_EQ(jar_get_nextfile(reader, nullptr, nullptr, nullptr), -1);
}

}  // namespace
