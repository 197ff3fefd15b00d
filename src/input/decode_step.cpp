#include "input/decode_step.h"

#include <algorithm>
#include <cstring>

#include "pattern/literal_search.h"
#include "pattern/prefilter.h"
#include "pattern/raw_literal.h"
#include "support/console.h"
#include "support/trap.h"

namespace {
constexpr unsigned kRawChunk = 1 << 16;
constexpr uint64_t kUntilEnd = UINT64_MAX;
// A line longer than this is decoded before its end is in: the buffer could not hold it anyway.
constexpr size_t kLongestHeld = 1 << 20;
// Lines up to this long may be passed over undecoded; a longer one is decoded, so that one
// too long for the buffer is reported as in Shift-JIS.
constexpr size_t kLongestPassed = 4096;
// Raw bytes kept past which the buffer gets what is ready rather than more lines.
constexpr size_t kKeptBound = 1 << 20;
}  // namespace

void DecodeStep::begin(TextCode code, const char* held, size_t n, uint64_t raw_left, uint64_t at) {
  decoder_ = TextDecoder(code);
  raw_left_ = raw_left;
  raw_end_ = cut_ = false;
  pend_ = 0;
  ready_.clear();
  ready_pos_ = 0;
  text_end_ = at;
  raw_kept_.assign(held, n);
  raw_base_ = 0;
  raw_read_ = n;
  starts_.assign(1, LineStart{at, 0, decoder_.state()});
  strings_.clear();
  have_strings_ = false;
  strings_asked_ = false;
  stand_in_ = nullptr;
  stand_in_found_ = false;
}

// The filter's strings as the input spells them. Where a character has two spellings that
// decode to it (the JIS and CP932 forms in UTF-8 and UTF-16), each is looked for; where one
// cannot be told (EUC-JP's three-byte codes, ISO-2022-JP's shifts), no line is passed over.
void DecodeStep::take_strings(const LineFilter& f) {
  strings_asked_ = true;
  const TextCode code = decoder_.code();
  if (f.stand_in && code == TextCode::utf8) {
    stand_in_ = f.stand_in;
    stand_in_text_ = std::string(f.stand_in->bytes) + '\n';
  }
  const LiteralSearch* search = f.raw_strings ? f.raw_strings : f.search;
  if (search != nullptr && search->classes() != nullptr) {
    take_run(*search->classes());
    return;
  }
  if (search == nullptr || search->size() == 0 || search->size() > 256 || code == TextCode::jis)
    return;
  std::vector<std::string> all;
  for (size_t i = 0; i < search->size(); i++) {
    const std::string& s = search->literal(i);
    std::vector<std::string> forms{""};
    bool spellable = true;
    for (size_t k = 0; k < s.size() && spellable;) {
      const unsigned b = static_cast<unsigned char>(s[k]);
      const size_t len = wline_double(b) && k + 1 < s.size() ? 2 : 1;
      const unsigned c = len == 2 ? b << 8 | static_cast<unsigned char>(s[k + 1]) : b;
      std::vector<std::string> spell;
      if (code == TextCode::eucjp) {
        // EUC-JP spells every JIS-row code one way; the three-byte codes cannot be told.
        if (has_ss3_form(c)) return;
        std::string e = encode_cp932(code, s.data() + k, len);
        if (e.find('?') != std::string::npos && c != '?') return;
        spell.push_back(e);
      } else {
        for (uint32_t u : ucs_forms_of_cp932(c)) {
          std::string e;
          if (code == TextCode::utf8) {
            put_utf8(u, e);
          } else {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            e = code == TextCode::utf16le ? std::string{lo, hi} : std::string{hi, lo};
          }
          spell.push_back(e);
        }
      }
      if (spell.empty()) {
        // A character no UTF-8 or UTF-16 decodes to: the string is in no decoded line.
        spellable = false;
        break;
      }
      std::vector<std::string> next;
      for (const auto& head : forms)
        for (const auto& e : spell) next.push_back(head + e);
      forms = std::move(next);
      if (forms.size() > 1024) return;
      k += len;
    }
    if (spellable) all.insert(all.end(), forms.begin(), forms.end());
  }
  if (all.empty()) return;
  if (all.size() > 1024) return;
  for (const std::string& e : all) strings_.add(e);
  // The one string looked for is the literal itself: a line it is found in holds it.
  stand_in_found_ = stand_in_ && all.size() == 1 && all[0] == stand_in_->utf8;
  // The rarest bytes of the input are looked for first: in UTF-8 Japanese text the lead bytes
  // of kana and kanji are among the commonest.
  unsigned freq[256] = {};
  const size_t sample = std::min<size_t>(raw_kept_.size(), 1 << 16);
  for (size_t i = 0; i < sample; i++) freq[static_cast<unsigned char>(raw_kept_[i])]++;
  strings_.prepare(sample > 0 ? freq : nullptr);
  have_strings_ = true;
}

