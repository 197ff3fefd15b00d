#include "input/reader.h"

#include <algorithm>
#include <cstdio>

#include <cstdint>
#include <cstring>
#include <string>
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
  ahead_for = nullptr;
  buf_start = line_buf;
}

namespace {
// An input's encoding is told from up to this many bytes, from the first that says more than
// ASCII (which every encoding reads alike, so that lines handed out before stay right).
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

uint64_t Reader::raw_offset_of(const char* p) const {
  return mapped ? static_cast<uint64_t>(p - mapping) : buf_offset + static_cast<uint64_t>(p - line_buf);
}

// New bytes [fresh, fresh + got) have come in while the input's encoding is still open (no
// byte of it so far at or above 0x80, no escape): tells the encoding from the first of them
// that says more, and when it is not Shift-JIS, hands the lines not yet handed out to the
// decode step, which fills the buffer from there on. The lines handed out before were ASCII,
// the same in every encoding. Yields the end of the bytes now in the buffer.
char* Reader::detect_in(char* fresh, unsigned got) {
  char* end = fresh + got;
  if (!mapped && raw_offset_of(fresh) == 0) {
    // The input's first bytes: a byte order mark may open it, --encoding may name it.
    const auto* p = reinterpret_cast<const unsigned char*>(fresh);
    const size_t n = std::min<uint64_t>(got, kDetectBytes);
    // A worker's piece of a file is read in the code the file's start told. A file is told
    // from its first kDetectBytes whatever its reading, as a mapped one and its pieces are.
    Detection d = piece_decoded_        ? Detection{piece_code_, std::min(piece_bom_, got)}
                  : settings.fForceCode ? forced_detection(p, n)
                  : file_like()         ? detect_later(fresh, end)
                                        : detect_text_code(p, n, bytes_left == 0 && n == got);
    if (d.code == TextCode::ascii) return end;
    if (!piece_decoded_ && !settings.fForceCode && d.bom == 0 && awaits_line_end(fresh, end))
      return end;
    return take_code(d, fresh, end);
  }
  // The lines not yet handed out begin at read_base; an escape may have begun in the part of
  // a line carried from the last read.
  char* from = read_base;
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const size_t n = static_cast<size_t>(end - from);
  const size_t k = undecided_run(p, n);
  if (k == n || (p[k] == 0x1B && k + 2 >= n)) return end;
  char* q = from + k;
  if (awaits_line_end(q, end)) return end;
  const uint64_t q_at = raw_offset_of(q);
  Detection d{TextCode::ascii, 0};
  if (ahead_known_ && ahead_at_ == q_at)
    d.code = ahead_code_;
  else
    d = detect_later(q, end);
  if (d.code == TextCode::ascii) return end;
  if (piece_) {
    // A worker's piece: the rest is the parent's to read, in order, once it is told.
    undecided_at_ = raw_offset_of(from);
    bytes_left = 0;
    detect_pending = false;
    return from;
  }
  // Only the input's first bytes are a byte order mark.
  if (q_at != 0) d.bom = 0;
  return take_code(d, from, end);
}

// Standard input and a member are told from the bytes read so far: from their first byte that
// says more than ASCII, at least to the end of its line, which cannot be handed out before it
// ends anyway (a file is told from bytes read ahead, wherever its reading stands).
bool Reader::awaits_line_end(const char* q, const char* end) const {
  if (file_like() || bytes_left == 0) return false;
  const size_t n = static_cast<size_t>(end - q);
  const char* tells = q + undecided_run(reinterpret_cast<const unsigned char*>(q), n);
  return std::memchr(tells, '\n', static_cast<size_t>(end - tells)) == nullptr;
}

// The encoding is told: raw bytes [from, end) of the buffer (lines not yet handed out) are the
// first read in it. Yields the end of the bytes now in the buffer.
char* Reader::take_code(const Detection& d, char* from, char* end) {
  detect_pending = false;
  code_ = d.code;
  if (reads_as_is(d.code)) return end;
  bom_ = d.bom;
  if (!decode_) decode_ = std::make_unique<DecodeStep>();
  uint64_t left = stored_size == kUnknownSize ? kUnknownSize : bytes_left;
  const char* held = from + d.bom;
  size_t held_n = static_cast<size_t>(end - held);
  if (mapped) {
    // Decoded text needs the buffer: the lines still needed move there, and the rest of the
    // file is read from where the window ends.
    const uint64_t from_at = static_cast<uint64_t>(from - mapping);
    const uint64_t end_at = static_cast<uint64_t>(end - mapping);
    data_end = from;
    leave_mapping();
    const size_t moved = static_cast<size_t>(data_end - line_buf);
    buf_offset = from_at - moved;
    from = data_end;
    if (host::seek(fd, static_cast<long long>(end_at), SEEK_SET) < 0) TRAP_FATAL(err_seek, "qfgets");
    left = stored_size - end_at;
    decode_->begin(d.code, held, held_n, left, buf_offset + moved);
    close();
    // Read again from its start, the input is read as any other: through the buffer.
    start_code = TextCode::ascii;
  } else {
    decode_->begin(d.code, held, held_n, left, buf_offset + static_cast<uint64_t>(from - line_buf));
  }
  decoding = true;
  const unsigned room = static_cast<unsigned>(buf_start + line_buf_size - from);
  const unsigned filled = decode_->fill(from, room, *this, fd, in_archive(), &cut_short);
  bytes_left = filled == 0 ? 0 : kUnknownSize;
  return from + filled;
}

bool Reader::file_like() const {
  return !in_archive() && !piece_decoded_ && fd != 0 && stored_size != kUnknownSize &&
         read_fn == plain_read;
}

long Reader::raw_read(void* buf, unsigned n) {
  if (member) return member->read(buf, n);
  if (piece_decoded_) return read_piece(buf, n);
  return read_fn(fd, buf, n);
}

long Reader::read_piece(void* buf, unsigned n) {
  const uint64_t left = piece_end_ - piece_at_;
  if (n > left) n = static_cast<unsigned>(left);
  if (n == 0) return 0;
  const long got = host::read_at(fd, buf, n, static_cast<long long>(piece_at_));
  if (got > 0) piece_at_ += static_cast<uint64_t>(got);
  return got;
}

// The encoding told from the first byte q of an input that says more than ASCII: of a file,
// from the same bytes wherever its reading stands (up to kDetectBytes of them); of standard
// input or a member, from those read so far, [q, end).
Detection Reader::detect_later(const char* q, const char* end) const {
  const uint64_t q_at = raw_offset_of(q);
  if (!file_like()) {
    const auto* p = reinterpret_cast<const unsigned char*>(q);
    return detect_text_code(p, static_cast<size_t>(end - q), bytes_left == 0, q_at == 0);
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kDetectBytes, stored_size - q_at));
  std::string sample;
  const unsigned char* p;
  size_t n = want;
  if (mapping != nullptr) {
    p = reinterpret_cast<const unsigned char*>(mapping) + q_at;
  } else if (const size_t have = std::min(want, static_cast<size_t>(end - q)); have == want) {
    p = reinterpret_cast<const unsigned char*>(q);
  } else {
    sample.assign(q, have);
    sample.resize(want);
    const long got = host::read_at(fd, sample.data() + have, want - have,
                                   static_cast<long long>(q_at + have));
    sample.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
    p = reinterpret_cast<const unsigned char*>(sample.data());
    n = sample.size();
  }
  return detect_text_code(p, n, q_at + n >= stored_size, q_at == 0);
}

