#include "replace/splice.h"

#include <algorithm>

#include "text/mbchar.h"

namespace {
size_t char_len(const char* text, size_t k, size_t n) {
  return wline_double(static_cast<unsigned char>(text[k])) && k + 1 < n ? 2 : 1;
}

unsigned char_at(const char* text, size_t k, size_t len) {
  const unsigned b = static_cast<unsigned char>(text[k]);
  return len == 2 ? b << 8 | static_cast<unsigned char>(text[k + 1]) : b;
}

// The shift a new character needs in ISO-2022-JP.
uint8_t jis_set_of(unsigned c) {
  if (c < 0x80) return 0;
  return c <= 0xFF ? 2 : 1;
}
}  // namespace

void splice_line(const char* text, size_t n, const uint32_t* from, const FoundBytes& orig,
                 FoundBytes& out, std::vector<uint8_t>& state_at) {
  out.code = orig.code;
  out.state = orig.state;
  out.text.assign(text, n);
  out.from.resize(n);
  out.raw.clear();
  out.covered = n;
  const std::string& raw = orig.raw;
  const size_t held = std::min(orig.covered, orig.from.size());
  // Where orig's text byte i starts in raw (its end for i == held).
  auto raw_at = [&](size_t i) -> uint32_t {
    return i < orig.from.size() ? orig.from[i] : static_cast<uint32_t>(raw.size());
  };
  const bool jis = orig.code == TextCode::jis;
  if (!jis) {
    for (size_t k = 0; k < n;) {
      const uint32_t i = from[k];
      const uint32_t at = static_cast<uint32_t>(out.raw.size());
      if (i == kNewByte) {
        const size_t len = char_len(text, k, n);
        out.from[k] = out.from[k + len - 1] = at;
        put_cp932_char(orig.code, char_at(text, k, len), out.raw);
        k += len;
        continue;
      }
      if (i >= held) {  // a line end the reader added
        out.from[k++] = at;
        continue;
      }
      // The bytes that follow each other in orig go as one piece.
      size_t j = k + 1;
      while (j < n && from[j] == i + (j - k) && i + (j - k) < held) j++;
      const uint32_t r0 = raw_at(i);
      for (size_t t = k; t < j; t++) out.from[t] = at + (raw_at(i + (t - k)) - r0);
      out.raw.append(raw, r0, raw_at(i + (j - k)) - r0);
      k = j;
    }
    return;
  }
  // The shift in effect before each raw byte.
  state_at.resize(raw.size() + 1);
  uint8_t s = orig.state;
  for (size_t i = 0; i < raw.size();) {
    const size_t esc = jis_escapes_at(raw.data() + i, raw.size() - i);
    if (esc == 0) {
      state_at[i++] = s;
      continue;
    }
    std::fill(state_at.begin() + static_cast<long>(i), state_at.begin() + static_cast<long>(i + esc), s);
    s = jis_state_after(raw.data() + i, esc, s);
    i += esc;
  }
  state_at[raw.size()] = s;
  // Where the line's own line end starts in text.
  size_t tail = n;
  if (tail > 0 && text[tail - 1] == '\n') tail--;
  if (tail > 0 && text[tail - 1] == '\r') tail--;
  const uint8_t final_state = state_at[raw.size()];
  uint8_t written = orig.state;
  auto shift_to = [&](uint8_t need) {
    if (need != written) out.raw += jis_escape_of(need);
    written = need;
  };
  uint32_t next = kNewByte;  // the orig index after the last character copied from orig
  for (size_t k = 0; k < n;) {
    const size_t len = char_len(text, k, n);
    const uint32_t i = from[k];
    out.from[k] = out.from[k + len - 1] = static_cast<uint32_t>(out.raw.size());
    // The line end the replacement put in (or the reader added) comes back to ASCII where the
    // original line did.
    if (k == tail && (i == kNewByte || i >= held) && final_state == 0) shift_to(0);
    const unsigned c = char_at(text, k, len);
    k += len;
    if (i != kNewByte && i >= held) continue;
    if (i != kNewByte) {
      const uint32_t f = raw_at(i), end = raw_at(i + len);
      uint32_t start = f;
      if (i != next) {
        // Away from its neighbours, the character's own shift is set up only where needed.
        start = f + static_cast<uint32_t>(jis_escapes_at(raw.data() + f, end - f));
        shift_to(state_at[start]);
      }
      out.raw.append(raw, start, end - start);
      written = state_at[end];
      next = i + static_cast<uint32_t>(len);
      continue;
    }
    next = kNewByte;
    if (!code_holds(TextCode::jis, c)) {
      shift_to(0);
      out.raw += '?';
      continue;
    }
    shift_to(jis_set_of(c));
    std::string e = encode_cp932(TextCode::jis, text + k - len, len);
    // The character alone, without the escapes around it.
    e.erase(0, jis_escapes_at(e.data(), e.size()));
    if (e.size() >= 3 && e.compare(e.size() - 3, 3, "\x1B(B") == 0) e.erase(e.size() - 3);
    out.raw += e;
  }
  // The next line's bytes are read in the shift this line's original left.
  shift_to(final_state);
}

unsigned first_unheld(TextCode code, const char* text, size_t n, const uint32_t* from) {
  for (size_t k = 0; k < n;) {
    const size_t len = char_len(text, k, n);
    if (from[k] == kNewByte) {
      const unsigned c = char_at(text, k, len);
      if (!code_holds(code, c)) return c;
    }
    k += len;
  }
  return 0;
}