// A class pattern with no strings: its run of CP932 byte classes spelled in the input's
// encoding, each character of the run as the bytes of its spellings, as far as the characters
// of each place have spellings of one length (a prefix of the run is held by every match too).
// A character no input decodes to adds nothing; a stand-in, which takes the place of bytes of
// any kind, ends the run where the pattern may take one.
void DecodeStep::take_run(const ByteSeq& cp) {
  const TextCode code = decoder_.code();
  if (code != TextCode::utf8 && code != TextCode::eucjp) return;
  ByteSeq run;
  size_t k = 0;  // bytes of the CP932 run the characters so far stand for
  for (const std::vector<uint16_t>& chars : cp.chars) {
    if (chars.empty()) break;
    k += chars[0] > 0xFF ? 2 : 1;
    if (k > cp.size()) break;
    size_t len = 0;
    bool bytes[4][256] = {};
    bool ok = true;
    for (unsigned c : chars) {
      if (is_stand_in(c) || c == '\n') {
        ok = false;
        break;
      }
      std::vector<std::string> spell;
      if (code == TextCode::utf8) {
        for (uint32_t u : ucs_forms_of_cp932(c)) {
          std::string e;
          put_utf8(u, e);
          spell.push_back(e);
        }
      } else {
        if (has_ss3_form(c)) {
          ok = false;
          break;
        }
        const char s[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        std::string e = c > 0xFF ? encode_cp932(code, s, 2) : encode_cp932(code, s + 1, 1);
        if (e.find('?') != std::string::npos && c != '?') {
          ok = false;
          break;
        }
        spell.push_back(e);
      }
      for (const std::string& e : spell) {
        if (len == 0) len = e.size();
        if (e.size() != len || len > 4) {
          ok = false;
          break;
        }
        for (size_t j = 0; j < len; j++) bytes[j][static_cast<unsigned char>(e[j])] = true;
      }
      if (!ok) break;
    }
    if (!ok || len == 0) break;
    bool full = false;
    for (size_t j = 0; j < len && !full; j++) full = !run.add(bytes[j]);
    if (full) break;
  }
  if (run.size() == 0) return;
  // A run that most lines hold (a class of kanji in UTF-8 takes every three-byte character's
  // bytes at each place) would cost its scan and spare no decoding: the first bytes tell.
  const char* from = raw_kept_.data();
  const char* end = from + std::min<size_t>(raw_kept_.size(), 1 << 16);
  size_t lines = 0, holding = 0;
  for (const char* p = from; p < end; lines++) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    p = lf ? lf + 1 : end;
  }
  for (const char* p = from; p < end; holding++) {
    const char* at = run.find(p, end);
    if (at == nullptr) break;
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    p = lf ? lf + 1 : end;
  }
  if (lines == 0 || holding * 4 > lines) return;
  strings_.add_classes(run);
  strings_.prepare();
  have_strings_ = true;
}

