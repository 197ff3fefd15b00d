#include "run/arcsearch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/arc_source.h"
#include "archive/jar.h"
#include "archive/lzh.h"
#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "options/date.h"
#include "options/options.h"
#include "replace/state.h"
#include "run/arc_host.h"
#include "run/command.h"
#include "run/filespec.h"
#include "run/fname.h"
#include "run/search.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/mbchar.h"

const char err_arc_kind[] = "%s：アーカイブの種類がわかりません";
const ArcOps* arc_ops = nullptr;

namespace {
const ArcOps lzh_ops = {lzh_get_nextfile, lzh_start, lzh_rewind, lzh_read};
const ArcOps jar_ops = {jar_get_nextfile, jar_start, jar_rewind, jar_read};

// The open archive's readers; the source must outlive them.
std::unique_ptr<FdSource> source;
std::unique_ptr<LzhReader> lzh;
std::unique_ptr<JarReader> jar;

void drop_readers() {
  lzh_bind(nullptr);
  jar_bind(nullptr);
  lzh.reset();
  jar.reset();
  source.reset();
}

// The interrupt slot of a member being extracted (write-back's slots come first).
constexpr int kExtractSlot = 263;

// Names from archives reach the user's terminal only without control bytes.
std::string shown(const std::string& name) { return host::terminal_safe(name, host::kErr); }

// Reads exactly n member bytes into buf, marks the block, writes it to out.
void transfer(int fd, char* buf, unsigned n, int out) {
  unsigned got = 0;
  while (got < n) {
    long r = arc_ops->arc_read(fd, buf + got, n - got);
    if (r <= 0) break;
    got += static_cast<unsigned>(r);
  }
  if (got < n) TRAP(err_read, "arc_extract");
  err_printf("o");
  if (host::write(out, buf, n) != static_cast<long>(n)) {
    msg_printf(err_write, "arc_extract");
    TRAP(err_write, "arc_extract");
  }
}
}  // namespace

bool names_archive(const char* path) {
  return path != nullptr && archive_kind(fname_part(path)) != nullptr;
}

bool extract_target(const char* arc_path, const char* member, std::string& out) {
  out.assign(arc_path, static_cast<size_t>(fname_part(arc_path) - arc_path));
  out += member;
  std::string m = member;
  return !m.empty() && m != "." && m != ".." && fname_part(member) == member;
}

int greparc(Search& s, const char* member_pattern, const char* arc_path) {
  Input& in = s.input;
  if (settings.fExclude &&
      (is_excluded(arc_path) || (member_pattern && is_excluded(member_pattern))))
    return -1;
  // A plain file that a wildcard or a typed name reached is no archive to walk.
  if (!names_archive(arc_path)) return -1;
  int fd = host::open_read(arc_path);
  if (fd < 0) return -1;
  refuse_output_input(fd, arc_path);
  in.fd = fd;
  return arc_walk(s, fd, arc_path, member_pattern);
}

int arc_walk(Search& s, int fd, const char* arc_path, const char* member_pattern) {
  int result = -1;
  // Plain reading comes back before any trap goes on: no later file is read as a member.
  TRAP_CLEANUP(
      [&] {
        setarc(s, arc_path);
        result = arc_search(s, member_pattern);
      },
      [&](bool) {
        endarc(s);
        host::close(fd);
      });
  return result;
}

int setarc(Search& s, const char* arc_path) {
  Input& in = s.input;
  const ArchiveKind* kind = archive_kind(fname_part(arc_path));
  drop_readers();
  if (kind == &archive_kinds[0]) {
    source = std::make_unique<FdSource>(in.fd);
    lzh = std::make_unique<LzhReader>(*source, arc_host(), arc_path, settings.fDebug != 0,
                                      msg_printf);
    lzh_bind(lzh.get());
    arc_ops = &lzh_ops;
  } else if (kind == &archive_kinds[1]) {
    source = std::make_unique<FdSource>(in.fd);
    jar = std::make_unique<JarReader>(*source, arc_host());
    jar_bind(jar.get());
    arc_ops = &jar_ops;
  } else {
    TRAP(err_arc_kind, arc_path);
  }
  Reader& r = s.reader;
  r.read_fn = arc_ops->arc_read;
  std::snprintf(in.arc_name, kNameSize, "%s", arc_path);
  r.in_archive = true;
  r.archive_rewind = arc_ops->arc_rewind;
  arc_ops->arc_start();
  return 0;
}

void endarc(Search& s) {
  Input& in = s.input;
  Reader& r = s.reader;
  r.read_fn = plain_read;
  in.arc_name[0] = '\0';
  r.in_archive = false;
  r.archive_rewind = nullptr;
  arc_ops = nullptr;
  drop_readers();
}

