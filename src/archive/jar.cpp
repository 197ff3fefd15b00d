/*
 * Walks an archive of 64-byte headers, each followed by its member's bytes. start() comes first,
 * then next() seeks to the recorded position, reads and parses one header into rec_, and works out
 * where the following one lies. read() takes data straight from the same source, limited by left_,
 * so moving that source between calls would make it deliver the wrong bytes.
 */
#include "archive/jar.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/trap.h"
#include "text/mbchar.h"

const char err_jar_broken[] = "\nｱｰｶｲﾌﾞが異常です！\ngetarctop:%d:[%s]\n";
const char err_jar_size[] = "Abnormal header!hdr_fl:%ld:%s";
const char err_jar_stamp[] = "Abnormal header!ft:%ld:%s";
const char err_jar_binary[] = "abnormal header - *p=%X :%s:%ld..%s\n";

namespace {
constexpr char kTextMark[] = "\r\n#JAR#";
constexpr char kBinaryMark[] = "\r\n#jarheader#";
constexpr size_t kTextMarkLen = sizeof kTextMark - 1;
constexpr size_t kBinaryMarkLen = sizeof kBinaryMark - 1;
// One byte past the 7-byte marker; the byte between is not examined.
constexpr size_t kTextNameAt = 8;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as the C library's atol reads it, saturating instead of overflowing.
long long decimal(const char* p) {
  while (is_space(static_cast<unsigned char>(*p))) p++;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  long long v = 0;
  // Capping at each digit keeps v * 10 within range however many digits follow, and the cap still
  // exceeds INT32_MAX, so an oversized size is refused.
  for (; *p >= '0' && *p <= '9'; p++) v = std::min<long long>(v * 10 + (*p - '0'), 1LL << 40);
  return neg ? -v : v;
}

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

void JarReader::start() {
  cur_pos_ = next_pos_ = 0;
  left_ = 0;
}

void JarReader::parse_text_form() {
  char* h = reinterpret_cast<char*>(hdr_);
  size_t i = kTextNameAt, n = 0;
  for (;;) {
    unsigned char b = hdr_[i];
    if (b == 0)  // no "^"
      TRAP(err_jar_broken, static_cast<int>(kHeaderSize), sys_.shown(h).c_str());
    if (b == '^') break;
    // The second byte of a two-byte character is copied unexamined, so a '^' there does not end
    // the name. The test for 0 keeps the index from stepping over the header's terminator.
    if (is_lead(b) && hdr_[i + 1] != 0) rec_.name[n++] = static_cast<char>(hdr_[i++]);
    rec_.name[n++] = static_cast<char>(hdr_[i++]);
  }
  rec_.name[n] = '\0';
  char* size_text = h + i + 1;
  long long size = decimal(size_text);
  if (size < 0 || size > INT32_MAX)
    TRAP(err_jar_size, static_cast<long>(size), sys_.shown(size_text).c_str());
  char* caret = std::strchr(size_text, '^');
  if (caret == nullptr)
    TRAP(err_jar_broken, static_cast<int>(kHeaderSize), sys_.shown(h).c_str());
  long long stamp = decimal(caret + 1);
  if (stamp == 0) TRAP(err_jar_stamp, static_cast<long>(stamp), sys_.shown(caret + 1).c_str());
  rec_.size = static_cast<int32_t>(size);
  rec_.stamp = static_cast<dosstamp>(stamp);
}

void JarReader::parse_binary_form() {
  char* h = reinterpret_cast<char*>(hdr_);
  const unsigned char* name = hdr_ + kBinaryMarkLen;
  // The marker takes 13 bytes and the fields after the name 10, so a name of up to 41 bytes passes
  // the check below.
  size_t n = strnlen(reinterpret_cast<const char*>(name), kHeaderSize - kBinaryMarkLen);
  // The name's terminator, the size, the 0 byte and the stamp must all lie in the header.
  if (kBinaryMarkLen + n + 1 + 4 + 1 + 4 > kHeaderSize)
    TRAP(err_jar_broken, static_cast<int>(kHeaderSize), sys_.shown(h).c_str());
  std::memcpy(rec_.name, name, n);
  rec_.name[n] = '\0';
  const unsigned char* p = name + n + 1;
  int32_t size = static_cast<int32_t>(le32(p));
  if (p[4] != 0 || size < 0)
    TRAP(err_jar_binary, static_cast<unsigned>(p[4]), sys_.shown(rec_.name).c_str(),
         static_cast<long>(size), stamp_text(rec_.stamp));
  rec_.size = size;
  rec_.stamp = le32(p + 5);
}

bool JarReader::getarctop() {
  std::memset(hdr_, 0, sizeof hdr_);
  size_t got = 0;
  // A source may return less than asked, so reading goes on until the header is full or the source
  // ends.
  while (got < kHeaderSize) {
    long r = src_.read(hdr_ + got, kHeaderSize - got);
    if (r < 0) TRAP_FATAL(err_read, "getarctop");
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  // Ending exactly on a header boundary is the normal end of the archive; 1 to 63 bytes raise
  // err_jar_broken instead.
  if (got == 0) return false;
  char* h = reinterpret_cast<char*>(hdr_);
  if (got == kHeaderSize && std::memcmp(hdr_, kTextMark, kTextMarkLen) == 0) {
    parse_text_form();
  } else if (got == kHeaderSize && std::memcmp(hdr_, kBinaryMark, kBinaryMarkLen) == 0) {
    parse_binary_form();
  } else {
    TRAP(err_jar_broken, static_cast<int>(got), sys_.shown(h).c_str());
  }
  return true;
}

bool JarReader::next() {
  // Cleared first, so that read() yields nothing if the header below traps or the archive has
  // ended.
  left_ = 0;
  if (!src_.seek(next_pos_)) TRAP_FATAL(err_seek, "jar_get_nextfile");
  if (!getarctop()) return false;
  cur_pos_ = next_pos_;
  // A member of 100 bytes whose header is at 0 puts the next header at 164. A trap in getarctop()
  // skips this, leaving next_pos_ on the same header.
  next_pos_ = cur_pos_ + static_cast<uint64_t>(rec_.size) + kHeaderSize;
  left_ = static_cast<uint32_t>(rec_.size);
  return true;
}

void JarReader::rewind() {
  // next() then parses the same header and moves next_pos_ past the member again, so the walk
  // continues as before.
  next_pos_ = cur_pos_;
  next();
}

long JarReader::read(void* buf, size_t n) {
  long r = src_.read(buf, std::min<size_t>(n, left_));
  if (r > 0) left_ -= static_cast<uint32_t>(r);
  return r;
}

int jar_get_nextfile(JarReader& reader, char* name, uint32_t* size, char* stamp) {
  if (!reader.next()) return -1;
  const JarMember& m = reader.member();
  if (stamp) stamp_text(m.stamp, stamp);
  if (name) std::memcpy(name, m.name, std::strlen(m.name) + 1);
  if (size) *size = static_cast<uint32_t>(m.size);
  return 0;
}
