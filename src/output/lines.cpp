// Found lines: the destination, the line itself with its marks, and the -w copy.
#include <string>

#include "host/host.h"
#include "options/options.h"
#include "output/context.h"
#include "output/headtail.h"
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

// The escape that shows marked text in the colour of the -\ letter; empty when the text stays
// plain (no letter, NO_COLOR, or no terminal to show it).
std::string mark_colour;
constexpr char kColourOff[] = "\x1b[m";

// The attribute's colour bits (green, red, blue from the top) and its reverse bit as SGR.
std::string sgr_of(unsigned char attr) {
  int red = attr >> 6 & 1, green = attr >> 7 & 1, blue = attr >> 5 & 1;
  std::string sgr = "\x1b[3" + std::to_string(red | green << 1 | blue << 2);
  if (attr & 0x04) sgr += ";7";
  return sgr + "m";
}

bool colour_wanted() {
  if (!settings.fMark || !settings.fMarkColour || settings.fInvert) return false;
  auto no_colour = host::env("NO_COLOR");
  return !(no_colour && !no_colour->empty());
}
}  // namespace

void output_start() {
  host::on_write_failure(write_failed);
  if (host::stdout_is_console()) {
    if (!settings.fSilent && !settings.fReplace && !out_to_file) console_mode = true;
    settings.fTee = 0;  // the copy would double what the console already shows
  }
  mark_colour = colour_wanted() ? sgr_of(settings.ucMarkAttr) : std::string();
}

void putline(const char* line, unsigned len) {
  // The common case: the line in one write.
  if ((!settings.fMark && !console_mode) || settings.fInvert) {
    out(line, len);
    check_out("putline");
    if (settings.fTee) host::write_raw(host::kErr, line, len);
    return;
  }
  if (!settings.fMark) {  // console mode: the pieces without marks are the line unchanged
    host::write_raw(host::kOut, line, len);
    return;
  }
  MatchSpan m = getmatch(line, len);
  unsigned before = static_cast<unsigned>(m.start - line);
  const char* rest = m.start + m.length;
  unsigned after = len - before - m.length;
  out(line, before);
  out(settings.pucMarkBegin, settings.iMarkBeginLen);
  // Asked of the destination each time: a work file put in its place never gets escapes.
  bool colour = !mark_colour.empty() && host::out_is_terminal();
  if (colour) out(mark_colour.data(), mark_colour.size());
  out(m.start, m.length);
  if (colour) out(kColourOff, sizeof kColourOff - 1);
  out(settings.pucMarkEnd, settings.iMarkEndLen);
  out(rest, after);
  if (console_mode) return;
  check_out("putline");
  if (settings.fTee) {
    // One write for the copy: every write to standard error flushes the output first.
    static std::string copy;
    copy.assign(line, before);
    copy.append(settings.pucMarkBegin, settings.iMarkBeginLen);
    copy.append(m.start, m.length);
    copy.append(settings.pucMarkEnd, settings.iMarkEndLen);
    copy.append(rest, after);
    host::write_raw(host::kErr, copy.data(), copy.size());
  }
}

void outmatch(const char* line, unsigned len) {
  MatchSpan m = getmatch(line, len);
  host::write_raw(host::kOut, m.start, m.length, "outmatch");
  check_out("outmatch");
  if (settings.fTee) host::write_raw(host::kErr, m.start, m.length);
}

void outline_reset() { context_reset(); }

LineNo outline(LineNo L, const char* line, unsigned len) {
  if (settings.fContext) return context_block(L, line, len);
  if (settings.fPrefix) {
    ulStartLnno = ulEndLnno = L;
    outprefix(line, len);
  }
  putline(line, len);
  return L;
}

namespace {
void print_input_start() { outline_reset(); }

void print_first_match(const Found& f) {
  set_found(f);
  if (settings.fHeader) outheader(f.line, f.len);
  if (settings.fHead) head(*f.reader, f.number, settings.ulHeadFrom, settings.ulHeadTo);
  if (settings.fTail) tail(*f.reader, f.number);
}

SinkStep print_accepted(const Found& f) {
  set_found(f);
  return SinkStep{outline(f.number, f.line, f.len), false};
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
};
