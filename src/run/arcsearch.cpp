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

namespace {
// An LZH archive on a descriptor; the source is declared first, as the reader reads it.
class LzhMembers final : public ArcMembers {
 public:
  LzhMembers(int fd, const char* arc_path)
      : src_(fd), reader_(src_, arc_host(), arc_path, settings.fDebug != 0, msg_printf) {}
  void start() override { reader_.start(); }
  int next_member(char* name, uint32_t* size, char* stamp) override {
    return lzh_get_nextfile(reader_, name, size, stamp);
  }
  void rewind() override { reader_.rewind(); }
  long read(void* buf, unsigned n) override { return static_cast<long>(reader_.read(buf, n)); }
  void checking(bool on) override {
    if (on) {
      was_checking_ = reader_.data_check;
      was_noting_ = reader_.note;
      reader_.data_check = true;
      if (!was_checking_) reader_.note = nullptr;
    } else {
      reader_.data_check = was_checking_;
      reader_.note = was_noting_;
    }
  }

 private:
  FdSource src_;
  LzhReader reader_;
  bool was_checking_ = false;
  ArcNote was_noting_ = nullptr;
};

// A JAR archive on a descriptor; its members are stored as they are, with no check.
class JarMembers final : public ArcMembers {
 public:
  explicit JarMembers(int fd) : src_(fd), reader_(src_, arc_host()) {}
  void start() override { reader_.start(); }
  int next_member(char* name, uint32_t* size, char* stamp) override {
    return jar_get_nextfile(reader_, name, size, stamp);
  }
  void rewind() override { reader_.rewind(); }
  long read(void* buf, unsigned n) override { return reader_.read(buf, n); }

 private:
  FdSource src_;
  JarReader reader_;
};

// The interrupt slot of a member being extracted (write-back's slots come first).
constexpr int kExtractSlot = 263;

// Reads exactly n member bytes into buf, marks the block, writes it to out.
void transfer(ArcMembers& arc, char* buf, unsigned n, int out) {
  unsigned got = 0;
  while (got < n) {
    long r = arc.read(buf + got, n - got);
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
  std::unique_ptr<ArcMembers> arc;
  // Plain reading comes back before any trap goes on: no later file is read as a member.
  TRAP_CLEANUP(
      [&] {
        arc = open_archive(fd, arc_path);
        setarc(s, *arc, arc_path);
        result = arc_search(s, *arc, member_pattern);
      },
      [&](bool) {
        endarc(s);
        arc.reset();
        host::close(fd);
      });
  return result;
}

std::unique_ptr<ArcMembers> open_archive(int fd, const char* arc_path) {
  const ArchiveKind* kind = archive_kind(fname_part(arc_path));
  if (kind == &archive_kinds[0]) return std::make_unique<LzhMembers>(fd, arc_path);
  if (kind == &archive_kinds[1]) return std::make_unique<JarMembers>(fd);
  TRAP(err_arc_kind, arc_path);
}

void setarc(Search& s, ArcMembers& arc, const char* arc_path) {
  std::snprintf(s.input.arc_name, kNameSize, "%s", arc_path);
  s.reader.member = &arc;
  arc.start();
}

void endarc(Search& s) {
  s.input.arc_name[0] = '\0';
  s.reader.member = nullptr;
}

int arc_search(Search& s, ArcMembers& arc, const char* member_pattern) {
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
    TRAP_REGION([&] { got = arc.next_member(in.name, &member_size, in.date); },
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
        extracted = arc_extract(arc, in.fd, s.reader.line_buf, s.reader.line_buf_size,
                                in.arc_name, in.name, member_size, stamp_parse(in.date)) == 0;
      // The command acts on the member where it now lies, beside its archive.
      std::string target;
      if (settings.fExecute && extracted && extract_target(in.arc_name, in.name, target))
        xecute(target.c_str(), in.first_match_line);
    }
    if (pass_limit) TRAP(err_pass_limit);
    if (single) return result;
  }
}

int arc_extract(ArcMembers& arc, int fd, char* buf, unsigned size, const char* arc_path,
                const char* member, uint32_t member_size, dosstamp stamp) {
  if (size == 0) TRAP_FATAL(err_cant_happen, "arc_extract");
  std::string target;
  // Writing over the archive being read would destroy it, whatever link or spelling of its
  // name leads there: refused like a name leading out.
  if (!extract_target(arc_path, member, target) || host::same_file(fd, target.c_str()))
    TRAP_FATAL(err_open, arc_host().shown(target).c_str());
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
  if (out < 0) TRAP_FATAL(err_open, arc_host().shown(target).c_str());
  // A member is put in place only when its data is what its header says. The search read
  // it unchecked, at its cost; the copy that stays on disk is checked.
  // Its figures are for the debug mode, as on the search path.
  bool damaged = false;
  arc.checking(true);
  // The walk hears of a member not written whole as err_extract.
  TRAP_CLEANUP(
      [&] {
        arc.rewind();
        for (uint32_t blocks = member_size / size; blocks > 0; blocks--)
          transfer(arc, buf, size, out);
        if (unsigned rest = member_size % size) transfer(arc, buf, rest, out);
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
        arc.checking(false);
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
  err_printf("%23sはすでに存在！   \n", arc_host().shown(target).c_str());
  err_printf("Free:    %s %7ldbyte\n", stamp_text(existing), existing_size);
  err_printf("Archive: %s %7ldbyte\n", stamp_text(member), member_size);
  err_printf("上書き？   :Y(es)/N(o)/Q(uit)/C(ontinue)\n");
  con_beep();
  return con_answer();
}
