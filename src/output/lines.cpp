// Found lines: the destination, the line itself with its marks, and the -w copy.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/host.h"
#include "input/reader.h"
#include "options/options.h"
#include "output/context.h"
#include "output/output.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/mbchar.h"

namespace {
void check_out(const char* op) {
  if (!host::out_ok()) TRAP(err_write, op);
}

// Bytes of found lines are checked: the first of them that the destination refuses ends the
// run, naming their writer, wherever the buffer happens to be written out.
void out(const char* p, size_t n) { host::write_raw(host::kOut, p, n, "putline"); }

// The escape that shows matched text in its colour (the -\ letter's, else red under --color);
// empty when the text stays plain. One per run: chosen from the options as output starts.
std::string mark_colour;
constexpr char kColourOff[] = "\x1b[m";

// The attribute's colour bits (green, red, blue from the top) and its reverse bit as SGR.
std::string sgr_of(unsigned char attr) {
  int red = attr >> 6 & 1, green = attr >> 7 & 1, blue = attr >> 5 & 1;
  std::string sgr = "\x1b[3" + std::to_string(red | green << 1 | blue << 2);
  if (attr & 0x04) sgr += ";7";
  return sgr + "m";
}

constexpr unsigned char kRed = 0x49;

using Colour = Settings::Colour;

bool colour_wanted() {
  // An inverted match has no matched text; a replaced line's marks are not the match.
  if (settings.fInvert || settings.colour == Colour::kNever) return false;
  const bool letter = settings.fMark && settings.fMarkColour;
  if (settings.colour == Colour::kUnasked && !letter) return false;
  if (!settings.fMark && settings.fReplace) return false;
  // NO_COLOR is the user's standing wish; only an explicit always goes past it.
  auto no_colour = host::env("NO_COLOR");
  return settings.colour == Colour::kAlways || !(no_colour && !no_colour->empty());
}

// Asked of the destination each time: a work file put in its place never gets escapes, and
// only always sends them into pipes and files.
bool colour_here(const Printer& pr) {
  if (mark_colour.empty() || host::out_is_work_file()) return false;
  // A replaced line, its marks put off.
  if (settings.fReplace && (!settings.fMark || pr.marks_off)) return false;
  return settings.colour == Colour::kAlways || host::out_is_terminal();
}
}  // namespace

void output_start() {
  host::on_write_failure(write_failed);
  if (host::stdout_is_console()) {
    if (!settings.fSilent && !settings.fReplace && !out_to_file) console_mode = true;
    run_state.tee = false;  // the copy would double what the console already shows
  }
  if (!colour_wanted())
    mark_colour.clear();
  else
    mark_colour = sgr_of(settings.fMark && settings.fMarkColour ? settings.ucMarkAttr : kRed);
}

