#include <algorithm>
#include <cstring>

#include "archive/crc16.h"
#include "archive/lzh.h"
#include "support/trap.h"
#include "text/mbchar.h"

namespace {
constexpr size_t kFirstRead = 21;
constexpr size_t kLevel2Max = 256;
constexpr size_t kLevel2Base = 26;  // through the first extended-header size
constexpr size_t kOsIdAt = 23;      // levels 2 and 3: the operating system's letter
constexpr size_t kLevel3Base = 32;  // the same with 4-byte size fields

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void broken() { TRAP(err_archive_broken); }

// Appends a stored path text, ending at a 0 byte: "\", "/" and 0xFF outside double-byte
// characters become "\". Yields the offset in `out` just after the last separator.
size_t append_path(std::string& out, const unsigned char* p, size_t n) {
  size_t after_sep = 0;
  bool any_sep = false;
  for (size_t i = 0; i < n && p[i] != 0; i++) {
    unsigned char b = p[i];
    if (is_lead(b) && i + 1 < n && p[i + 1] != 0) {
      out += static_cast<char>(b);
      out += static_cast<char>(p[++i]);
      continue;
    }
    if (b == '\\' || b == '/' || b == 0xFF) {
      out += '\\';
      after_sep = out.size();
      any_sep = true;
    } else {
      out += static_cast<char>(b);
    }
  }
  return any_sep ? after_sep : std::string::npos;
}
}  // namespace

LzhReader::LzhReader(ArcSource& src, const ArcHost& sys, const char* arc_path, bool check,
                     ArcNote note_to)
    : data_check(check),
      note(note_to),
      sys_(sys),
      in_(src, sys.shown(arc_path)),
      arc_path_(arc_path) {}

void LzhReader::start() {
  cur_pos_ = next_pos_ = 0;
  dec_.reset();
}

void LzhReader::set_path(const unsigned char* dir, size_t dir_len, const unsigned char* name,
                         size_t name_len) {
  h_.path.clear();
  append_path(h_.path, dir, dir_len);
  size_t name_start = h_.path.size();
  size_t sep = append_path(h_.path, name, name_len);
  h_.name = h_.path.substr(sep == std::string::npos ? name_start : sep);
  if (h_.name.size() > kNameMax) broken();
}

size_t LzhReader::walk_extended(size_t at, size_t width, size_t& have, size_t limit) {
  // `at` is the offset of a size field of `width` bytes; the size counts the extended header
  // after it (a type byte, data, the next size field). Bytes past `have` come from the stream.
  for (;;) {
    uint64_t s = width == 2 ? le16(buf_ + at) : le32(buf_ + at);
    if (s == 0) break;
    if (s < 1 + width || at + s + width > limit) broken();
    if (at + s + width > have) {
      size_t more = at + s + width - have;
      in_.read(buf_ + have, more);  // short: zeros, and the checks decide
      have += more;
    }
    size_t e = at + width, data = e + 1, len = static_cast<size_t>(s) - 1 - width;
    switch (buf_[e]) {
      case 0x00:
        if (len < 2) broken();
        h_.has_header_crc = true;
        h_.header_crc = le16(buf_ + data);
        crc_at_ = data;
        break;
      case 0x01:
        has_name_ = true;
        name_at_ = data;
        name_len_ = len;
        break;
      case 0x02:
        dir_at_ = data;
        dir_len_ = len;
        break;
      default:
        break;
    }
    at += static_cast<size_t>(s);
  }
  return at + width;
}

bool LzhReader::header_crc_over(size_t length) {
  if (crc_at_ + 2 > length) return false;
  unsigned char saved[2] = {buf_[crc_at_], buf_[crc_at_ + 1]};
  buf_[crc_at_] = buf_[crc_at_ + 1] = 0;
  uint16_t computed = crc16(buf_, length);
  buf_[crc_at_] = saved[0];
  buf_[crc_at_ + 1] = saved[1];
  return computed == h_.header_crc;
}

void LzhReader::check_header_crc() {
  if (h_.has_header_crc && !header_crc_over(h_.header_length)) broken();
}

void LzhReader::read_level01() {
  h_.dos_stamp = le32(buf_ + 15);
  h_.calendar_time = sys_.zone.to_calendar(h_.dos_stamp);
  size_t hsize = buf_[0];
  size_t length = hsize + 2;
  if (length < 22) broken();
  in_.read(buf_ + kFirstRead, length - kFirstRead);
  unsigned sum = 0;
  for (size_t i = 2; i < hsize + 2; i++) sum += buf_[i];
  if ((sum & 0xFF) != buf_[1]) broken();
  size_t n = buf_[21];
  if (22 + n > length) broken();  // a name running past its header
  if (length - n >= 24) {
    h_.data_crc = le16(buf_ + 22 + n);
  } else {
    h_.level = -1;
  }
  cur_pos_ = next_pos_;
  next_pos_ = in_.tell() + h_.packed_size;
  if (h_.level > 0) {
    size_t have = length;
    h_.header_length = static_cast<uint32_t>(walk_extended(hsize, 2, have, kHeaderMax));
    uint32_t added = h_.header_length - static_cast<uint32_t>(length);
    h_.data_remaining = h_.packed_size > added ? h_.packed_size - added : 0;
    check_header_crc();
    if (has_name_) {
      set_path(buf_ + dir_at_, dir_len_, buf_ + name_at_, name_len_);
    } else {
      set_path(buf_ + dir_at_, dir_len_, buf_ + 22, n);
    }
  } else {
    h_.header_length = static_cast<uint32_t>(length);
    set_path(nullptr, 0, buf_ + 22, n);
  }
}

