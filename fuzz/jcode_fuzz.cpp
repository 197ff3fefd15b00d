// Feeds arbitrary bytes to the encoding detector and to every decoder, whole and in pieces.
// Nothing may crash or read out of bounds; each byte out must point back into the input, in
// order, and pieces must give the same text as the whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/jcode.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Detection d = detect_text_code(data, size, (size & 1) == 0);
  check(d.bom <= size && text_code_name(d.code) != nullptr);
  // Later in an input there is no byte order mark; the ASCII before the byte that tells is
  // ASCII indeed.
  check(detect_text_code(data, size, true, false).bom == 0);
  const size_t open = undecided_run(data, size);
  check(open <= size);
  for (size_t i = 0; i < open; i++) check(data[i] < 0x80);
  check(open == size || data[open] >= 0x80 || data[open] == 0x1B);
  for (TextCode code : {TextCode::sjis, TextCode::utf8, TextCode::eucjp, TextCode::jis,
                        TextCode::utf16le, TextCode::utf16be}) {
    TextDecoder whole(code);
    std::string out;
    std::vector<uint32_t> from;
    check(whole.decode(data, size, true, out, &from) == size);
    check(from.size() == out.size());
    for (size_t i = 0; i < from.size(); i++) check(from[i] < size && (i == 0 || from[i] >= from[i - 1]));
    // Pieces cut where the first byte says, held-back bytes carried to the next piece.
    TextDecoder parts(code);
    std::string out2, pending;
    size_t step = size ? data[0] % 7 + 1 : 1;
    for (size_t at = 0; at < size; at += step) {
      pending.append(reinterpret_cast<const char*>(data) + at, std::min(step, size - at));
      bool last = at + step >= size;
      size_t used = parts.decode(reinterpret_cast<const unsigned char*>(pending.data()),
                                 pending.size(), last, out2);
      check(used <= pending.size() && (!last || used == pending.size()));
      pending.erase(0, used);
    }
    check(out2 == out);
  }
  return 0;
}