TextCode Reader::settle_ahead() const {
  if (!detect_pending) return code_;
  if (ahead_known_) return ahead_code_;
  // Only a file can be looked into ahead of its reading; standard input and a member are
  // ASCII as far as they are read.
  if (!file_like()) return TextCode::ascii;
  // From the line not yet handed out (an escape may have begun there) to the file's end, read
  // beside the mapping rather than through it: pages looked at would stay with the process.
  const uint64_t start_at = raw_offset_of(read_base ? read_base : buf_start);
  std::string chunk;
  constexpr size_t kStep = 1 << 16;
  for (uint64_t at = start_at; at < stored_size;) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kStep, stored_size - at)));
    const long got = host::read_at(fd, chunk.data(), chunk.size(), static_cast<long long>(at));
    if (got <= 0) break;
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const size_t n = static_cast<size_t>(got);
    const size_t k = undecided_run(p, n);
    const bool last = at + n >= stored_size;
    if (k == n || (p[k] == 0x1B && k + 2 >= n && last)) {
      at += n;
      continue;
    }
    if (k + 2 >= n && p[k] == 0x1B) {
      at += k;  // the escape is read again with what follows it
      continue;
    }
    // As the reading will tell it when it gets there (detect_later).
    const uint64_t q_at = at + k;
    std::string sample(static_cast<size_t>(std::min<uint64_t>(kDetectBytes, stored_size - q_at)), '\0');
    const long in = host::read_at(fd, sample.data(), sample.size(), static_cast<long long>(q_at));
    sample.resize(in > 0 ? static_cast<size_t>(in) : 0);
    const TextCode c = detect_text_code(reinterpret_cast<const unsigned char*>(sample.data()),
                                        sample.size(), q_at + sample.size() >= stored_size,
                                        q_at == 0)
                           .code;
    ahead_known_ = true;
    ahead_at_ = q_at;
    ahead_code_ = c == TextCode::ascii ? TextCode::sjis : c;
    return ahead_code_;
  }
  ahead_known_ = true;
  ahead_at_ = UINT64_MAX;
  ahead_code_ = TextCode::ascii;
  return ahead_code_;
}