// Levels 2 and 3 differ in the width of the total-size and extended-header size fields (2 and
// 4 bytes); level 3 begins with that width instead of the total size.
void LzhReader::read_level23() {
  const bool l3 = h_.level == 3;
  const size_t width = l3 ? 4 : 2, base = l3 ? kLevel3Base : kLevel2Base;
  const size_t max = l3 ? kHeaderMax : kLevel2Max;
  if (l3 && le16(buf_) != 4) broken();
  in_.read(buf_ + kFirstRead, base - kFirstRead);
  uint64_t stated = l3 ? le32(buf_ + 24) : le16(buf_);
  // OS-9/68k's archiver counts a level-2 header without its own size field and gives it no
  // CRC to prove another length by.
  if (!l3 && buf_[kOsIdAt] == 'K') stated += 2;
  if (stated > max) broken();
  size_t have = std::max<size_t>(base, static_cast<size_t>(stated));
  in_.read(buf_ + base, have - base);
  h_.calendar_time = static_cast<time_t>(le32(buf_ + 15));
  h_.data_crc = le16(buf_ + 21);
  const size_t chain = walk_extended(base - width, width, have, max);
  // Some archivers counted the total size otherwise than their extended headers run: such a
  // header is taken, ending with its chain, when its CRC matches over the chain or over the
  // size stated. A chain shorter than the stated size is followed by padding that the stated
  // size (and its CRC) counts.
  size_t length = static_cast<size_t>(stated);
  if (chain > length || (h_.has_header_crc && !header_crc_over(length))) {
    bool proven = h_.has_header_crc && (header_crc_over(chain) ||
                                        (chain > length && header_crc_over(length)));
    if (!proven) broken();
    length = chain;
  }
  h_.header_length = static_cast<uint32_t>(length);
  cur_pos_ = next_pos_;
  const uint64_t data_at = cur_pos_ + length;
  in_.seek(data_at);
  next_pos_ = data_at + h_.packed_size;
  set_path(buf_ + dir_at_, dir_len_, buf_ + name_at_, has_name_ ? name_len_ : 0);
}

bool LzhReader::next() {
  dec_.reset();
  h_ = LzhHeader{};
  crc_at_ = name_at_ = name_len_ = dir_at_ = dir_len_ = 0;
  has_name_ = false;
  // A short read leaves zeros, and the checks below then decide.
  std::memset(buf_, 0, sizeof buf_);
  in_.seek(next_pos_);
  if (in_.read(buf_, kFirstRead) == 0 || buf_[0] == 0) return false;

  std::memcpy(h_.method, buf_ + 2, 5);
  h_.packed_size = le32(buf_ + 7);
  h_.data_remaining = h_.packed_size;
  h_.original_size = le32(buf_ + 11);
  h_.level = buf_[20];
  switch (h_.level) {
    case 0:
    case 1: read_level01(); break;
    case 2:
    case 3: read_level23(); break;
    default: broken();
  }
  calendar_text(h_.calendar_time, sys_.zone, h_.stamp);

  h_.method_index = lzh_method_index(h_.method);
  if (h_.method_index < 0) {
    // The names come from the archive and the file system, the ID from the archive: no
    // control byte of theirs reaches a terminal.
    std::string arc = sys_.shown(arc_path_);
    std::string name = sys_.shown(h_.name);
    std::string method = sys_.shown(h_.method);
    if (note != nullptr) note(err_unknown_method, arc.c_str(), name.c_str(), method.c_str());
    TRAP(err_unknown_method, arc.c_str(), name.c_str(), method.c_str());
  }
  LzhDecoder::Member m;
  m.method = h_.method_index;
  m.budget = h_.data_remaining;
  m.size = h_.original_size;
  m.has_crc = h_.level != -1;
  m.crc = h_.data_crc;
  dec_.prepare(in_, m, data_check, note);
  return true;
}

void LzhReader::rewind() {
  next_pos_ = cur_pos_;
  next();
}

int lzh_get_nextfile(LzhReader& reader, char* name, uint32_t* size, char* stamp) {
  if (!reader.next()) return -1;
  const LzhHeader& h = reader.header();
  if (name) std::memcpy(name, h.name.c_str(), h.name.size() + 1);
  if (size) *size = h.original_size;
  if (stamp) std::memcpy(stamp, h.stamp, kStampTextSize);
  return 0;
}
