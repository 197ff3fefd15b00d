// The line reader: one large buffer, lines handed out in place (cur_line/cur_len), the last
// few line starts kept for before-context, refills that move only what is still needed. A
// large regular file is read through a mapping instead, with the same lines and limits.
#pragma once

#include <cstdint>
#include <memory>

#include "input/decode_step.h"
#include "support/lineno.h"
#include "text/jcode.h"

// Raw read of the current input's descriptor: the plain read, or a test's. Yields the bytes
// read, 0 at the end, -1 on error.
using ReadFn = long (*)(int fd, void* buf, unsigned n);
long plain_read(int fd, void* buf, unsigned n);

// The current member of an open archive, which the reader reads instead of its descriptor.
class MemberSource {
 public:
  // Bytes read, 0 at the member's end, -1 on an error.
  virtual long read(void* buf, unsigned n) = 0;
  // The next read delivers the member from its first byte.
  virtual void rewind() = 0;

 protected:
  ~MemberSource() = default;
};

// The reader of one search: its buffer, the window of a mapped file, the kept line starts and
// the current line. Its owner gives it a buffer (alloc_line_buf) and an input (start).
class Reader : private RawSource {
 public:
  // The current line: it points into the buffer at the line's first byte, cur_len is its
  // length with its line end. The buffer guarantees a line feed and a 0 after the last line,
  // so scans may stop on them.
  char* cur_line = nullptr;
  unsigned cur_len = 0;

  // The input: its descriptor (0 for standard input) and how its bytes are read.
  int fd = 0;
  ReadFn read_fn = plain_read;
  // While an archive is open, its current member: its set-up points the reader at it, and
  // gives plain reading back by clearing it.
  MemberSource* member = nullptr;
  bool in_archive() const { return member != nullptr; }

  // The line buffer: line_buf_size bytes (a multiple of 1026), then a line feed and a 0.
  char* line_buf = nullptr;
  unsigned line_buf_size = 0;

  // The search's line filter while its loop runs: a decoded input's lines that hold none of
  // its strings are passed over before they are decoded.
  const LineFilter* raw_filter = nullptr;

  // Set by the loop after a match and its after-context: the next line change records
  // nothing.
  bool skip_record = false;

  // The buffer (size bytes and 2 more) and the ring of kept line starts (4 bytes a slot).
  void set_buffer(char* buf, unsigned size);
  void set_kept(unsigned char* slots, unsigned count);

  // any_code: a large file is mapped whatever its encoding, for its bytes alone
  // (mapped_bytes), with code() and told_bom() as its start tells them; its lines are then not
  // to be read.
  void start(uint64_t size, bool any_code = false);
  void reset();
  // After start: only the len bytes from byte from are read, a piece of the input cut after
  // a line feed. False when the input is not mapped. A piece searched apart from the rest
  // ends before the first line in which its encoding, still open, would be told.
  bool narrow(uint64_t from, uint64_t len, bool piece = true);
  // Where such a piece ended (the byte its next line starts at), or kNotUndecided.
  static constexpr uint64_t kNotUndecided = UINT64_MAX;
  uint64_t undecided_at() const { return undecided_at_; }
  // Only the len bytes from byte from are read (a piece cut after a line feed), in the code
  // and with the byte order mark that start(size, true) told of the whole input: Shift-JIS
  // through the mapping, UTF-8 and EUC-JP decoded as they are read (a line feed is never part
  // of another character in them). False when the piece cannot be read so.
  bool start_piece(uint64_t size, uint64_t from, uint64_t len, TextCode code, unsigned bom);
  // The mapped input's bytes, or null when it is read.
  const char* mapped_bytes() const { return mapped ? mapping : nullptr; }
  // Ends what the reader holds of the input beyond the buffer (a mapping of a large file); due
  // before the input is closed or written.
  void close();
  // The next line (also in cur_line, its length with its line feed in cur_len), or nullptr at
  // the end of the input. A yielded line always ends with a line feed.
  char* qfgets();
  // The whole lines the buffer holds after the lines handed out: [*from, *to). False when
  // there are none, and the next line is to be read first.
  bool lines_ahead(const char** from, const char** to) {
    if (carrying || scan_pos >= data_end) return false;
    if (ahead_for != data_end || ahead_from > scan_pos) find_ahead_end();
    if (ahead_end == nullptr || ahead_end <= scan_pos) return false;
    *from = scan_pos;
    *to = ahead_end;
    return true;
  }
  // Passes over the lines ahead up to stop (a line start among them) as if each had been
  // handed out in turn, so that before-context comes out the same.
  void pass_over_lines(const char* stop);
  // Restarts the current input from its first byte.
  void vrewind();
  void clear_kept_lines();
  // Start of the oldest recorded line (the before-context runs from it to cur_line), or null.
  char* kept_oldest();
  // The recorded lines before the current one, contiguous in the buffer: their first byte goes
  // to *start, their length is yielded (0 when none is recorded).
  unsigned before_context(const char** start);