int arc_search(Search& s, const char* member_pattern) {
  Input& in = s.input;
  if (rpl_specs.write_back) {
    msg_printf("アーカイブ内のファイルの書き換えはできません。解凍してから処理してください\n");
    return -1;
  }
  // '*' and '?' are never trail bytes.
  const bool single = member_pattern && std::strpbrk(member_pattern, "*?") == nullptr;
  const char* want = member_pattern ? fname_part(member_pattern) : nullptr;
  int result = -1;
  for (;;) {
    int got = -1;
    bool skip = false, broken = false;
    uint32_t member_size = 0;  // the formats' sizes are 32-bit
    TRAP_REGION([&] { got = arc_ops->arc_getnext(in.name, &member_size, in.date); },
                [&](TrapId id) {
                  if (id == err_crc || id == err_unknown_method) {
                    trap_note_failure();
                    trap_clear();
                    skip = true;
                  } else if (id == err_archive_broken) {
                    trap_note_failure();
                    trap_where_line();
                    msg_printf("%s", trap_message());
                    trap_clear();
                    broken = true;
                  }
                });
    if (skip) continue;
    if (broken || got < 0) return result;
    in.size = member_size;
    // Shown, compared and extracted under its name without directory.
    const char* base = fname_part(in.name);
    if (base != in.name) std::memmove(in.name, base, std::strlen(base) + 1);

    if (settings.fDateSel && !date_in_range(in.date)) continue;
    if (settings.fExclude && is_excluded(in.name)) continue;
    if (want && fname_cmp(want, in.name) != 0) continue;
    result = 0;
    // The member that reaches the per-pass limit is still extracted and given its command.
    bool pass_limit = false;
    if (search_lines_holding_limit(s, &pass_limit) != 0) {
      bool extracted = true;
      if (settings.fExtract)
        extracted = arc_extract(in.fd, s.reader.line_buf, s.reader.line_buf_size, in.arc_name,
                                in.name, member_size, stamp_parse(in.date)) == 0;
      // The command acts on the member where it now lies, beside its archive.
      std::string target;
      if (settings.fExecute && extracted && extract_target(in.arc_name, in.name, target))
        xecute(target.c_str(), in.first_match_line);
    }
    if (pass_limit) TRAP(err_pass_limit);
    if (single) return result;
  }
}

int arc_extract(int fd, char* buf, unsigned size, const char* arc_path, const char* member,
                uint32_t member_size, dosstamp stamp) {
  if (size == 0) TRAP_FATAL(err_cant_happen, "arc_extract");
  std::string target;
  // Writing over the archive being read would destroy it, whatever link or spelling of its
  // name leads there: refused like a name leading out.
  if (!extract_target(arc_path, member, target) || host::same_file(fd, target.c_str()))
    TRAP_FATAL(err_open, shown(target).c_str());
  if (!run_state.no_confirm && host::exists(target.c_str())) {
    int efd = host::open_read(target.c_str());
    host::FileInfo info;
    bool existing = efd >= 0 && host::file_info(efd, info) && info.regular;
    if (efd >= 0) host::close(efd);
    if (existing) {
      switch (ask_overwrite(target.c_str(), info.stamp, stamp, static_cast<long>(info.size),
                            static_cast<long>(member_size))) {
        case 'c':
          run_state.no_confirm = true;
          con_puts("指定ﾌｧｲﾙをﾀｲﾑｽﾀﾝﾌﾟにかかわらず全て展開します。\r\n");
          break;
        case 'n':
          con_puts("中止します\r\n");
          TRAP(err_abort);
        case 'q':
          TRAP(err_abort);
        default:
          break;
      }
    }
  }
  // Never through a link planted at the name, never onto anything but a regular file. The
  // member is written beside it and takes its name only once complete, so a member that
  // fails on the way (damage, a full disk, an interrupt) leaves an older file as it was.
  std::string work;
  int out = host::create_beside(target.c_str(), fd, kExtractSlot, work);
  if (out < 0) TRAP_FATAL(err_open, shown(target).c_str());
  // A member is put in place only when its data is what its header says. The search read
  // it unchecked, at its cost; the copy that stays on disk is checked.
  // Its figures are for the debug mode, as on the search path.
  bool damaged = false;
  const bool was_checking = lzh && lzh->data_check;
  const ArcNote was_noting = lzh ? lzh->note : nullptr;
  if (lzh) {
    lzh->data_check = true;
    if (!was_checking) lzh->note = nullptr;
  }
  // The walk hears of a member not written whole as err_extract.
  TRAP_CLEANUP(
      [&] {
        arc_ops->arc_rewind();
        for (uint32_t blocks = member_size / size; blocks > 0; blocks--)
          transfer(fd, buf, size, out);
        if (unsigned rest = member_size % size) transfer(fd, buf, rest, out);
        if (!host::set_size(out, member_size)) {
          msg_printf("\n*ﾌｧｲﾙｻｲｽﾞ調整に失敗しました。\n");
          TRAP(err_extract);
        }
        if (!host::set_stamp(out, stamp)) {
          msg_printf("\n*ﾌｧｲﾙ日付書込に失敗しました。\n");
          TRAP(err_extract);
        }
        if (!host::replace_file(work.c_str(), target.c_str())) TRAP(err_extract);
        host::guard_name(kExtractSlot, nullptr);
      },
      [&](bool trapped) {
        host::close(out);
        if (lzh) {
          lzh->data_check = was_checking;
          lzh->note = was_noting;
        }
        if (!trapped) return;
        damaged = trap_error == err_crc;
        if (!damaged) trap_where_line();
        host::remove_file(work.c_str());
        host::guard_name(kExtractSlot, nullptr);
        trap_clear();
        if (!damaged) TRAP(err_extract);
      });
  if (!damaged) return 0;
  // Reported as a damaged input is, with -s too; the other members go on, the run fails.
  con_beep();
  put_display_name(arc_path, member, host::kErr);
  con_puts(err_archive_broken);
  con_crlf();
  trap_note_run_error();
  return -1;
}

int ask_overwrite(const char* target, dosstamp existing, dosstamp member, long existing_size,
                  long member_size) {
  err_printf("%23sはすでに存在！   \n", shown(target).c_str());
  err_printf("Free:    %s %7ldbyte\n", stamp_text(existing), existing_size);
  err_printf("Archive: %s %7ldbyte\n", stamp_text(member), member_size);
  err_printf("上書き？   :Y(es)/N(o)/Q(uit)/C(ontinue)\n");
  con_beep();
  return con_answer();
}
