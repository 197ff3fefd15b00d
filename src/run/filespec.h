// Expansion of one file specification into the files it names, and the -a directory walk.
#pragma once

#include <cstddef>

struct Search;

// Expands and searches one specification through s; nested is 1 for a subdirectory reached by
// -a.
// Yields 0 when something was searched, -1 when nothing was found.
int grepfile(Search& s, const char* spec, int nested);

// The archive kinds, in the order they are tried.
struct ArchiveKind {
  const char* ext;  // ".LZH", ".JAR"
};
extern const ArchiveKind archive_kinds[2];

// The kind whose extension is the text from the path's first "." (after its first character)
// to its end, ignoring case; null when there is none.
const ArchiveKind* archive_kind(const char* path);

// Offset of the "/" that separates an archive from a member pattern: the first "/" whose
// preceding text is not an existing directory. npos when the file specification has none.
size_t member_slash(const char* spec);