  // The encoding the input is read in: ASCII until a byte at or above 0x80, or an escape,
  // says more, however far into the input that is.
  TextCode code() const { return code_; }
  // Whether the encoding is still open: ASCII so far, and more to read.
  bool code_open() const { return detect_pending; }
  // The encoding of the whole input, for what is written into it before the reading gets
  // there: a file is looked into ahead (its answer kept, so that the reading tells the same);
  // standard input and a member are ASCII as far as they are read.
  TextCode settle_ahead() const;
  // The bytes of the byte order mark the input began with (0: none).
  unsigned bom() const { return bom_; }
  // Whether the buffer holds the input decoded, not its own bytes.
  bool decodes() const { return decoding; }
  // The byte order mark that start(size, true) told of.
  unsigned told_bom() const { return told_bom_; }
  // The input's own bytes behind text [p, p + n) of the buffer, when the input is decoded.
  bool found_bytes(const char* p, size_t n, FoundBytes& out) const;
  // The input's own bytes of whole lines [p, p + n) of the buffer, when the input is decoded.
  bool found_line_bytes(const char* p, size_t n, std::string& out) const;

 private:
  char* kept_origin();
  char* kept_at(unsigned i);
  void kept_set(unsigned i, const char* line);
  void move_kept(long shift);
  void check_mapping(const char* fresh, unsigned room);
  void leave_mapping();
  char* refill();
  char* finish_line(char* end);
  char* at_end();
  void record(char* line);
  void pass_over(char* stop);
  void find_ahead_end();
  char* detect_in(char* fresh, unsigned got);
  char* take_code(const Detection& d, char* from, char* end);
  uint64_t raw_offset_of(const char* p) const;
  bool file_like() const;
  long raw_read(void* buf, unsigned n) override;
  long read_piece(void* buf, unsigned n);
  Detection detect_later(const char* q, const char* end) const;
  bool awaits_line_end(const char* q, const char* end) const;

  uint64_t bytes_left = 0;
  uint64_t stored_size = 0;
  char* read_base = nullptr;  // where the last refill put the partial line and its new bytes
  char* scan_pos = nullptr;   // first byte not yet handed out
  char* data_end = nullptr;
  bool carrying = false;      // [scan_pos, data_end) is a line whose end is not read yet
  // Just past the last line feed of [ahead_from, ahead_for) (null: none), as lines_ahead found
  // it; good while data_end is ahead_for and no refill came since.
  const char* ahead_end = nullptr;
  const char* ahead_from = nullptr;
  const char* ahead_for = nullptr;
  bool cut_short = false;     // an archive member ended before its size

  // A large regular file is read through a mapping of it, with no copy: the buffer is then a
  // window of the mapping, which each refill moves just as it would move the buffer's
  // contents, so that lines end, and fail for length, exactly where they would in line_buf.
  const char* mapping = nullptr;  // this input's mapping, or null
  bool mapped = false;            // the buffer is a window of the mapping (until the last line)
  char* buf_start = nullptr;      // line_buf, or the window's start
  char* released_to = nullptr;    // the mapping's pages before this have been given back
  char* asked_to = nullptr;       // the pages up to here (and a step more) are being made ready

  // Ring of the last kept_count line starts: 4 bytes a slot, as the pool budget gives them, so
  // each holds the line's offset from kept_origin() plus 1 (0 = empty), unaligned.
  unsigned char* kept_slots = nullptr;
  unsigned kept_count = 0;
  unsigned kept_next = 0;

  // An input's encoding is told from its first bytes; one that is not Shift-JIS is decoded
  // between the raw reads and the buffer, by the decode step.
  bool detect_pending = false;   // ASCII so far, more to read: the encoding is still open
  TextCode start_code = TextCode::ascii;  // what a read from the start begins with
  bool piece_ = false;
  uint64_t undecided_at_ = kNotUndecided;
  // The encoding looked ahead for, and the byte it was told at (UINT64_MAX: none, ASCII).
  mutable bool ahead_known_ = false;
  mutable uint64_t ahead_at_ = 0;
  mutable TextCode ahead_code_ = TextCode::ascii;
  TextCode code_ = TextCode::sjis;
  unsigned bom_ = 0;
  unsigned told_bom_ = 0;
  // A piece read in the code its whole input was told in (start_piece): its raw bytes
  // [piece_at_, piece_end_), read where they are without moving the descriptor's position,
  // which the other workers share.
  bool piece_decoded_ = false;
  uint64_t piece_at_ = 0, piece_end_ = 0;
  bool piece_next_ = false;  // the next start is start_piece's
  TextCode piece_code_ = TextCode::sjis;
  unsigned piece_bom_ = 0;
  bool decoding = false;
  uint64_t buf_offset = 0;  // bytes handed to the buffer before line_buf[0] (when not mapped)
  std::unique_ptr<DecodeStep> decode_;
};

struct ReplaceBuffers {
  char** line;
  char** newtext;
  unsigned size;  // of each
};
// Work areas from the pool's high end: a prepared area (8194 bytes with -q, else 16386, which
// the pool's budget has always held), with -o the replacement's two line buffers
// (given by the caller), and the kept line starts of -k.
void alloc_work_areas(Reader& r, const ReplaceBuffers* replace = nullptr);
// Gives the pool's remaining space to the line buffer.
void alloc_line_buf(Reader& r);

// Test hook: inputs of this size and more are mapped (0: every file that can be).
void reader_map_from_for_test(uint64_t size);