// The first place at or after from in the undecoded bytes where one of the strings starts, or npos.
size_t DecodeStep::next_string(size_t from) const {
  const char* p = pend();
  const LiteralHit h = strings_.find(p + from, p + pend_size());
  return h.at ? static_cast<size_t>(h.at - p) : std::string::npos;
}

// The end (after its line feed) of the undecoded line that starts at from, or npos.
size_t DecodeStep::line_end(size_t from) const {
  const char* p = pend();
  const size_t n = pend_size();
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
  const uint64_t pending_at = raw_base_ + pend_;
  const auto* p = reinterpret_cast<const unsigned char*>(pend());
  size_t pos = 0;
  const bool passing = have_strings_;
  size_t hit = passing ? next_string(0) : std::string::npos;
  const bool bulk = decoder_.code() != TextCode::utf16le && decoder_.code() != TextCode::utf16be;
  if (!passing && bulk && decoder_.code() != TextCode::jis) {
    // Every line decoded: the whole lines in one go, their starts found by pairing the line
    // feeds of the input with those of the text (each decodes to one, nothing else to one).
    const char* from = pend();
    if (const void* lf = memrchr(from, '\n', pend_size())) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
      const size_t before = ready_.size();
      decoder_.decode(p, end, true, ready_);
      const char* t = ready_.data() + before;
      const size_t tn = ready_.size() - before;
      size_t r = 0, d = 0;
      while (r < end) {
        const void* rl = std::memchr(from + r, '\n', end - r);
        r = static_cast<size_t>(static_cast<const char*>(rl) - from) + 1;
        const void* tl = std::memchr(t + d, '\n', tn - d);
        d = tl ? static_cast<size_t>(static_cast<const char*>(tl) - t) + 1 : tn;
        starts_.push_back(LineStart{text_end_ + d, pending_at + r, 0});
      }
      text_end_ += tn;
      pos = end;
    }
  }
  for (;;) {
    if (passing && bulk) {
      // The whole lines before the one that holds the next string are passed over at once.
      const char* from = pend() + pos;
      const char* stop = nullptr;
      if (hit != std::string::npos) {
        const void* lf = memrchr(from, '\n', hit - pos);
        stop = lf ? static_cast<const char*>(lf) + 1 : from;
      } else if (const void* lf = memrchr(from, '\n', pend_size() - pos)) {
        stop = static_cast<const char*>(lf) + 1;
      }
      if (stop && stop > from) {
        if (const char* longl = find_long_line(from, stop, kLongestPassed + 1)) stop = longl;
      }
      if (stop && stop > from) {
        const uint32_t lines = count_line_feeds(from, stop);
        ready_.append(lines, '\n');
        text_end_ += lines;
        starts_.back().passed = lines;
        pos = static_cast<size_t>(stop - pend());
        starts_.push_back(LineStart{text_end_, pending_at + pos, decoder_.state()});
      }
    }
    const size_t end = line_end(pos);
    if (end == std::string::npos) {
      if (last || pend_size() - pos > kLongestHeld) {
        const size_t before = ready_.size();
        pos += decoder_.decode(p + pos, pend_size() - pos, last, ready_);
        text_end_ += ready_.size() - before;
      }
      break;
    }
    if (passing && (hit == std::string::npos || hit >= end) && end - pos <= kLongestPassed) {
      // No string of the filter: the line cannot match, and only its end is handed on.
      ready_ += '\n';
      text_end_ += 1;
      starts_.back().passed = 1;
    } else if (passing && stand_in_ && hit < end && end - pos <= stand_in_->utf8_longest &&
               !std::memchr(p + pos, 0, end - pos) &&
               (stand_in_found_ || find_bytes(p + pos, end - pos, stand_in_->utf8.data(),
                                              stand_in_->utf8.size()) >= 0)) {
      // A line the replacement takes in its own bytes: its test needs only the literal.
      ready_ += stand_in_text_;
      text_end_ += stand_in_text_.size();
      hit = next_string(end);
    } else {
      const size_t before = ready_.size();
      decoder_.decode(p + pos, end - pos, true, ready_);
      text_end_ += ready_.size() - before;
      if (passing && hit < end) hit = next_string(end);
    }
    pos = end;
    starts_.push_back(LineStart{text_end_, pending_at + pos, decoder_.state()});
  }
  pend_ += pos;
}

