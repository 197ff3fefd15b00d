#include "input/reader.h"

#include <algorithm>
#include <cstdio>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "support/console.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
// Inputs from this size on are mapped; a test sets it to 0 to map every file.
uint64_t map_min_size = uint64_t{1} << 20;
constexpr long kReleaseStep = 1 << 20;
constexpr long kAheadStep = 1 << 20;

// Pool blocks have no alignment of their own.
void* alloc_high_aligned(unsigned size, unsigned align) {
  auto* p = static_cast<unsigned char*>(pool_alloc_high(size + align - 1));
  auto addr = reinterpret_cast<uintptr_t>(p);
  return p + (align - addr % align) % align;
}
}  // namespace

// The buffer, or the mapping's start (mapped files stay below 4 GB).
char* Reader::kept_origin() { return mapped ? const_cast<char*>(mapping) : line_buf; }
char* Reader::kept_at(unsigned i) {
  uint32_t v;
  std::memcpy(&v, kept_slots + 4 * i, 4);
  return v ? kept_origin() + (v - 1) : nullptr;
}
void Reader::kept_set(unsigned i, const char* line) {
  uint32_t v = line ? static_cast<uint32_t>(line - kept_origin()) + 1 : 0;
  std::memcpy(kept_slots + 4 * i, &v, 4);
}

void Reader::move_kept(long shift) {
  if (cur_line) cur_line -= shift;
  for (unsigned i = 0; i < kept_count; i++)
    if (char* k = kept_at(i)) kept_set(i, k - shift);
  scan_pos -= shift;
  data_end -= shift;
}

// A mapped file cut short since its size was taken fails as a short read of the same bytes
// would, before any of the missing bytes is handed out.
void Reader::check_mapping(const char* fresh, unsigned room) {
  const long long at = fresh - mapping;
  const long long now = host::mapped_file_size(fd);
  if (!host::mapping_cut_short() && now >= at + room) return;
  unsigned got = now <= at ? 0 : now - at < room ? static_cast<unsigned>(now - at) : room;
  msg_printf("read %u/%u\n", got, room);
  TRAP_FATAL(err_read, "qfgets");
}

// The last line of a mapped file needs its line end appended: what is still needed of the
// window goes to line_buf, and the input goes on from there.
void Reader::leave_mapping() {
  char* earliest = scan_pos;
  if (cur_line && cur_line < earliest) earliest = cur_line;
  char* oldest = kept_oldest();
  if (oldest && oldest < earliest) earliest = oldest;
  const size_t n = static_cast<size_t>(data_end - earliest);
  std::memcpy(line_buf, earliest, n);
  auto moved = [this, earliest](char* p) { return p ? line_buf + (p - earliest) : nullptr; };
  std::vector<char*> kept(kept_count);
  for (unsigned i = 0; i < kept_count; i++) kept[i] = kept_at(i);
  mapped = false;  // slots count from line_buf from here on
  for (unsigned i = 0; i < kept_count; i++) kept_set(i, moved(kept[i]));
  cur_line = moved(cur_line);
  scan_pos = moved(scan_pos);
  read_base = moved(read_base);
  data_end = line_buf + n;
  buf_start = line_buf;
}

namespace {
// An input's encoding is told from its first bytes, up to this many while they are ASCII
// (which every encoding reads alike, so that bytes handed out before the answer stay right).
constexpr uint64_t kDetectBytes = 1 << 16;

// The encoding an input is read in when --encoding names one: a byte order mark of that
// encoding is left out (and tells UTF-16's byte order).
Detection forced_detection(const unsigned char* p, size_t n) {
  const TextCode c = settings.forced_code;
  Detection d = detect_text_code(p, n, false);
  if (c == TextCode::utf8) return {c, d.code == TextCode::utf8 ? d.bom : 0};
  if (c == TextCode::utf16le || c == TextCode::utf16be) return d.bom == 2 ? d : Detection{c, 0};
  return {c, 0};
}
}  // namespace