bool Reader::found_bytes(const char* p, size_t n, FoundBytes& out) const {
  if (!decoding || p < line_buf || p + n > line_buf + line_buf_size + 2) return false;
  return decode_->raw_of(buf_offset + static_cast<uint64_t>(p - line_buf), n, out);
}

bool Reader::found_line_bytes(const char* p, size_t n, std::string& out) const {
  if (!decoding || p < line_buf || p + n > line_buf + line_buf_size + 2) return false;
  return decode_->raw_lines_of(buf_offset + static_cast<uint64_t>(p - line_buf), n, out);
}

// Moves what is still needed to the front and reads as much as fits; yields where the new
// bytes begin.
char* Reader::refill() {
  ahead_for = nullptr;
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
    if (room > 0)
      got = decode_->fill(fresh, room, *this, fd, in_archive(), &cut_short, raw_filter);
    bytes_left = room > 0 && got == 0 ? 0 : kUnknownSize;
  } else if (mapped) {
    check_mapping(fresh, room);
    got = room;
  } else if (fd == 0 || stored_size == kUnknownSize) {
    // A pipe or terminal delivers what it has; each typed line comes as soon as it ends.
    if (room > 0) {
      long n = raw_read(fresh, room);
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
      long n = raw_read(fresh + got, room - got);
      if (n <= 0) break;
      got += static_cast<unsigned>(n);
    }
    if (got < room && in_archive()) {
      // A member whose size runs past its stored bytes is damage in that member alone: its
      // whole lines are handed out, then the damage is reported where its end should be.
      cut_short = true;
      bytes_left = 0;
    } else if (got < room) {
      msg_printf("read %u/%u\n", got, room);
      TRAP_FATAL(err_read, "qfgets");
    }
  }
  data_end = fresh + got;
  // At the end of a stream the line that waited for its end is told as it stands.
  if (detect_pending && (got > 0 || (bytes_left == 0 && read_base < fresh))) {
    data_end = detect_in(fresh, got);
    // From read_base on the bytes were decoded anew (or left to another reading): the line
    // carried into this read is looked at again from its start.
    if (decoding || data_end != fresh + got) fresh = read_base;
  }
  scan_pos = read_base;
  return fresh;
}

