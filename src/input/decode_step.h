// The decode step between the raw reads of an input and its lines: an input in another
// encoding than Shift-JIS reaches the line buffer as CP932, decoded as it is read; the raw
// bytes of the text still in the buffer are kept, so that a found line can go out as its
// file holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pattern/literal_search.h"
#include "text/jcode.h"

// The input's own bytes behind text of the buffer (as far as it was decoded: a line end the
// reader added is not), and that text as decoded from them.
struct FoundBytes {
  std::string raw;
  std::string text;             // the text as decoded from raw (the buffer may hold less)
  std::vector<uint32_t> from;   // for each byte of text, the offset in raw of its character
  size_t covered = 0;           // bytes of the buffer's text that raw stands for
  TextCode code = TextCode::sjis;
  uint8_t state = 0;            // the decoder's state where raw starts (ISO-2022-JP's shift)
};

struct LineFilter;
struct RawLiteral;

// The raw bytes of the input being decoded: bytes read, 0 at the end, -1 on an error.
class RawSource {
 public:
  virtual long raw_read(void* buf, unsigned n) = 0;

 protected:
  ~RawSource() = default;
};

class DecodeStep {
 public:
  // Starts decoding: `held` are raw bytes already read (after a byte order mark), `raw_left`
  // the raw bytes the input may still give (UINT64_MAX: until its end), `at` where the decoded
  // text starts in the count of bytes handed to the buffer.
  void begin(TextCode code, const char* held, size_t n, uint64_t raw_left, uint64_t at);
  // Decoded bytes into dst, at most room; 0 at the end of the input. fd 0 (standard input)
  // and an input of no known size deliver what they have. A raw read that fails, or that ends
  // a file before its size, is fatal as in the reader; an archive member that ends before its
  // size sets *cut_short.
  // With a filter whose strings are known, a line that holds none of them (in the input's
  // encoding) is not decoded: the buffer gets its line feed alone, and the way back gives
  // its bytes.
  unsigned fill(char* dst, unsigned room, RawSource& src, int fd, bool in_archive, bool* cut_short,
                const LineFilter* filter = nullptr);
  // The raw bytes of decoded text [from, from + n) (offsets in the count of bytes handed to
  // the buffer); false when they are no longer kept. The text must start at a character.
  bool raw_of(uint64_t from, size_t n, FoundBytes& out) const;
  // The raw bytes alone of whole lines [from, from + n), without decoding them again; false
  // when they are no longer kept or the text does not span whole lines.
  bool raw_lines_of(uint64_t from, size_t n, std::string& out) const;
  // Decoded text before this offset is no longer needed: its raw bytes may go.
  void forget_before(uint64_t offset);

 private:
  bool read_raw(RawSource& src, int fd, bool in_archive);
  void decode_pending(bool last);
  size_t line_end(size_t from) const;
  void take_strings(const LineFilter& f);
  void take_run(const ByteSeq& cp932);
  size_t next_string(size_t from) const;
  struct RawSpan {
    uint64_t start, end;  // raw bytes
    uint64_t text_end;    // where the line start's text ends
  };
  size_t start_holding(uint64_t text) const;
  RawSpan raw_span(size_t k, uint64_t from, uint64_t want_end) const;

  TextDecoder decoder_{TextCode::sjis};
  uint64_t raw_left_ = 0;
  bool raw_end_ = false;
  bool cut_ = false;
  // raw_kept_ from pend_ on is read but not yet decoded (a line whose end is not in).
  size_t pend_ = 0;
  const char* pend() const { return raw_kept_.data() + pend_; }
  size_t pend_size() const { return raw_kept_.size() - pend_; }
  std::string ready_;        // decoded, not yet handed to the buffer
  size_t ready_pos_ = 0;
  uint64_t text_end_ = 0;    // offset after the last decoded byte
  std::string raw_kept_;     // raw bytes from raw_base_ on
  uint64_t raw_base_ = 0;
  uint64_t raw_read_ = 0;    // raw offset after the last byte read
  // Where the decoded lines start, in the text and in raw, with the decoder's state there:
  // the way back decodes a line again from its start.
  struct LineStart {
    uint64_t text;
    uint64_t raw;
    uint8_t state;
    // Lines passed over from here, each of which the buffer holds as its line feed alone (0:
    // one line, decoded).
    uint32_t passed = 0;
  };
  std::vector<LineStart> starts_;
  mutable size_t start_hint_ = 0;  // where start_holding found the last line start
  // The filter's strings in the input's encoding; asked once they are known.
  LiteralSearch strings_;
  bool have_strings_ = false;
  bool strings_asked_ = false;
  // The raw mode's literal whose lines need not be decoded (a UTF-8 input only), and what the
  // buffer gets for each such line: the literal in CP932 and a line feed.
  const RawLiteral* stand_in_ = nullptr;
  std::string stand_in_text_;
  bool stand_in_found_ = false;  // the strings are the literal alone
  // raw_of's lines decoded again, kept so that their room is not asked for on every call.
  mutable std::string again_text_;
  mutable std::vector<uint32_t> again_at_;
};
