// The bridge between the program's Shift-JIS and a UTF-8 host: arguments, environment values,
// file names and terminal output. All conversion goes through the C library's iconv.
#include <errno.h>
#include <iconv.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cassert>
#include <cctype>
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

std::string name_match_form(const std::string& native, const std::string& name) {
  if (name != native || !host::utf8() || !has_non_ascii(native) ||
      !utf8_valid(native.data(), native.size()))
    return {};
  std::string out;
  for (size_t i = 0; i < native.size();) {
    const unsigned char c = static_cast<unsigned char>(native[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 1) {
      out.push_back(native[i]);
    } else if (auto conv = utf8_to_cp932(native.substr(i, len))) {
      out += *conv;
    } else {
      out += "\xEB\x40";  // a lead byte CP932 leaves unassigned: one character, matching only * ?
    }
    i += len;
  }
  return out;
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
  if (const std::string* w = walked_native(name.data(), name.size())) return *w;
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

bool write_all(int fd, const char* p, size_t n) {
  // A worker's output goes to the parent as records: a write of its own to the run's
  // streams would come out of order.
  assert(!worker || (fd != 1 && fd != 2));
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
