#include "run/entry.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "options/options.h"
#include "output/output.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "pattern/raw_literal.h"
#include "replace/replace.h"
#include "replace/sink.h"
#include "run/filespec.h"
#include "run/parallel.h"
#include "support/console.h"
#include "support/settings.h"
#include "writeback/writeback.h"
#include "run/search.h"
#include "run/summary.h"
#include "support/pool.h"
#include "support/strqueue.h"
#include "support/trap.h"

namespace {
// Longest piece of a -f list line taken as one specification.
constexpr size_t kListPiece = kPathItem;

// A specification without wildcards names one input (or a directory, or an archive's members):
// a worker takes it whole, unless it is the start of a walk.
// Under write-back a worker hands one file a job over: a directory is walked here.
bool whole_spec_in_worker(Search& s, const char* spec) {
  return !settings.fSubdirs && !settings.fExtract && std::strpbrk(spec, "*?") == nullptr &&
         parallel_walk(s) && !(rpl_specs.write_back && host::is_directory(spec));
}

void grep_list(Search& s, host::TextReader& list) {
  std::string line;
  while (list.gets(line, kListPiece)) {
    size_t lf = line.find('\n');
    if (lf != std::string::npos) line.resize(lf);
    // An empty line names nothing; it is skipped.
    if (line.empty()) continue;
    if (whole_spec_in_worker(s, line.c_str()))
      submit_spec(line.c_str());
    else
      grepfile(s, line.c_str(), 0);
  }
}

void search_lists(Search& s) {
  char name[kPathItem + 1];
  while (file_lists.first != nullptr) {
    sq_pop_string(name, &file_lists, file_lists.first);
    host::TextReader list;
    if (name[0] == '\0') {
      list.open_stdin();
    } else if (!list.open(name)) {
      // A list that is there but cannot be read is named as such, as a named file is.
      const bool there = host::exists(name) && !host::is_directory(name);
      msg_printf(there ? err_open : err_not_found, name);
      continue;
    }
    // Names read from the output file would be the run's own output.
    refuse_output_input(list.descriptor(), name[0] ? name : "標準入力");
    grep_list(s, list);
  }
}

// -a with plain names only, each an existing file: the shell has most likely expanded a
// wildcard that was meant for every directory of the tree.
void hint_expanded_wildcards() {
  if (!settings.fSubdirs || file_specs.count == 0 || !hints_shown()) return;
  for (const SqNode* n = file_specs.first; n != nullptr; n = n->newer) {
    const char* spec = n->str();
    // One name that has a wildcard, does not exist or is a directory is enough to drop the hint.
    if (std::strpbrk(spec, "*?") != nullptr || !host::exists(spec) || host::is_directory(spec)) return;
  }
  hint_printf("-a で各ﾃﾞｨﾚｸﾄﾘを探すﾜｲﾙﾄﾞｶｰﾄﾞは '*.txt' のように引用符で囲んでください｡");
}

void setup_patterns() {
  auto* scratch = static_cast<patword*>(pool_alloc_low(4100));
  set_compile_buffer(scratch);
  char text[258];
  while (patterns.first != nullptr) {
    sq_pop_string(text, &patterns, patterns.first);
    setpat(text);
  }
  while (replacements.first != nullptr) {
    sq_pop_string(text, &replacements, replacements.first);
    setrplc(text);
  }
  // The scratch memory is only lent to the compiler; its pointer is cleared after the release so
  // that no later compile writes into it.
  pool_release_low();
  set_compile_buffer(nullptr);
}
}  // namespace

