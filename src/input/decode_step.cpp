#include "input/decode_step.h"

#include <algorithm>
#include <cstring>

#include "support/console.h"
#include "support/trap.h"

namespace {
constexpr unsigned kRawChunk = 1 << 16;
constexpr uint64_t kUntilEnd = UINT64_MAX;
// A line longer than this is decoded before its end is in: the buffer could not hold it anyway.
constexpr size_t kLongestHeld = 1 << 20;
}  // namespace

void DecodeStep::begin(TextCode code, const char* held, size_t n, uint64_t raw_left, uint64_t at) {
  decoder_ = TextDecoder(code);
  raw_left_ = raw_left;
  raw_end_ = cut_ = false;
  pending_.assign(held, n);
  ready_.clear();
  ready_pos_ = 0;
  text_end_ = at;
  raw_kept_.assign(held, n);
  raw_base_ = 0;
  raw_read_ = n;
  starts_.assign(1, LineStart{at, 0, decoder_.state()});
}

// The end (after its line feed) of the line of pending_ that starts at from, or npos.
size_t DecodeStep::line_end(size_t from) const {
  const char* p = pending_.data();
  const size_t n = pending_.size();
  const TextCode c = decoder_.code();
  if (c != TextCode::utf16le && c != TextCode::utf16be) {
    const void* lf = std::memchr(p + from, '\n', n - from);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : std::string::npos;
  }
  // UTF-16: a line feed unit at an even offset from the line's start.
  const size_t hi = c == TextCode::utf16le ? 1 : 0;
  for (size_t k = from; k + 1 < n; k += 2)
    if (p[k + (1 - hi)] == '\n' && p[k + hi] == 0) return k + 2;
  return std::string::npos;
}

void DecodeStep::decode_pending(bool last) {
  const uint64_t pending_at = raw_read_ - pending_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(pending_.data());
  size_t pos = 0;
  for (;;) {
    const size_t end = line_end(pos);
    if (end == std::string::npos) {
      if (last || pending_.size() - pos > kLongestHeld) {
        const size_t before = ready_.size();
        pos += decoder_.decode(p + pos, pending_.size() - pos, last, ready_);
        text_end_ += ready_.size() - before;
      }
      break;
    }
    const size_t before = ready_.size();
    decoder_.decode(p + pos, end - pos, true, ready_);
    text_end_ += ready_.size() - before;
    pos = end;
    starts_.push_back(LineStart{text_end_, pending_at + pos, decoder_.state()});
  }
  pending_.erase(0, pos);
}

bool DecodeStep::read_raw(RawReadFn read, int fd, bool in_archive) {
  if (raw_end_) return false;
  unsigned ask = kRawChunk;
  if (raw_left_ != kUntilEnd && raw_left_ < ask) ask = static_cast<unsigned>(raw_left_);
  if (ask == 0) {
    raw_end_ = true;
    return false;
  }
  const size_t at = pending_.size();
  pending_.resize(at + ask);
  char* buf = pending_.data() + at;
  unsigned got = 0;
  const bool stream = fd == 0 || raw_left_ == kUntilEnd;
  while (got < ask) {
    long n = read(fd, buf + got, ask - got);
    if (n < 0) {
      msg_printf("read %u/%u\n", got, ask);
      TRAP_FATAL(err_read, "qfgets");
    }
    if (n == 0) break;
    got += static_cast<unsigned>(n);
    if (stream) break;  // a pipe or terminal delivers what it has
  }
  pending_.resize(at + got);
  if (got == 0 && stream) {
    raw_end_ = true;
    return false;
  }
  if (got < ask && !stream) {
    if (!in_archive) {
      msg_printf("read %u/%u\n", got, ask);
      TRAP_FATAL(err_read, "qfgets");
    }
    cut_ = true;  // damage in this member alone, reported where its end should be
    raw_end_ = true;
  }
  if (raw_left_ != kUntilEnd) raw_left_ -= got;
  raw_kept_.append(pending_, at, got);
  raw_read_ += got;
  return got > 0;
}

unsigned DecodeStep::fill(char* dst, unsigned room, RawReadFn read, int fd, bool in_archive,
                          bool* cut_short) {
  while (ready_.size() - ready_pos_ < room) {
    if (!read_raw(read, fd, in_archive)) {
      decode_pending(true);
      break;
    }
    decode_pending(false);
  }
  const unsigned got = static_cast<unsigned>(std::min<size_t>(room, ready_.size() - ready_pos_));
  std::memcpy(dst, ready_.data() + ready_pos_, got);
  ready_pos_ += got;
  if (ready_pos_ == ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
  } else if (ready_pos_ > kRawChunk) {
    ready_.erase(0, ready_pos_);
    ready_pos_ = 0;
  }
  if (cut_ && got == 0) *cut_short = true;
  return got;
}

bool DecodeStep::raw_of(uint64_t from, size_t n, FoundBytes& out) const {
  if (starts_.empty() || from < starts_.front().text || from >= text_end_) return false;
  // The line the text starts in, decoded again from its start.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), from,
                             [](uint64_t t, const LineStart& s) { return t < s.text; });
  const LineStart& ls = *(it - 1);
  if (ls.raw < raw_base_) return false;
  const uint64_t want_end = std::min<uint64_t>(from + n, text_end_);
  // Decoded again only as far as the line start after the text.
  auto past = std::lower_bound(it, starts_.end(), want_end,
                               [](const LineStart& s, uint64_t t) { return s.text < t; });
  const uint64_t raw_stop = past != starts_.end() ? past->raw : raw_read_ - pending_.size();
  TextDecoder again(decoder_.code());
  again.set_state(ls.state);
  std::string text;
  std::vector<uint32_t> at;
  const auto* r = reinterpret_cast<const unsigned char*>(raw_kept_.data()) + (ls.raw - raw_base_);
  again.decode(r, static_cast<size_t>(raw_stop - ls.raw), true, text, &at);
  const size_t i = static_cast<size_t>(from - ls.text);
  const size_t j = static_cast<size_t>(want_end - ls.text);
  if (j > at.size() || i >= j) return false;
  const uint64_t start = at[i];
  const uint64_t end = j < at.size() ? at[j] : raw_stop - ls.raw;
  out.code = decoder_.code();
  out.raw.assign(reinterpret_cast<const char*>(r) + start, static_cast<size_t>(end - start));
  out.from.clear();
  for (size_t k = i; k < j; k++) out.from.push_back(static_cast<uint32_t>(at[k] - start));
  return true;
}

void DecodeStep::forget_before(uint64_t offset) {
  // The line start at or before offset stays: the way back begins there.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset,
                             [](uint64_t t, const LineStart& s) { return t < s.text; });
  if (it - starts_.begin() <= 1) return;
  starts_.erase(starts_.begin(), it - 1);
  const uint64_t keep_raw = starts_.front().raw;
  if (keep_raw > raw_base_) {
    raw_kept_.erase(0, static_cast<size_t>(keep_raw - raw_base_));
    raw_base_ = keep_raw;
  }
}