namespace {
// A character of decoded text that CP932 cannot hold, in UTF-8: as the input spells it where
// that is UTF-8 (an invalid sequence too, as it stands), else its character or U+FFFD.
void stand_in_utf8(const FoundBytes& fb, size_t r0, size_t r1, std::string& out) {
  out.clear();
  const auto* r = reinterpret_cast<const unsigned char*>(fb.raw.data()) + r0;
  const size_t n = r1 - r0;
  const bool le = fb.code == TextCode::utf16le;
  if (fb.code == TextCode::utf8 || ((fb.code == TextCode::eucjp || fb.code == TextCode::jis) &&
                                   n == 1)) {
    out.assign(reinterpret_cast<const char*>(r), n);
  } else if ((le || fb.code == TextCode::utf16be) && n == 4) {
    auto unit = [&](size_t k) { return le ? r[k] | r[k + 1] << 8 : r[k] << 8 | r[k + 1]; };
    put_utf8(0x10000 + ((unit(0) - 0xD800u) << 10) + (unit(2) - 0xDC00u), out);
  } else {
    put_utf8(0xFFFD, out);
  }
}

// n bytes of UTF-16 as UTF-8; a lone surrogate or an odd last byte becomes U+FFFD.
void utf16_to_utf8(const char* p, size_t n, bool le, std::string& out) {
  out.clear();
  const auto* r = reinterpret_cast<const unsigned char*>(p);
  auto unit = [&](size_t k) -> uint32_t {
    return le ? r[k] | r[k + 1] << 8 : r[k] << 8 | r[k + 1];
  };
  size_t k = 0;
  for (; k + 1 < n; k += 2) {
    const uint32_t u = unit(k);
    if (u >= 0xD800 && u < 0xDC00 && k + 3 < n && unit(k + 2) >= 0xDC00 && unit(k + 2) < 0xE000) {
      put_utf8(0x10000 + ((u - 0xD800) << 10) + (unit(k + 2) - 0xDC00), out);
      k += 2;
    } else {
      put_utf8(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u, out);
    }
  }
  if (k < n) put_utf8(0xFFFD, out);
}

// UTF-8 text of whole or part lines to kOut as it stands, each line end in the output's form:
// a block of lines holds line ends inside it, not only at its end.
void put_utf8_lines(const char* s, size_t n, const char* op) {
  if (std::memchr(s, '\r', n) == nullptr) {
    host::write_utf8(s, n, op);
    return;
  }
  size_t k = 0;
  while (k < n) {
    const auto* lf = static_cast<const char*>(std::memchr(s + k, '\n', n - k));
    if (lf == nullptr) {
      host::write_utf8(s + k, n - k, op);
      return;
    }
    const size_t e = static_cast<size_t>(lf - s);
    const size_t c = e > k && s[e - 1] == '\r' ? e - 1 : e;
    host::write_utf8(s + k, c - k, op);
    host::write_raw(host::kOut, s + c, e + 1 - c, op);
    k = e + 1;
  }
}

// Decoded text [a, b) of p, whose input bytes fb holds, to kOut.
// skip: input bytes at the start of the piece not to write (escapes that text put before it
// made needless).
void put_decoded(Printer& pr, const char* p, size_t a, size_t b, const FoundBytes& fb,
                 const char* op, size_t skip = 0) {
  // [a, b) of the buffer's text: all that fb stands for (lines passed over undecoded hold only
  // their line feed there), or a piece of one decoded line, whose text is fb's byte for byte.
  const size_t covered = fb.covered;
  const bool all = a == 0 && b >= covered;
  const size_t ta = all ? 0 : a, tb = all ? fb.text.size() : std::min(b, covered);
  auto raw_at = [&](size_t k) { return k < fb.from.size() ? fb.from[k] : fb.raw.size(); };
  if (ta < tb) {
    const char* t = fb.text.data();
    if (!host::out_converts()) {
      const size_t from = std::min(raw_at(ta) + skip, raw_at(tb));
      host::write_raw(host::kOut, fb.raw.data() + from, raw_at(tb) - from, op);
    } else if (fb.code == TextCode::utf8 || fb.code == TextCode::utf16le ||
               fb.code == TextCode::utf16be) {
      // These go out as the file spells them: through CP932, 〜 − ‖ and a few others would
      // come back as their CP932 twins. The line end, ASCII in both, takes the output's form.
      size_t end = tb;
      while (end > ta && (t[end - 1] == '\n' || t[end - 1] == '\r')) end--;
      const char* own = fb.raw.data() + raw_at(ta);
      const size_t own_len = raw_at(end) - raw_at(ta);
      if (fb.code == TextCode::utf8) {
        put_utf8_lines(own, own_len, op);
      } else {
        std::string& u = pr.utf8;
        utf16_to_utf8(own, own_len, fb.code == TextCode::utf16le, u);
        put_utf8_lines(u.data(), u.size(), op);
      }
      host::write_raw(host::kOut, t + end, tb - end, op);
    } else {
      std::string& u = pr.utf8;
      size_t run = ta;
      for (size_t k = ta; k < tb;) {
        const unsigned lead = static_cast<unsigned char>(t[k]);
        if (!wline_double(lead) || k + 1 >= tb) {
          k++;
          continue;
        }
        if (is_stand_in(lead << 8 | static_cast<unsigned char>(t[k + 1]))) {
          host::write_raw(host::kOut, t + run, k - run, op);
          stand_in_utf8(fb, raw_at(k), raw_at(k + 2), u);
          host::write_utf8(u.data(), u.size(), op);
          run = k + 2;
        }
        k += 2;
      }
      host::write_raw(host::kOut, t + run, tb - run, op);
    }
  }
  // What the reader added past the decoded text (a last line's line end); a file in another
  // encoding being replaced keeps the last line as it has it.
  if (b > covered && (host::out_converts() || !settings.fReplace)) {
    const size_t from = std::max(a, covered);
    host::write_raw(host::kOut, p + from, b - from, op);
  }
}

// Text the program adds to a line (its marks) before the line's decoded byte k, in the line's
// encoding where the line goes out as its input holds it; in ISO-2022-JP it is written in
// ASCII and the line's own shift state is set up again after it. Yields the input bytes at k
// that the piece after it is to leave out: escapes back to the ASCII it is already in.
size_t put_added(const char* p, size_t n, const FoundBytes* fb, size_t k) {
  if (fb == nullptr || host::out_converts()) {
    out(p, n);
    return 0;
  }
  if (fb->code != TextCode::jis) {
    std::string t = encode_cp932(fb->code, p, n);
    out(t.data(), t.size());
    return 0;
  }
  const std::string& raw = fb->raw;
  const size_t at = std::min(k < fb->from.size() ? fb->from[k] : raw.size(), raw.size());
  const uint8_t shift = jis_state_after(raw.data(), at, fb->state);
  std::string t = shift != 0 ? jis_escape_of(0) : std::string();
  t += encode_cp932(fb->code, p, n);
  size_t skip = 0;
  if (const size_t lead = jis_escapes_at(raw.data() + at, raw.size() - at)) {
    if (jis_state_after(raw.data() + at, lead, shift) == 0) skip = lead;
  } else if (shift != 0) {
    t += jis_escape_of(shift);
  }
  out(t.data(), t.size());
  return skip;
}

[[gnu::noinline]] const FoundBytes* bytes_behind(Printer& pr, const char* p, size_t n) {
  if (pr.given_bytes && p == pr.given_line && n == pr.given_len) return pr.given_bytes;
  if (pr.given_bytes && p >= pr.given_line && p + n <= pr.given_line + pr.given_len)
    return nullptr;
  const Reader* r = pr.reader;
  return r && r->found_bytes(p, n, pr.bytes) ? &pr.bytes : nullptr;
}

// The bytes behind [p, p + n): a given line's (all of it), or the reader's. Most lines have
// neither, which is told in the caller's frame.
[[gnu::always_inline]] inline const FoundBytes* bytes_of(Printer& pr, const char* p, size_t n) {
  if (n == 0) return nullptr;
  if (pr.given_bytes == nullptr) {
    const Reader* r = pr.reader;
    if (r == nullptr || !r->decodes()) return nullptr;
  }
  return bytes_behind(pr, p, n);
}

// The input's own bytes of whole lines [p, p + n) of a decoded input, where they go out as
// they are: taken as they stand, with no decoding of the lines again.
const std::string* own_line_bytes(Printer& pr, const char* p, size_t n) {
  if (n == 0 || host::out_converts() || settings.fReplace) return nullptr;
  if (pr.given_bytes && p + n > pr.given_line && p < pr.given_line + pr.given_len) return nullptr;
  const Reader* r = pr.reader;
  return r && r->decodes() && r->found_line_bytes(p, n, pr.own) ? &pr.own : nullptr;
}
}  // namespace