// The first bytes of an input (or the first after ASCII ones) have come in at fresh: tells
// their encoding, and when they are not Shift-JIS, hands them to the decode step, which fills
// the buffer from here on. Yields the bytes now at fresh.
unsigned Reader::detect_in(char* fresh, unsigned got, unsigned room) {
  const auto* p = reinterpret_cast<const unsigned char*>(fresh);
  const size_t n = std::min<uint64_t>(got, kDetectBytes - detect_seen);
  Detection d = settings.fForceCode ? forced_detection(p, n)
                                    : detect_text_code(p, n, bytes_left == 0 && n == got);
  if (d.code == TextCode::ascii) {
    detect_seen += got;
    if (detect_seen >= kDetectBytes) detect_pending = false;
    return got;
  }
  detect_pending = false;
  code_ = d.code;
  if (reads_as_is(d.code)) return got;
  bom_ = d.bom;
  if (!decode_) decode_ = std::make_unique<DecodeStep>();
  const uint64_t left = stored_size == kUnknownSize ? kUnknownSize : bytes_left;
  decode_->begin(d.code, fresh + d.bom, got - d.bom, left,
                 buf_offset + static_cast<uint64_t>(fresh - line_buf));
  decoding = true;
  const unsigned filled = decode_->fill(fresh, room, read_fn, fd, in_archive, &cut_short);
  bytes_left = filled == 0 ? 0 : kUnknownSize;
  return filled;
}

bool Reader::found_bytes(const char* p, size_t n, FoundBytes& out) const {
  if (!decoding || p < line_buf || p + n > line_buf + line_buf_size + 2) return false;
  return decode_->raw_of(buf_offset + static_cast<uint64_t>(p - line_buf), n, out);
}

bool Reader::ascii_throughout() const {
  return code_ == TextCode::ascii && stored_size <= kDetectBytes && detect_seen >= stored_size;
}

bool Reader::found_line_bytes(const char* p, size_t n, std::string& out) const {
  if (!decoding || p < line_buf || p + n > line_buf + line_buf_size + 2) return false;
  return decode_->raw_lines_of(buf_offset + static_cast<uint64_t>(p - line_buf), n, out);
}

// Moves what is still needed to the front and reads as much as fits; yields where the new
// bytes begin.
char* Reader::refill() {
  char* earliest = scan_pos;
  if (cur_line && cur_line < earliest) earliest = cur_line;
  char* oldest = kept_oldest();
  if (oldest && oldest < earliest) earliest = oldest;
  if (earliest < scan_pos && scan_pos == data_end && earliest == buf_start &&
      data_end == buf_start + line_buf_size) {
    // The kept lines fill the buffer and no byte of the next line is in: give up the
    // before-context rather than fail on a line that may not even exist.
    clear_kept_lines();
    cur_line = nullptr;
    earliest = scan_pos;
  }
  if (mapped) {
    buf_start = earliest;
    if (buf_start - released_to >= kReleaseStep) {
      host::release_pages(released_to, buf_start);
      released_to = asked_to = buf_start;
    }
    if (buf_start + line_buf_size > asked_to) {
      asked_to = buf_start + line_buf_size + kAheadStep;
      host::map_ahead(buf_start, asked_to + kAheadStep);
    }
  } else if (long shift = earliest - line_buf; shift > 0) {
    std::memmove(line_buf, earliest, static_cast<size_t>(data_end - earliest));
    move_kept(shift);
    buf_offset += static_cast<uint64_t>(shift);
    if (decoding) decode_->forget_before(buf_offset);
  }
  read_base = scan_pos;
  char* fresh = data_end;
  unsigned room = static_cast<unsigned>(buf_start + line_buf_size - data_end);
  if (room < bytes_left) {
    bytes_left -= room;
  } else {
    room = static_cast<unsigned>(bytes_left);
    bytes_left = 0;
  }
  unsigned got = 0;
  if (decoding) {
    if (room > 0) got = decode_->fill(fresh, room, read_fn, fd, in_archive, &cut_short, raw_filter);
    bytes_left = room > 0 && got == 0 ? 0 : kUnknownSize;
  } else if (mapped) {
    check_mapping(fresh, room);
    got = room;
  } else if (fd == 0 || stored_size == kUnknownSize) {
    // A pipe or terminal delivers what it has; each typed line comes as soon as it ends.
    if (room > 0) {
      long n = read_fn(fd, fresh, room);
      if (n < 0) {
        msg_printf("read %u/%u\n", 0u, room);
        TRAP_FATAL(err_read, "qfgets");
      }
      got = static_cast<unsigned>(n);
      if (got == 0)
        bytes_left = 0;
      else if (stored_size != kUnknownSize)
        bytes_left += room - got;  // only what arrived counts against the size
      else
        bytes_left = kUnknownSize;  // no size: read until the end comes
    }
  } else {
    while (got < room) {
      long n = read_fn(fd, fresh + got, room - got);
      if (n <= 0) break;
      got += static_cast<unsigned>(n);
    }
    if (got < room && in_archive) {
      // A member whose size runs past its stored bytes is damage in that member alone: its
      // whole lines are handed out, then the damage is reported where its end should be.
      cut_short = true;
      bytes_left = 0;
    } else if (got < room) {
      msg_printf("read %u/%u\n", got, room);
      TRAP_FATAL(err_read, "qfgets");
    }
  }
  if (detect_pending && got > 0 && !mapped) got = detect_in(fresh, got, room);
  data_end = fresh + got;
  scan_pos = read_base;
  return fresh;
}

