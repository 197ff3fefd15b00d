// The settings record: every option with its default, and the lists the parser builds.
// Every layer reads it, so it lies below them all. Other layers name a setting by its field.
// The option parser (options/) writes them, and so does the -o reading (setrplc) for the
// sub-options that share a setting with an option (c, w, x).
// Past the options, three settings also carry a decision of the run, marked below where they
// are declared: fFixed (byte mode), fTee (off on a console) and fNoConfirm (a Continue answer).
#pragma once

#include <cstdint>

#include "support/strqueue.h"
#include "text/jcode.h"

// The -g end that means "to the end of the input": the setting's default.
constexpr uint64_t kNoLastLine = 0x7FFFFFFF;
// The most worker processes --workers= asks for.
constexpr unsigned kMaxWorkers = 1024;

struct Settings {
  int fSubdirs = 0;       // -a
  int fWordHead = 0;      // -b, -b-h
  int fWordTail = 0;      // -b, -b-t
  int fCount = 0;         // -c
  int fDateSel = 0;       // -d
  char szDateFrom[11] = "";
  char szDateTo[11] = "";
  int fNeedDate = 0;      // -d, -m, formats with d, -o sub-option x
  int fExclude = 0;       // -e
  int fFileList = 0;      // -f
  int fLineRange = 0;     // -g
  // Line numbers and the match limits are as wide as the line counter: a large file has them.
  uint64_t ulFirstLine = 1;
  uint64_t ulLastLine = kNoLastLine;
  int fHead = 0;          // -h
  uint32_t ulHeadFrom = 1;
  uint32_t ulHeadTo = 7;
  int fIgnoreCase = 0;    // -i
  int fIgnoreWidth = 0;   // -j
  int fFold = 0;          // -i or -j
  int fContext = 0;       // -k
  uint16_t iBefore = 1;
  uint16_t iAfter = 1;
  int fNamesOnly = 0;     // -l
  int fNamesNoMatch = 0;  // -l-
  int fHeader = 0;        // -m, -d
  const char* pucHeaderFmt = nullptr;
  int fPrefix = 0;        // -n
  const char* pucPrefixFmt = nullptr;
  int fReplace = 0;       // -o
  int fPatFiles = 0;      // -p
  int fFixed = 0;         // -q; also set by the run sequence when it chooses byte mode
  int fNoBM = 0;          // -q-
  int fNoFast = 0;        // --
  int fNoLines = 0;       // -r
  int fSilent = 0;        // -s
  int fNoConfirm = 0;     // -s, -o sub-option c; also set by a Continue answer to any question
  int fMessages = 1;      // cleared by -s
  int fTail = 0;          // -t
  uint16_t iTail = 7;
  int fInvert = 0;        // -v
  int fTee = 0;           // -w, -o sub-option w; cleared at run start on a console
  int fExecute = 0;       // -x
  const char* pucCommand = nullptr;
  int fArcSearch = 0;     // -y
  int fExtract = 0;       // -z, -x
  int fMark = 0;          // -\ .
  const char* pucMarkBegin = "▼";
  const char* pucMarkEnd = "▲";
  uint16_t iMarkBeginLen = 2;
  uint16_t iMarkEndLen = 2;
  unsigned char ucMarkAttr = 0xC9;
  int fMarkColour = 0;    // the marks of -\ carried a colour letter
  uint64_t iMaxPerFile = 0;  // -^
  uint64_t iMaxPerPass = 0;
  int fAtLeast = 0;       // -k, -^
  int fIgnoreTmp = 0;     // -$
  int fDebug = 0;         // -*
  // --encoding=NAME: every input read in that encoding; by default each input's own is told
  // from its first bytes.
  bool fForceCode = false;
  TextCode forced_code = TextCode::sjis;
  int fGuess = 0;         // --guess: each input's name and encoding instead of its lines
  int fUtf8 = 0;          // the output stream in UTF-8: a UTF-8 codeset or --utf8, not --sjis
  // --color / --colour: the matched text in colour even without marks.
  enum class Colour { kUnasked, kAuto, kAlways, kNever };
  Colour colour = Colour::kUnasked;
  int fNullNames = 0;     // --null: names of -l and -l- end with NUL, spelled as on disk
  int fGrepStatus = 0;    // --grep-status: exit 0 found, 1 nothing found, 2 a failure
  unsigned iWorkers = 0;  // --workers=N: processes searching inputs; 0: one per processor

  // Where output goes: the name after ">" or ">>" (nullptr = standard output).
};

// The last line a -g end lets through.
inline uint64_t line_limit(uint64_t ulLastLine) {
  return ulLastLine == kNoLastLine ? UINT64_MAX : ulLastLine;
}

// The run's options, one set per run. Inline so that every layer (and its unit tests) links
// without the parser.
inline Settings settings;

// What the run decides once the options are read; the settings stay as the options left them.
struct RunState {
  bool fixed = false;       // byte mode: -q, or patterns that need no program
  bool tee = false;         // -w, unless standard output is the console
  bool no_confirm = false;  // -c, or a C answer to one of the run's questions
  bool asks_elsewhere = false;  // a worker: its questions are the parent's (err_elsewhere)
};
inline RunState run_state;

// The run state as the settings make it, before the run decides anything.
inline RunState run_state_of(const Settings& s) {
  return RunState{s.fFixed != 0, s.fTee != 0, s.fNoConfirm != 0};
}

// The lists of the run, created by the program entry and filled by the parser.
// Paths in lists are as long as the system allows, not DOS's 80 bytes.
constexpr unsigned kPathItem = 4096;
inline StrQueue file_specs;     // plain arguments, max kPathItem
inline StrQueue file_lists;     // -f names, max kPathItem (empty = standard input)
inline StrQueue pattern_files;  // -p names, max kPathItem
inline StrQueue archive_list;   // "^" arguments, max kPathItem
inline StrQueue exclusions;     // -e names, lower-cased, max 81
inline StrQueue replacements;   // -o specifications, max 257
inline StrQueue patterns;       // patterns with their "!", "&", "'" prefixes, max 257

// Creates the seven lists.
void lists_init();