void write_found(Printer& pr, const char* p, size_t n, const char* op) {
  // Whole lines (the lines around a found line) go out as their input holds them.
  if (const std::string* own = own_line_bytes(pr, p, n)) {
    host::write_raw(host::kOut, own->data(), own->size(), op);
    return;
  }
  if (const FoundBytes* fb = bytes_of(pr, p, n))
    put_decoded(pr, p, 0, n, *fb, op);
  else
    host::write_raw(host::kOut, p, n, op);
}

void putline(Printer& pr, const char* line, unsigned len) {
  const bool marks = settings.fMark != 0 && !pr.marks_off;
  const bool colour = colour_here(pr);
  const bool whole = (!marks && !colour && !console_mode) || settings.fInvert;
  if (whole) {
    if (const std::string* own = own_line_bytes(pr, line, len)) {
      host::write_raw(host::kOut, own->data(), own->size(), "putline");
      check_out("putline");
      if (run_state.tee) host::write_raw(host::kErr, line, len);
      return;
    }
  }
  const FoundBytes* fb = bytes_of(pr, line, len);
  auto piece = [&](const char* p, size_t n, const char* op, size_t skip = 0) {
    if (fb)
      put_decoded(pr, line, static_cast<size_t>(p - line), static_cast<size_t>(p - line) + n,
                  *fb, op, skip);
    else
      host::write_raw(host::kOut, p, n, op);
  };
  // The common case: the line in one write.
  if (whole) {
    piece(line, len, "putline");
    check_out("putline");
    if (run_state.tee) host::write_raw(host::kErr, line, len);
    return;
  }
  if (!marks && !colour) {  // console mode: the pieces without marks are the line unchanged
    piece(line, len, nullptr);
    return;
  }
  MatchSpan m = getmatch(pr, line, len);
  unsigned before = static_cast<unsigned>(m.start - line);
  const char* rest = m.start + m.length;
  unsigned after = len - before - m.length;
  piece(line, before, "putline");
  size_t skip = 0;
  if (marks) skip = put_added(settings.pucMarkBegin, settings.iMarkBeginLen, fb, before);
  // Escapes too are in the line's encoding: ESC [ among UTF-16 units is no escape.
  if (colour) skip = std::max(skip, put_added(mark_colour.data(), mark_colour.size(), fb, before));
  piece(m.start, m.length, "putline", skip);
  skip = 0;
  if (colour) skip = put_added(kColourOff, sizeof kColourOff - 1, fb, before + m.length);
  if (marks)
    skip = std::max(skip,
                    put_added(settings.pucMarkEnd, settings.iMarkEndLen, fb, before + m.length));
  piece(rest, after, "putline", skip);
  if (console_mode) return;
  check_out("putline");
  if (run_state.tee) {
    // One write for the copy: every write to standard error flushes the output first.
    std::string& copy = pr.copy;
    copy.assign(line, before);
    if (marks) copy.append(settings.pucMarkBegin, settings.iMarkBeginLen);
    copy.append(m.start, m.length);
    if (marks) copy.append(settings.pucMarkEnd, settings.iMarkEndLen);
    copy.append(rest, after);
    host::write_raw(host::kErr, copy.data(), copy.size());
  }
}

