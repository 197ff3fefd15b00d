// Searching the members of one LZH or JAR archive as if each were a file, and extracting the
// members that matched (-z), each handed to the per-file command (-x) afterwards.
//
// The walk owns the open archive (its source and its kind's reader) and hands it to what acts
// on its members: setarc points the line reader at it, endarc gives plain reading back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/reader.h"
#include "support/stamp.h"

struct Search;

// An open archive, whatever its kind: its member headers in order and, as the line reader's
// member source, the current member's bytes.
class ArcMembers : public MemberSource {
 public:
  virtual ~ArcMembers() = default;
  // Back to the first member; once after the archive is opened.
  virtual void start() = 0;
  // Reads the next member header (outputs may be null); 0, or -1 at the end of the archive.
  virtual int next_member(char* name, uint32_t* size, char* stamp) = 0;
  // While on, the member's data is checked against its header, with the check's figures only
  // in the debug mode (extraction); off gives the search's own setting back.
  virtual void checking(bool) {}
};

// The reader of the archive open on fd (which stays the caller's) by its path's extension.
// Raises err_arc_kind for another extension.
std::unique_ptr<ArcMembers> open_archive(int fd, const char* arc_path);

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

// Points s's reader at the members of arc, opened from arc_path.
void setarc(Search& s, ArcMembers& arc, const char* arc_path);
void endarc(Search& s);

// The member loop; a null pattern takes every member. 0 when a member passed the filters and
// was searched, -1 otherwise.
int arc_search(Search& s, ArcMembers& arc, const char* member_pattern);

// Writes arc's current member next to its archive (open on fd), checking its data CRC. 0; -1
// for a member whose data fails the check (reported, not put in place, the run's status made
// 1); every other failure is raised.
int arc_extract(ArcMembers& arc, int fd, char* buf, unsigned size, const char* arc_path,
                const char* member, uint32_t member_size, dosstamp stamp);

// The overwrite question on standard error; yields 'y', 'n', 'q' or 'c'.
int ask_overwrite(const char* target, dosstamp existing, dosstamp member, long existing_size,
                  long member_size);

// Whether the path's last component names an archive (".LZH", ".JAR"); directories with dots
// in their names do not count.
bool names_archive(const char* path);
// The extraction target of a member: the archive's directory and the member name, in out.
// False when the name could lead out of that directory ("", ".", "..", a separator in it).
bool extract_target(const char* arc_path, const char* member, std::string& out);
