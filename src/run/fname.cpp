#include "run/fname.h"

#include "support/settings.h"
#include "text/ascii.h"
#include "text/mbchar.h"

namespace {
using uchar = unsigned char;

// One character as the comparisons see it: a lead byte with its trail byte as one code, any
// other byte lower-cased in ASCII. The terminator reads as 0 and is never stepped over.
unsigned read_char(const uchar*& s) {
  uchar b = *s;
  if (b == 0) return 0;
  if (mb_pairs(s)) {
    unsigned code = b * 256u + s[1];
    s += 2;
    return code;
  }
  s++;
  return ascii_lower(b);
}

bool is_sep(unsigned c) { return c == '/' || c == '\\'; }
}  // namespace

const char* fname_part(const char* path) {
  if (path == nullptr) return nullptr;
  const uchar* s = reinterpret_cast<const uchar*>(path);
  const uchar* base = s;
  unsigned c0 = ascii_lower(s[0]);
  if (c0 >= 'a' && c0 <= 'z' && s[1] == ':') base = s + 2;
  while (*s) {
    if (mb_pairs(s)) {
      s += 2;
      continue;
    }
    if (*s == '/' || *s == '\\') base = s + 1;
    s++;
  }
  return reinterpret_cast<const char*>(base);
}

int fname_cmp(const char* pattern, const char* name) {
  const uchar* p = reinterpret_cast<const uchar*>(pattern);
  const uchar* n = reinterpret_cast<const uchar*>(name);
  // "." never occurs as a trail byte, so the "*" and "." steps may scan byte-wise.
  for (;;) {
    switch (*p) {
      case '*':
        while (*p && *p != '.') p++;
        if (*p) p++;
        while (*n && *n != '.') n++;
        if (*n) n++;
        continue;
      case '.':
        if (*n == 0) {
          p++;
        } else if (*n == '.') {
          p++;
          n++;
        } else {
          return 1;
        }
        continue;
      case '?':
        // "?" stands for exactly one byte: a name that has ended has none left for it.
        if (*n == 0) return -1;
        p++;
        n++;
        continue;
      default: {
        unsigned pc = read_char(p), nc = read_char(n);
        if (pc > nc) return -1;
        if (nc > pc) return 1;
        if (pc == 0) return 0;
      }
    }
  }
}

int path_cmp(const char* pattern, const char* path) {
  const uchar* p = reinterpret_cast<const uchar*>(pattern);
  const uchar* q = reinterpret_cast<const uchar*>(path);
  const uchar* p_end = reinterpret_cast<const uchar*>(fname_part(pattern));
  const uchar* q_end = reinterpret_cast<const uchar*>(fname_part(path));
  while (p < p_end) {
    if (q >= q_end) return -1;
    unsigned pc = read_char(p), qc = read_char(q);
    if (is_sep(pc) && is_sep(qc)) continue;
    if (pc > qc) return -1;
    if (qc > pc) return 1;
  }
  if (q < q_end) return 1;
  return fname_cmp(reinterpret_cast<const char*>(p_end), reinterpret_cast<const char*>(q_end));
}

bool is_excluded(const char* path) {
  if (path == nullptr) return false;
  const char* name = fname_part(path);
  for (const SqNode* e = exclusions.first; e != nullptr; e = e->newer) {
    const char* entry = e->str();
    bool has_dir = fname_part(entry) != entry;
    if ((has_dir ? path_cmp(entry, path) : fname_cmp(entry, name)) == 0) return true;
  }
  return false;
}