char* Reader::finish_line(char* end) {
  if (kept_count != 0) {
    if (skip_record) {
      skip_record = false;
    } else if (cur_line) {
      kept_set(kept_next, cur_line);
      if (++kept_next == kept_count) kept_next = 0;
    }
  }
  cur_line = scan_pos;
  cur_len = static_cast<unsigned>(end - scan_pos);
  scan_pos = end;
  return cur_line;
}

char* Reader::at_end() {
  if (cut_short) TRAP(err_archive_broken);
  // Read to its end with nothing but ASCII: the answer is ASCII throughout.
  detect_pending = false;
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

void Reader::start(uint64_t size, bool any_code) {
  stored_size = size;
  skip_record = false;
  close();
  piece_decoded_ = piece_next_;
  piece_next_ = false;
  const bool forced = settings.fForceCode && !piece_decoded_;
  const bool open = !(forced && settings.forced_code == TextCode::sjis);
  start_code = open ? TextCode::ascii : TextCode::sjis;
  piece_ = false;
  undecided_at_ = kNotUndecided;
  ahead_known_ = false;
  told_bom_ = 0;
  // Only a file read from its start by the plain read, whose size the slots can count.
  if (!in_archive() && !piece_decoded_ && read_fn == plain_read && fd != 0 &&
      size != kUnknownSize && size >= map_min_size && size < UINT32_MAX &&
      host::seek(fd, 0, SEEK_CUR) == 0 && (any_code || !(forced && open)))
    mapping = host::map_file(fd, size);
  if (mapping != nullptr && open) {
    // A mapped file is told from its mapping: only Shift-JIS (or ASCII so far) is read
    // through it.
    const auto* p = reinterpret_cast<const unsigned char*>(mapping);
    const size_t n = std::min<uint64_t>(size, kDetectBytes);
    Detection d = forced ? forced_detection(p, n) : detect_text_code(p, n, false);
    if (reads_as_is(d.code) || any_code) {
      start_code = d.code;
      told_bom_ = d.bom;
    } else {
      close();
    }
  }
  reset();
}

bool Reader::start_piece(uint64_t size, uint64_t from, uint64_t len, TextCode code, unsigned bom) {
  if (reads_as_is(code)) {
    read_fn = plain_read;
    start(size);
    return narrow(from, len);
  }
  if ((code != TextCode::utf8 && code != TextCode::eucjp) || from > size || len > size - from)
    return false;
  piece_at_ = from;
  piece_end_ = from + len;
  piece_next_ = true;
  piece_code_ = code;
  piece_bom_ = from == 0 ? bom : 0;
  start(len);
  return true;
}

bool Reader::narrow(uint64_t from, uint64_t len, bool piece) {
  if (!mapped || from > stored_size || len > stored_size - from) return false;
  buf_start = const_cast<char*>(mapping) + from;
  released_to = asked_to = buf_start;
  bytes_left = len;
  piece_ = piece;
  read_base = scan_pos = data_end = cur_line = buf_start;
  ahead_for = nullptr;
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
  ahead_for = nullptr;
  cur_len = 0;
  carrying = false;
  cut_short = false;
  buf_offset = 0;
  code_ = start_code;
  bom_ = 0;
  decoding = false;
  detect_pending = start_code == TextCode::ascii;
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
  if (++kept_next == kept_count) kept_next = 0;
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

// Only whole lines are ahead: the partial line at the end waits for the next refill. Where it
// starts stays the same from line to line until then.
void Reader::find_ahead_end() {
  const void* last_lf = memrchr(scan_pos, '\n', static_cast<size_t>(data_end - scan_pos));
  ahead_end = last_lf ? static_cast<const char*>(last_lf) + 1 : nullptr;
  ahead_from = scan_pos;
  ahead_for = data_end;
}

void Reader::pass_over_lines(const char* stop) {
  if (stop != scan_pos) pass_over(const_cast<char*>(stop));
}

void Reader::vrewind() {
  if (member) {
    member->rewind();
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
