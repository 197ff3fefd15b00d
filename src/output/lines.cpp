// Found lines: the destination, the line itself with its marks, and the -w copy.
#include <string>

#include "host/host.h"
#include "options/settings.h"
#include "output/context.h"
#include "output/headtail.h"
#include "output/output.h"
#include "support/trap.h"

namespace {
void check_out(const char* op) {
  if (!host::out_ok()) TRAP(err_write, op);
}
}  // namespace

void output_start() {
  if (settings.pucOutFile && *settings.pucOutFile) {
    if (!host::open_output(settings.pucOutFile, settings.fOutAppend != 0))
      TRAP(err_open, "出力ﾌｧｲﾙ");
    out_to_file = true;
    console_mode = false;
  }
  if (host::stdout_is_console()) {
    if (!settings.fSilent && !settings.fReplace && !out_to_file) console_mode = true;
    settings.fTee = 0;  // the copy would double what the console already shows
  }
}

void putline(const char* line, unsigned len) {
  // The common case: the line in one write.
  if ((!settings.fMark && !console_mode) || settings.fInvert) {
    host::write_raw(host::kOut, line, len);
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
  host::write_raw(host::kOut, line, before);
  host::write_raw(host::kOut, settings.pucMarkBegin, settings.iMarkBeginLen);
  host::write_raw(host::kOut, m.start, m.length);
  host::write_raw(host::kOut, settings.pucMarkEnd, settings.iMarkEndLen);
  host::write_raw(host::kOut, rest, after);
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
  host::write_raw(host::kOut, m.start, m.length);
  check_out("outmatch");
  if (settings.fTee) host::write_raw(host::kErr, m.start, m.length);
}

uint32_t outline(uint32_t L, const char* line, unsigned len) {
  if (L == 0) {
    context_reset();
    return 1;
  }
  if (settings.fContext) return context_block(L, line, len);
  if (settings.fPrefix) {
    ulStartLnno = ulEndLnno = L;
    outprefix(line, len);
  }
  putline(line, len);
  return L;
}

namespace {
void print_input_start() { outline(0, nullptr, 0); }

void print_first_match(const char* line, unsigned len) {
  if (settings.fHeader) outheader(line, len);
  if (settings.fHead) head(settings.ulHeadFrom, settings.ulHeadTo);
  if (settings.fTail) tail();
}

SinkStep print_accepted(const char* line, unsigned len, uint32_t L) {
  return SinkStep{outline(L, line, len), false};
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
