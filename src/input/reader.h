// The line reader: one large buffer, lines handed out in place (cur_line/cur_len), the last
// few line starts kept for before-context, refills that move only what is still needed. A
// large regular file is read through a mapping instead, with the same lines and limits.
#pragma once

#include <cstdint>

#include "input/current_line.h"
#include "support/lineno.h"

// Raw read of the current input: the plain descriptor read, or an archive's member reader
// while an archive is open. Yields the bytes read, 0 at the end, -1 on error.
using ReadFn = long (*)(int fd, void* buf, unsigned n);
long plain_read(int fd, void* buf, unsigned n);
inline ReadFn read_fn = plain_read;

// While an archive is open its set-up sets these so that vrewind rewinds the member instead
// of seeking the descriptor.
inline bool in_archive = false;
inline void (*archive_rewind)() = nullptr;

// The line buffer: line_buf_size bytes (a multiple of 1026), then a line feed and a 0.
inline char* line_buf = nullptr;
inline unsigned line_buf_size = 0;

// Work areas for the matcher and replacement, from the pool's high end.
// prepared_area: with -q 8194 bytes, else 16386; its first 16-bit word is 0 and the prepared
// line starts 2 bytes in. 2-byte aligned.
inline unsigned char* prepared_area = nullptr;
inline unsigned prepared_area_size = 0;
// With -o, the replacement's two line buffers come from here too.

// Set by the printer after a match and its after-context: the next line change records nothing.
inline bool skip_record = false;

struct ReplaceBuffers {
  char** line;
  char** newtext;
  unsigned size;  // of each
};
void alloc_work_areas(const ReplaceBuffers* replace = nullptr);
// Gives the pool's remaining space to the line buffer.
void alloc_line_buf();

void reader_start(uint64_t size);
void reader_reset();
// Ends what the reader holds of the input beyond the buffer (a mapping of a large file); due
// before the input is closed or written.
void reader_close();
// Test hook: inputs of this size and more are mapped (0: every file that can be).
void reader_map_from_for_test(uint64_t size);
// The next line (also in cur_line, its length with its line feed in cur_len), or nullptr at
// the end of the input. A yielded line always ends with a line feed.
char* qfgets();
// Like qfgets, but lines that the filter rules out are skipped without being handed out; their
// number is added to *line_count before the next line is read, so that it holds when that
// line is refused.
struct LineFilter;
char* qfgets_scan(LineFilter& f, LineNo* line_count);
// Restarts the current input from its first byte.
void vrewind();
void clear_kept_lines();
// Start of the oldest recorded line (the before-context runs from it to cur_line), or nullptr.
char* kept_oldest();
// The recorded lines before the current one, contiguous in the buffer: their first byte goes
// to *start, their length is yielded (0 when none is recorded).
unsigned before_context(const char** start);