char* Reader::finish_line(char* end) {
  if (kept_count != 0) {
    if (skip_record) {
      skip_record = false;
    } else if (cur_line) {
      kept_set(kept_next, cur_line);
      kept_next = (kept_next + 1) % kept_count;
    }
  }
  cur_line = scan_pos;
  cur_len = static_cast<unsigned>(end - scan_pos);
  scan_pos = end;
  return cur_line;
}

char* Reader::at_end() {
  if (cut_short) TRAP(err_archive_broken);
  if (mapped) check_mapping(data_end, 0);
  carrying = false;
  if (scan_pos < data_end && static_cast<unsigned char>(data_end[-1]) == 0x1A) --data_end;
  if (scan_pos >= data_end) {
    scan_pos = data_end;
    cur_line = nullptr;
    cur_len = 0;
    return nullptr;
  }
  unsigned len = static_cast<unsigned>(data_end - scan_pos) + 2;
  if (len > line_buf_size) TRAP(err_line_too_long, "qfgets");
  if (mapped) leave_mapping();
  // The two bytes after the buffer are there for this line end.
  data_end[0] = '\r';
  data_end[1] = '\n';
  if (data_end < line_buf + line_buf_size) data_end[2] = 0;
  data_end += 2;
  return finish_line(data_end);
}

long plain_read(int fd, void* buf, unsigned n) { return host::read(fd, buf, n); }

void alloc_work_areas(Reader& r, const ReplaceBuffers* replace) {
  // Nothing works in the prepared area any more, but the line buffer's size, and so where a
  // line is too long, stays what it was.
  const unsigned prepared_size = run_state.fixed ? 8194 : 16386;
  auto* prepared = static_cast<unsigned char*>(alloc_high_aligned(prepared_size, 2));
  prepared[0] = prepared[1] = 0;
  if (settings.fReplace && replace != nullptr) {
    *replace->line = static_cast<char*>(pool_alloc_high(replace->size));
    *replace->newtext = static_cast<char*>(pool_alloc_high(replace->size));
  }
  const unsigned kept = settings.iBefore;
  r.set_kept(kept != 0 ? static_cast<unsigned char*>(pool_alloc_high(4 * kept)) : nullptr, kept);
}

void Reader::set_kept(unsigned char* slots, unsigned count) {
  kept_count = count;
  kept_slots = count != 0 ? slots : nullptr;
  if (kept_count != 0) std::memset(kept_slots, 0, 4 * kept_count);
  kept_next = 0;
}

void alloc_line_buf(Reader& r) {
  unsigned space = pool_free_space();
  if (space < 1026) TRAP(err_no_memory);
  unsigned size = space / 1026 * 1026;
  r.set_buffer(static_cast<char*>(pool_alloc_low(size + 2)), size);
}

void Reader::set_buffer(char* buf, unsigned size) {
  line_buf = buf;
  line_buf_size = size;
  line_buf[size] = '\n';
  line_buf[size + 1] = 0;
}

void Reader::start(uint64_t size) {
  stored_size = size;
  skip_record = false;
  close();
  const bool forced = settings.fForceCode;
  detect_at_start = !(forced && settings.forced_code == TextCode::sjis);
  start_code = detect_at_start ? TextCode::ascii : TextCode::sjis;
  // Only a file read from its start by the plain read, whose size the slots can count.
  if (!in_archive && read_fn == plain_read && fd != 0 && size != kUnknownSize &&
      size >= map_min_size && size < UINT32_MAX && host::seek(fd, 0, SEEK_CUR) == 0 &&
      !(forced && detect_at_start))
    mapping = host::map_file(fd, size);
  if (mapping != nullptr && detect_at_start) {
    // A mapped file is told from its mapping: only Shift-JIS (or ASCII) is read through it.
    const auto* p = reinterpret_cast<const unsigned char*>(mapping);
    Detection d = detect_text_code(p, std::min<uint64_t>(size, kDetectBytes), false);
    if (reads_as_is(d.code)) {
      start_code = d.code;
      detect_at_start = false;
    } else {
      close();
    }
  }
  reset();
}