bool DecodeStep::read_raw(RawSource& src, int fd, bool in_archive) {
  if (raw_end_) return false;
  unsigned ask = kRawChunk;
  if (raw_left_ != kUntilEnd && raw_left_ < ask) ask = static_cast<unsigned>(raw_left_);
  if (ask == 0) {
    raw_end_ = true;
    return false;
  }
  // Read straight into what is kept.
  const size_t at = raw_kept_.size();
  raw_kept_.resize(at + ask);
  char* buf = raw_kept_.data() + at;
  unsigned got = 0;
  const bool stream = fd == 0 || raw_left_ == kUntilEnd;
  while (got < ask) {
    long n = src.raw_read(buf + got, ask - got);
    if (n < 0) {
      msg_printf("read %u/%u\n", got, ask);
      TRAP_FATAL(err_read, "qfgets");
    }
    if (n == 0) break;
    got += static_cast<unsigned>(n);
    if (stream) break;  // a pipe or terminal delivers what it has
  }
  raw_kept_.resize(at + got);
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
  raw_read_ += got;
  return got > 0;
}

unsigned DecodeStep::fill(char* dst, unsigned room, RawSource& src, int fd, bool in_archive,
                          bool* cut_short, const LineFilter* filter) {
  if (filter && !strings_asked_ && filter->search && !filter->pending) take_strings(*filter);
  while (ready_.size() - ready_pos_ < room) {
    // Lines passed over take a byte of the buffer each but all their bytes here: past a
    // bound, the buffer gets what is ready rather than more lines.
    if (ready_.size() > ready_pos_ && raw_kept_.size() > kKeptBound) break;
    if (!read_raw(src, fd, in_archive)) {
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

// The line start that holds text offset text (starts_ is not empty and begins at or before it).
size_t DecodeStep::start_holding(uint64_t text) const {
  // The ways back are mostly asked for the line after the one asked for before.
  for (size_t k = start_hint_; k < start_hint_ + 4 && k < starts_.size(); k++)
    if (starts_[k].text <= text && (k + 1 == starts_.size() || text < starts_[k + 1].text))
      return start_hint_ = k;
  start_hint_ = static_cast<size_t>(
                    std::upper_bound(starts_.begin(), starts_.end(), text,
                                     [](uint64_t t, const LineStart& s) { return t < s.text; }) -
                    starts_.begin()) - 1;
  return start_hint_;
}

// The raw bytes of line start k; of lines passed over at once (never UTF-16's), only those
// that text [from, want_end) runs through, found by their line feeds.
DecodeStep::RawSpan DecodeStep::raw_span(size_t k, uint64_t from, uint64_t want_end) const {
  const LineStart& ls = starts_[k];
  const bool last_start = k + 1 == starts_.size();
  RawSpan span{ls.raw, last_start ? raw_base_ + pend_ : starts_[k + 1].raw,
               last_start ? text_end_ : starts_[k + 1].text};
  if (ls.passed <= 1) return span;
  const char* base = raw_kept_.data() - raw_base_;
  const uint64_t block_end = span.end;
  auto skip_lines = [&](uint64_t q, uint64_t lines) {
    for (; lines > 0 && q < block_end; lines--) {
      const void* lf = std::memchr(base + q, '\n', static_cast<size_t>(block_end - q));
      q = lf ? static_cast<uint64_t>(static_cast<const char*>(lf) - base) + 1 : block_end;
    }
    return q;
  };
  // The start of the block's line idx (idx == passed: the block's end), found from whichever
  // end of the block is nearer: the lines around a found line are at the end of the block
  // before it.
  auto line_start = [&](uint64_t idx) {
    if (idx <= ls.passed - idx) return skip_lines(ls.raw, idx);
    uint64_t q = block_end;
    for (uint64_t at = ls.passed; at > idx && q > ls.raw; at--) {
      const void* lf = q - 1 > ls.raw ? memrchr(base + ls.raw, '\n', static_cast<size_t>(q - 1 - ls.raw)) : nullptr;
      q = lf ? static_cast<uint64_t>(static_cast<const char*>(lf) - base) + 1 : ls.raw;
    }
    return q;
  };
  const uint64_t first = std::max(from, ls.text) - ls.text;
  const uint64_t last = std::min(want_end, span.text_end) - ls.text;
  span.start = line_start(first);
  span.end = last - first <= ls.passed - last ? skip_lines(span.start, last - first) : line_start(last);
  return span;
}

bool DecodeStep::raw_of(uint64_t from, size_t n, FoundBytes& out) const {
  if (starts_.empty() || from < starts_.front().text || from >= text_end_) return false;
  // Each line the text runs through, decoded again from its start.
  size_t k = start_holding(from);
  const uint64_t want_end = std::min<uint64_t>(from + n, text_end_);
  out.code = decoder_.code();
  out.raw.clear();
  out.text.clear();
  out.from.clear();
  uint64_t raw0 = 0;
  std::string& t = again_text_;
  std::vector<uint32_t>& at = again_at_;
  for (; k < starts_.size() && starts_[k].text < want_end; k++) {
    const LineStart& ls = starts_[k];
    if (ls.raw < raw_base_) return false;
    const auto [raw_start, raw_end, text_end] = raw_span(k, from, want_end);
    TextDecoder again(decoder_.code());
    again.set_state(ls.state);
    t.clear();
    at.clear();
    const auto* r = reinterpret_cast<const unsigned char*>(raw_kept_.data()) + (raw_start - raw_base_);
    again.decode(r, static_cast<size_t>(raw_end - raw_start), true, t, &at);
    size_t a = 0, b = t.size();
    if (ls.passed == 0) {
      a = static_cast<size_t>(std::max(from, ls.text) - ls.text);
      b = std::min(t.size(), static_cast<size_t>(std::min(want_end, text_end) - ls.text));
    }
    if (a >= b) continue;
    const uint64_t rs = at[a];
    const uint64_t re = b < at.size() ? at[b] : raw_end - raw_start;
    if (out.text.empty()) {
      raw0 = raw_start + rs;
      out.state = decoder_.code() == TextCode::jis
                      ? jis_state_after(reinterpret_cast<const char*>(r), static_cast<size_t>(rs), ls.state)
                      : ls.state;
    }
    for (size_t j = a; j < b; j++) out.from.push_back(static_cast<uint32_t>(raw_start + at[j] - raw0));
    out.text.append(t, a, b - a);
    out.raw.append(reinterpret_cast<const char*>(r) + rs, static_cast<size_t>(re - rs));
  }
  out.covered = static_cast<size_t>(want_end - from);
  return !out.text.empty();
}

bool DecodeStep::raw_lines_of(uint64_t from, size_t n, std::string& out) const {
  out.clear();
  const uint64_t want_end = from + n;
  if (starts_.empty() || from < starts_.front().text || want_end > text_end_) return false;
  const char* base = raw_kept_.data() - raw_base_;
  for (size_t k = start_holding(from); k < starts_.size() && starts_[k].text < want_end; k++) {
    const LineStart& ls = starts_[k];
    if (ls.raw < raw_base_) return false;
    const auto [raw_start, raw_end, text_end] = raw_span(k, from, want_end);
    // A piece of a decoded line: only decoding tells its bytes.
    if (ls.passed <= 1 && (from > ls.text || want_end < text_end)) return false;
    out.append(base + raw_start, static_cast<size_t>(raw_end - raw_start));
  }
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
    const size_t gone = static_cast<size_t>(keep_raw - raw_base_);
    raw_kept_.erase(0, gone);
    pend_ -= gone;
    raw_base_ = keep_raw;
  }
}
