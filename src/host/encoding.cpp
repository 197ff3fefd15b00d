// The bridge between the program's Shift-JIS and a UTF-8 host: arguments, environment values,
// file names and terminal output. All conversion goes through the C library's iconv.
#include <errno.h>
#include <iconv.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "host/internal.h"

namespace host::detail {
namespace {

iconv_t open_cd(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  return cd;
}

// Converts all of s or nothing.
std::optional<std::string> convert(iconv_t cd, const std::string& s) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(s.size() * 3 + 8, '\0');
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size();
  char* dst = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      size_t used = out.size() - out_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      out_left = out.size() - used;
    }
  }
  out.resize(out.size() - out_left);
  return out;
}

iconv_t to_cp932() {
  static iconv_t cd = open_cd("CP932", "UTF-8");
  return cd;
}
iconv_t from_cp932() {
  static iconv_t cd = open_cd("UTF-8", "CP932");
  return cd;
}

bool has_non_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// One CP932 character (one or two bytes) as UTF-8, or false when it is not CP932.
bool convert_unit(const char* p, size_t n, std::string& out) {
  iconv_t cd = from_cp932();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char buf[8];
  char* in = const_cast<char*>(p);
  size_t in_left = n;
  char* dst = buf;
  size_t out_left = sizeof buf;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1) || in_left != 0)
    return false;
  out.append(buf, sizeof buf - out_left);
  return true;
}

// A run of the shape the converter's loop found (ASCII, half-width katakana, lead and trail
// pairs), without an iconv call per run: every UTF-8 output of a run goes through here, so the
// UTF-8 form of each pair is asked of iconv once and kept. A pair iconv refuses goes out as
// its two bytes, as the unit-by-unit path would write it.
void convert_shaped(const char* p, size_t n, std::string& out) {
  // Per pair: 0 not asked yet; else the byte count (1 to 3, or 4 for "no UTF-8 form") in the
  // low byte and the bytes above it.
  static uint32_t pairs[1 << 16];
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  // At most three bytes for each byte in (a half-width katakana).
  const size_t base = out.size();
  out.resize(base + 3 * n);
  char* d = out.data() + base;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
      i++;
    } else if (c >= 0xA1 && c <= 0xDF) {  // U+FF61 to U+FF9F
      const unsigned u = 0xFF61 + (c - 0xA1);
      *d++ = static_cast<char>(0xE0 | u >> 12);
      *d++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
      i++;
    } else {
      uint32_t& e = pairs[c << 8 | s[i + 1]];
      if (e == 0) {
        std::string u;
        const bool ok = convert_unit(p + i, 2, u) && !u.empty() && u.size() <= 3;
        e = ok ? static_cast<uint32_t>(u.size()) : 4;
        for (size_t k = 0; ok && k < u.size(); k++)
          e |= static_cast<uint32_t>(static_cast<unsigned char>(u[k])) << (8 * (k + 1));
      }
      const unsigned len = e & 0xFF;
      if (len == 4) {
        *d++ = p[i];
        *d++ = p[i + 1];
      } else {
        for (unsigned k = 1; k <= len; k++) *d++ = static_cast<char>(e >> (8 * k) & 0xFF);
      }
      i += 2;
    }
  }
  out.resize(static_cast<size_t>(d - out.data()));
}

// The terminal descriptor whose converter holds a byte back (only one can at a time).
int carry_fd = -1;
TermConverter carry_conv;

}  // namespace

