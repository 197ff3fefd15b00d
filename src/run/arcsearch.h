// Searching the members of one LZH or JAR archive as if each were a file, and extracting the
// members that matched (-z), each handed to the per-file command (-x) afterwards.
//
// One archive is open at a time: setarc installs its kind's operation table and points the line
// reader at the member reader, endarc gives plain reading back.
#pragma once

#include <cstdint>
#include <string>

#include "support/stamp.h"

struct Search;

// The four operations every archive kind provides.
struct ArcOps {
  // Reads the next member header (outputs may be null); 0, or -1 at the end of the archive.
  int (*arc_getnext)(char* name, uint32_t* size, char* stamp);
  // Called once after the archive is opened.
  void (*arc_start)();
  // The next arc_read delivers the current member from its first byte.
  void (*arc_rewind)();
  long (*arc_read)(int fd, void* buf, unsigned n);
};

// The table of the open archive; null while none is open.
extern const ArcOps* arc_ops;

// "%s：アーカイブの種類がわかりません"
extern const char err_arc_kind[];

// Opens the archive, searches its members that match the member pattern, closes it. 0 when a
// member was searched; -1 otherwise, also when the archive cannot be opened, is not an archive
// by its extension, or is excluded by -e. The members are searched through s.
int greparc(Search& s, const char* member_pattern, const char* arc_path);

// Sets up the archive open on fd (which is s.input.fd), walks its members that match the
// member pattern (all for null), gives plain reading back and closes fd, also when a trap
// leaves the walk. Yields arc_search's result.
int arc_walk(Search& s, int fd, const char* arc_path, const char* member_pattern);

// Sets up the archive already open on s.input.fd for s's reader. Raises err_arc_kind for
// another extension.
int setarc(Search& s, const char* arc_path);
void endarc(Search& s);

// The member loop; a null pattern takes every member. 0 when a member passed the filters and
// was searched, -1 otherwise.
int arc_search(Search& s, const char* member_pattern);

// Writes the current member next to its archive, checking its data CRC. 0; -1 for a member
// whose data fails the check (reported, not put in place, the run's status made 1); every
// other failure is raised.
int arc_extract(int fd, char* buf, unsigned size, const char* arc_path, const char* member,
                uint32_t member_size, dosstamp stamp);

// The overwrite question on standard error; yields 'y', 'n', 'q' or 'c'.
int ask_overwrite(const char* target, dosstamp existing, dosstamp member, long existing_size,
                  long member_size);

// Whether the path's last component names an archive (".LZH", ".JAR"); directories with dots
// in their names do not count.
bool names_archive(const char* path);
// The extraction target of a member: the archive's directory and the member name, in out.
// False when the name could lead out of that directory ("", ".", "..", a separator in it).
bool extract_target(const char* arc_path, const char* member, std::string& out);
