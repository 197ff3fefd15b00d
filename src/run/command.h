// Command execution for matching files (-x): the template with "^" for the file name and "#"
// for the first matching line, the confirmation dialogue, and the run through the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/lineno.h"

// Identities of the two errors raised here.
extern const char err_bad_hex[];
extern const char err_xecute_fault[];

// Size of the buffer a command is built in: at most 127 bytes and the terminator.
constexpr size_t kCommandSize = 128;

// The name as a command gets it: one that begins with "-" gets "./" before it.
std::string command_name(const char* fname);

// Builds the command for one file into buf (size bytes, terminated), with the name in the place
// of each "^": what the confirmation question shows. Raises err_bad_hex for a "\x" without a
// value. With native, the command for the interpreter is stored there: in the host's encoding,
// with "$1" in the place of each name, so that the name travels as the interpreter's first
// positional argument and no byte of it is parsed as command text.
void setorder(char* buf, const char* tmpl, size_t size, const char* fname, LineNo first_line,
              std::string* native = nullptr);

// Builds and, once confirmed, runs the command for a matching file whose first match is on
// line first_line. Standard input (no name) runs nothing. Returns 0.
int xecute(const char* fname, LineNo first_line);