bool utf8_valid(const char* p, size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    unsigned min;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> utf8_to_cp932(const std::string& s) {
  if (!utf8_valid(s.data(), s.size())) return std::nullopt;
  return convert(to_cp932(), s);
}

std::optional<std::string> cp932_to_utf8(const std::string& s) { return convert(from_cp932(), s); }

std::string text_from_host(const char* s) {
  std::string raw(s);
  if (!host::utf8() || !has_non_ascii(raw)) return raw;
  if (auto c = utf8_to_cp932(raw)) return *c;
  return raw;
}

std::string name_from_host(const std::string& native) {
  if (!host::utf8() || !has_non_ascii(native)) return native;
  auto c = utf8_to_cp932(native);
  if (!c) return native;
  auto back = cp932_to_utf8(*c);
  if (!back || *back != native) return native;
  return *c;
}

std::string name_to_host(const std::string& sjis) {
  if (!host::utf8() || !has_non_ascii(sjis)) return sjis;
  if (auto c = cp932_to_utf8(sjis)) return *c;
  return sjis;
}

std::string disk_spelling(const std::string& name) {
  // In any locale a name may be on the disk as it is (kept) or not at all, as an archive
  // member (Shift-JIS text, converted); a UTF-8 locale adds names converted on the way in.
  if (!has_non_ascii(name)) return name;
  // Cached: the f item asks for the same name on every line of a file.
  static std::string last_in, last_out;
  if (name == last_in) return last_out;
  std::string out, native;
  size_t i = 0, n = name.size();
  if (n >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    out.append(name, 0, 2);
    i = 2;
  }
  if (i < n && (name[i] == '/' || name[i] == '\\')) native.push_back('/');
  while (i < n) {
    size_t end = i;
    while (end < n && name[end] != '/' && name[end] != '\\') end += sj_pair(name.data(), end, n) ? 2 : 1;
    std::string part = name.substr(i, end - i);
    std::string spelled = part;
    if (has_non_ascii(part)) {
      if (auto conv = cp932_to_utf8(part)) {
        // A part may be a name that never had another form (UTF-8 that has no Shift-JIS one,
        // Shift-JIS written to the disk as it is): the directory says which spelling is there.
        // A name that is not on the disk (an archive member) is text, shown converted.
        struct stat st;
        std::string dir = native.empty() || native.back() == '/' ? native : native + "/";
        if (lstat((dir + *conv).c_str(), &st) == 0)
          spelled = *conv;
        else if (utf8_valid(part.data(), part.size()) || lstat((dir + part).c_str(), &st) == 0)
          spelled = part;
        else
          spelled = *conv;
      }
    }
    out += spelled;
    if (!spelled.empty()) native += (native.empty() || native.back() == '/' ? "" : "/") + spelled;
    if (end < n) out += name[end];
    i = end + 1;
  }
  last_in = name;
  last_out = out;
  return out;
}

void TermConverter::feed(const char* p, size_t n, std::string& out) {
  size_t i = 0;
  if (has_carry_ && n > 0) {
    has_carry_ = false;
    char pair[2] = {carry_, p[0]};
    if (is_trail(static_cast<unsigned char>(p[0]))) {
      if (!convert_unit(pair, 2, out)) out.append(pair, 2);
      i = 1;
    } else {
      out += carry_;
    }
  }
  while (i < n) {
    // The longest run that has the shape of CP932 (ASCII, half-width katakana, lead and trail
    // pairs) is converted in one go; every byte of another shape is taken one unit at a time.
    size_t run = i;
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(p[run]);
      if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
        run++;
      } else if (is_lead(c) && run + 1 < n && is_trail(static_cast<unsigned char>(p[run + 1]))) {
        run += 2;
      } else {
        break;
      }
    }
    if (run > i) {
      convert_shaped(p + i, run - i, out);
      i = run;
      continue;
    }
    size_t stop = run > i ? run : i + 1;
    while (i < stop) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (c < 0x80) {
        out += p[i++];
      } else if (is_lead(c)) {
        if (i + 1 >= n) {
          has_carry_ = true;
          carry_ = p[i];
          return;
        }
        if (is_trail(static_cast<unsigned char>(p[i + 1]))) {
          if (!convert_unit(p + i, 2, out)) out.append(p + i, 2);
          i += 2;
        } else {
          out += p[i++];
        }
      } else {
        if (!convert_unit(p + i, 1, out)) out += p[i];
        i++;
      }
    }
  }
}

void TermConverter::finish(std::string& out) {
  if (has_carry_) out += carry_;
  has_carry_ = false;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    size_t allowed = fault_write(fd, n);
    if (allowed == 0) return false;
    ssize_t w = ::write(fd, p, allowed);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool term_write(int fd, const char* p, size_t n, bool convert_it) {
  if (carry_fd >= 0 && carry_fd != fd) term_finish();
  if (!convert_it) return write_all(fd, p, n);
  std::string out;
  out.reserve(n + n / 2 + 4);
  carry_conv.feed(p, n, out);
  carry_fd = carry_conv.pending() ? fd : -1;
  return write_all(fd, out.data(), out.size());
}

void term_finish() {
  if (carry_fd >= 0) {
    std::string out;
    carry_conv.finish(out);
    write_all(carry_fd, out.data(), out.size());
    carry_fd = -1;
  }
  release_held_cr();
}

}  // namespace host::detail
