// Inputs searched by worker processes, written in the order the walk met them.
#pragma once

#include <cstdint>
#include <string>

#include "support/lineno.h"

struct Search;

// How many workers a run has: --workers, else every processor the process may use.
unsigned worker_count();

// Whether the walk hands its inputs to workers: more than one worker (what must be done in
// input order, questions, commits, commands, the per-pass limit, is done by this process as
// each input's turn comes). Starts the workers the first time it says yes.
bool parallel_walk(Search& s);

// A file the walk listed, searched in a worker as search_file would with the walk's name
// (a file that cannot be opened is named there, in its place). False once a file of this
// pass reached the per-pass limit: the files after it are not searched. native: the file's
// native path where the path alone would open its twin (host::WalkedAs), else empty.
bool submit_walk_file(const std::string& path, const std::string& native = {});
// The walk's files of one pass are handed out: under the per-pass limit, they are written and
// the file that reached the limit is searched here again, which ends the pass as it would
// have ended with one worker.
void end_walked_pass(Search& s);

// This process is about to search an input of its own: where the workers' jobs may be done
// over here, every job submitted before is written first, as that may search an input here
// too (in this Search) and commit files.
void before_own_input();

// A whole specification (grepfile) searched in a worker.
void submit_spec(const char* spec);

// Every input handed out is written; the workers end.
void parallel_finish();

// One large file, under options whose result for a line does not depend on the lines before
// it (or, under -k, only through where the blocks before it end), searched in pieces cut after line feeds by the workers, written in file order; then the
// file's result. False (nothing done) when the file is not searched so.
bool search_in_pieces(Search& s, LineNo* count);