void outmatch(Printer& pr, const char* line, unsigned len) {
  MatchSpan m = getmatch(pr, line, len);
  write_found(pr, m.start, m.length, "outmatch");
  check_out("outmatch");
  if (run_state.tee) host::write_raw(host::kErr, m.start, m.length);
}

void outline_reset(Printer& pr) { context_reset(pr); }

LineNo outline(Printer& pr, LineNo L, const char* line, unsigned len) {
  if (settings.fContext) return context_block(pr, L, line, len);
  if (settings.fPrefix) {
    pr.ulStartLnno = pr.ulEndLnno = L;
    outprefix(pr, line, len);
  }
  putline(pr, line, len);
  return L;
}

namespace {
void print_input_start(const Found& f) { outline_reset(*f.printer); }

void print_first_match(const Found& f) {
  Printer& pr = *f.printer;
  set_found(pr, f);
  if (settings.fHeader) outheader(pr, f.line, f.len);
}

SinkStep print_accepted(const Found& f) {
  Printer& pr = *f.printer;
  set_found(pr, f);
  return SinkStep{outline(pr, f.number, f.line, f.len), false};
}
}  // namespace

const LineSink print_sink = {
    .input_start = print_input_start,
    .first_match = print_first_match,
    .accepted = print_accepted,
    .refused = nullptr,
    .result_note = nullptr,
    .file_start = nullptr,
    .file_finish = nullptr,
    .context = print_context,
};