void run_search() {
  elapsed_time(Elapsed::start);
  files_replaced = 0;
  // The run's search: every file specification, walk and list is searched through it, and each
  // worker process through its own copy.
  const auto records = std::make_unique<Search>();
  Search& s = *records;
  run_state = run_state_of(settings);
  output_start();
  if (!settings.fSilent) repoption();
  if (settings.fPatFiles) read_pattern_files();
  if (!settings.fReplace && !settings.fNoBM && !settings.fNoFast && !pattern_needs_regex())
    run_state.fixed = true;
  Reader& reader = s.reader;
  Replacement& replacement = s.replacement;
  const ReplaceBuffers replace_buffers{&replacement.line, &replacement.newtext,
                                       RPL_LINE_SIZE + RPL_SPARE};
  alloc_work_areas(reader, &replace_buffers);
  // Only -k hands out the lines before a found line: without it the reader records none (their
  // slots stay taken from the pool, so that the buffer keeps its size).
  if (!settings.fContext) reader.set_kept(nullptr, 0);
  setup_patterns();
  s.tail = TailRing{.slots = tail_queue.slots, .size = tail_queue.size};
  Matcher& matcher = s.matcher;
  set_matcher_mode(matcher, run_state.fixed);
  if (!run_state.fixed) {
    RawLiteral lit;
    if (raw_replacement_fits(lit)) set_raw_literal_mode(matcher, lit);
  }
  matcher.rpl = &replacement;
  line_sink = settings.fReplace ? replace_sink() : print_sink;
  alloc_line_buf(reader);
  set_write_back_scratch(reader.line_buf, reader.line_buf_size);

  hint_expanded_wildcards();
  // Known before a byte is written: a named input that is the output file would be emptied by
  // the output of the inputs before it.
  for (const SqNode* n = file_specs.first; n != nullptr; n = n->newer) {
    const char* spec = n->str();
    if (std::strpbrk(spec, "*?") != nullptr || !host::output_named(spec)) continue;
    int fd = host::open_read(spec);
    if (fd >= 0) {
      refuse_output_input(fd, spec);
      host::close(fd);
    }
  }
  bool search_stdin = file_specs.count == 0 && file_lists.count == 0;
  char spec[kPathItem + 1];
  while (file_specs.first != nullptr) {
    sq_pop_string(spec, &file_specs, file_specs.first);
    // An empty argument names nothing; expanding it would be an internal failure.
    if (spec[0] == '\0') continue;
    // The one input of a run is searched here: starting workers for it costs more than the
    // search of most files.
    const bool alone = file_specs.count == 0 && file_lists.count == 0 && !host::workers_running();
    if (!alone && whole_spec_in_worker(s, spec) && !host::is_directory(spec))
      submit_spec(spec);
    else
      grepfile(s, spec, 0);
  }
  search_lists(s);
  parallel_finish();
  if (search_stdin) {
    msg_printf("標準入力を処理します｡");
    search_file(s, nullptr);
  }
  flush_write_back();
  // --guess reads no line: a count of matched files and lines would not be true.
  if (!settings.fSilent && !(settings.fGuess && s.counters.files_searched > 0)) {
    report_run(s.counters);
    elapsed_time(Elapsed::report);
  }
}

int vorle_main(int argc, char** argv) {
  std::vector<std::string> args = host::startup(argc, argv);
  program_path = host::program_name().c_str();
  lists_init();
  pool_init(4096);
  // Asked for help the ways a user of other tools asks: the word alone, never as a pattern.
  bool help = args.empty() || (args.size() == 1 && (args[0] == "-?" || args[0] == "/?" ||
                                                     args[0] == "-h" || args[0] == "--help"));
  bool version = args.size() == 1 && args[0] == "--version";
  // How the run writes is decided before anything is written: UTF-8 under a UTF-8 codeset
  // unless --sjis asks for the program's own bytes; --utf8 asks for UTF-8 in any codeset.
  // The last of the two words wins.
  bool utf8_out = host::utf8();
  for (const std::string& word : early_long_words(args)) {
    if (word == "--utf8") utf8_out = true;
    if (word == "--sjis") utf8_out = false;
    // Known before any option is read: a bad one ends the run with the status asked for.
    if (word == "--grep-status") settings.fGrepStatus = 1;
  }
  if (utf8_out) host::set_output_utf8();
  settings.fUtf8 = utf8_out;
  if (help) usage_and_exit();
  if (version) version_and_exit();
  // A character the program cannot hold would be searched as the bytes of others.
  if (host::kept_without_sjis(args[0].c_str())) TRAP(err_pat_no_cp932);
  if (args[0] != "*" && args[0] != "＊") addpat(args[0].c_str());
  rpl_specs.main_pattern = args[0].c_str();
  read_env_options();
  std::vector<char*> words;
  for (size_t i = 1; i < args.size(); i++) words.push_back(args[i].data());
  words.push_back(nullptr);
  setargs(static_cast<int>(args.size() - 1), words.data());
  run_search();
  con_end_run();
}