bool Reader::narrow(uint64_t from, uint64_t len) {
  if (!mapped || from > stored_size || len > stored_size - from) return false;
  buf_start = const_cast<char*>(mapping) + from;
  released_to = asked_to = buf_start;
  bytes_left = len;
  read_base = scan_pos = data_end = cur_line = buf_start;
  return true;
}

void Reader::close() {
  if (mapping == nullptr) return;
  host::unmap_file();
  mapping = nullptr;
  mapped = false;
}

void reader_map_from_for_test(uint64_t size) { map_min_size = size; }

void Reader::reset() {
  mapped = mapping != nullptr;
  buf_start = mapped ? const_cast<char*>(mapping) : line_buf;
  released_to = asked_to = buf_start;
  bytes_left = stored_size;
  read_base = scan_pos = data_end = cur_line = buf_start;
  cur_len = 0;
  carrying = false;
  cut_short = false;
  buf_offset = 0;
  code_ = start_code;
  bom_ = 0;
  decoding = false;
  detect_pending = detect_at_start;
  detect_seen = 0;
  clear_kept_lines();
  line_buf[line_buf_size] = '\n';
  line_buf[line_buf_size + 1] = 0;
}

char* Reader::qfgets() {
  char* from = scan_pos;
  for (;;) {
    if (carrying || scan_pos >= data_end) {
      if (bytes_left == 0) return at_end();
      char* fresh = refill();
      // The carried bytes hold no line feed; look only at what came in.
      from = carrying ? fresh : scan_pos;
    }
    auto* lf = static_cast<char*>(std::memchr(from, '\n', static_cast<size_t>(data_end - from)));
    if (lf) {
      carrying = false;
      return finish_line(lf + 1);
    }
    if (scan_pos == read_base && data_end == buf_start + line_buf_size)
      TRAP(err_line_too_long, "qfgets");
    carrying = true;
  }
}

void Reader::record(char* line) {
  kept_set(kept_next, line);
  kept_next = (kept_next + 1) % kept_count;
}

// The whole lines [scan_pos, stop) are passed over: the recorded lines and the current line
// end up as if each had been handed out in turn, so before-context comes out the same.
void Reader::pass_over(char* stop) {
  if (kept_count == 0) {
    cur_line = nullptr;
    scan_pos = stop;
    return;
  }
  if (skip_record) {
    skip_record = false;
  } else if (cur_line) {
    record(cur_line);
  }
  // Only the last kept_count lines before the last one can still be recorded.
  char* first = stop;
  unsigned lines = 0;
  while (lines <= kept_count && first > scan_pos) {
    auto* lf = static_cast<char*>(memrchr(scan_pos, '\n', static_cast<size_t>(first - 1 - scan_pos)));
    first = lf ? lf + 1 : scan_pos;
    lines++;
  }
  char* p = first;
  for (unsigned k = 1; k < lines; k++) {
    record(p);
    p = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p))) + 1;
  }
  cur_line = p;
  scan_pos = stop;
}

bool Reader::lines_ahead(const char** from, const char** to) const {
  if (carrying || scan_pos >= data_end) return false;
  // Only whole lines: the partial line at the end waits for the next refill.
  auto* last_lf = static_cast<char*>(memrchr(scan_pos, '\n', static_cast<size_t>(data_end - scan_pos)));
  if (last_lf == nullptr) return false;
  *from = scan_pos;
  *to = last_lf + 1;
  return true;
}

void Reader::pass_over_lines(const char* stop) {
  if (stop != scan_pos) pass_over(const_cast<char*>(stop));
}

void Reader::vrewind() {
  if (in_archive) {
    if (archive_rewind == nullptr) TRAP_FATAL(err_cant_happen, "vrewind");
    archive_rewind();
  } else if (host::seek(fd, 0, SEEK_SET) < 0) {
    TRAP_FATAL(err_seek, "vrewind");
  }
  reset();
}

void Reader::clear_kept_lines() {
  if (kept_count != 0) std::memset(kept_slots, 0, 4 * kept_count);
  kept_next = 0;
}

unsigned Reader::before_context(const char** start) {
  const char* oldest = kept_oldest();
  if (oldest == nullptr || oldest >= cur_line) return 0;
  *start = oldest;
  return static_cast<unsigned>(cur_line - oldest);
}

char* Reader::kept_oldest() {
  if (kept_count == 0) return nullptr;
  if (char* k = kept_at(kept_next)) return k;
  return kept_at(0);
}
