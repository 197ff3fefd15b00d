// The output and standard-error streams: text mode, raw writes, buffering and flush order,
// the output file, write failures and the exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <vector>

#include "host/host.h"
#include "host_testutil.h"

namespace {

// One call to the output stream: text chooses write_text, otherwise write_raw. A std::string
// carries its own length, so an empty write can be listed too.
struct Write {
  bool text;
  std::string bytes;
};

// The bytes a sequence of writes to kOut leaves in a file.
std::string written(const std::vector<Write>& writes, bool text_stream) {
  hosttest::TempDir dir;
  std::string path = dir / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  host::redirect_output(fd, text_stream);
  // The writes share one redirect, so what the stream remembers between calls, such as a CR at the
  // end of a write, carries over from one element to the next.
  for (const Write& w : writes) {
    if (w.text)
      host::write_text(host::kOut, w.bytes.data(), w.bytes.size());
    else
      host::write_raw(host::kOut, w.bytes.data(), w.bytes.size());
  }
  // Output is buffered, so the redirect has to end before the file is read back. The descriptor
  // stays open across this call and is closed here by its opener.
  EXPECT_TRUE(host::end_redirect());
  ::close(fd);
  return hosttest::get_file(path);
}

TEST(HostStreams, TextModeAndRawWrites) {
  // A text LF gains a CR unless one came just before it, even in an earlier write: "split\r" then
  // "\n" gives a single CR LF. A CR written raw counts as well, while a raw LF is never expanded.
  struct Case {
    std::vector<Write> writes;
    std::string expect;
  } cases[] = {
      {{{true, "3\n"}}, "3\r\n"},
      {{{true, "a\nb\n\n"}}, "a\r\nb\r\n\r\n"},
      {{{true, "crlf\r\n"}}, "crlf\r\n"},
      {{{true, "split\r"}, {true, "\n"}}, "split\r\n"},
      {{{false, "line\n"}, {false, "\r\n"}}, "line\n\r\n"},
      {{{false, "raw\r"}, {true, "\nnext\n"}}, "raw\r\nnext\r\n"},
      {{{false, "\x82\n"}, {true, "\x81\x40\n"}}, "\x82\n\x81\x40\r\n"},
      {{{true, ""}, {false, ""}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.writes, true), c.expect) << c.writes[0].bytes;
}

TEST(HostStreams, BinaryDestinationKeepsLineFeeds) {
  EXPECT_EQ(written({{true, "a\nb\n"}, {false, "c\n"}}, false), "a\nb\nc\n");
}

TEST(HostStreams, LargeWritesKeepTheirOrder) {
  std::vector<Write> writes;
  std::string expect;
  // Sizes just under, at and well over 64 KiB, mixed with tiny ones, 301082 bytes in all, so that
  // small pieces are queued both before and after large ones.
  size_t sizes[] = {7, 65536, 1, 65535, 100000, 3, 70000};
  char fill = 'a';
  for (size_t n : sizes) {
    // Each block has its own letter, 'a' to 'g', between '<' and '>', so a lost, repeated or
    // swapped piece shows. The one-byte block ends up as ">" alone, the second assignment
    // overwriting the first.
    std::string s(n, fill++);
    s[0] = '<';
    s[n - 1] = '>';
    writes.push_back({false, s});
    expect += s;
  }
  EXPECT_EQ(written(writes, true), expect);
}

TEST(HostStreams, OutputIsBufferedAndFlushedBeforeStandardError) {
  hosttest::TempDir dir;
  std::string out_path = dir / "out", err_path = dir / "err";
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This test runs in the test process itself, so descriptor 2 is kept and put back before the
  // expectations are checked.
  int saved_err = dup(2);
  dup2(err_fd, 2);
  host::redirect_output(out_fd, true);
  host::write_raw(host::kOut, "one", 3);
  // Read while "one" is still in the buffer; the standard-error write that follows is what pushes
  // it out to the file.
  std::string before = hosttest::get_file(out_path);
  host::write_text(host::kErr, "two\n", 4);
  std::string after = hosttest::get_file(out_path);
  host::write_raw(host::kErr, "x\n", 2);
  host::end_redirect();
  dup2(saved_err, 2);
  ::close(saved_err);
  ::close(err_fd);
  ::close(out_fd);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "one");
  EXPECT_EQ(hosttest::get_file(err_path), "two\r\nx\n");
}

TEST(HostStreams, OutputFileCreateAppendAndExit) {
  hosttest::TempDir dir;
  std::string path = dir / "result.txt";
  hosttest::put_file(path, "old\r\n");
  struct Case {
    bool append;
    std::string expect;
  } cases[] = {{true, "old\r\nnew\r\n"}, {false, "new\r\n"}};
  for (const Case& c : cases) {
    // The case before has changed the file, so each one starts from the old content.
    hosttest::put_file(path, "old\r\n");
    auto r = hosttest::in_child([&](int) {
      if (!host::open_output(path.c_str(), c.append)) _exit(7);
      host::write_text(host::kOut, "new\n", 4);
      // Nothing flushes explicitly: the exit itself must deliver the buffered line. It also ends
      // the process, hence the child.
      host::exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hosttest::get_file(path), c.expect);
  }
  EXPECT_FALSE(host::open_output((dir / "no/such/dir/x").c_str(), false));
}

TEST(HostStreams, ClosedPipeEndsTheProcessAsSigpipeWould) {
  struct Case {
    size_t bytes;
    bool check_before_exit;
  } cases[] = {{10, false}, {300000, true}};
  // Ten bytes stay in the buffer, so the closed pipe is met only in host::exit. The 300000 bytes
  // meet it inside write_raw, so "went on" must never be reported.
  for (const Case& c : cases) {
    auto r = hosttest::in_child([&](int report) {
      int p[2];
      if (pipe(p) != 0) _exit(9);
      ::close(p[0]);
      dup2(p[1], 1);
      char* argv[] = {const_cast<char*>("vorle"), nullptr};
      host::startup(1, argv);
      host::on_write_failure([](const char*) { _exit(8); });  // never for a closed pipe
      std::string s(c.bytes, 'x');
      host::write_raw(host::kOut, s.data(), s.size(), "putline");
      if (c.check_before_exit) hosttest::report(report, "went on");
      host::exit(0);
    });
    // Quietly, at the write that met the closed pipe: the status of a death by SIGPIPE.
    EXPECT_EQ(r.status, 128 + SIGPIPE) << c.bytes;
    EXPECT_EQ(r.out, "") << c.bytes;
  }
}

TEST(HostStreams, FailedWriteNamesTheFirstCheckedWriter) {
  // Text bytes are not checked; the first checked bytes of a failed flush name the failure.
  auto r = hosttest::in_child([](int report) {
    // Every write to /dev/full fails with ENOSPC, an error that raises no signal and so reaches
    // the handler.
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) _exit(9);
    dup2(full, 1);
    char* argv[] = {const_cast<char*>("vorle"), nullptr};
    host::startup(1, argv);
    // The handler captures nothing, and a static local can be used without a capture.
    static int fd;
    fd = report;
    host::on_write_failure([](const char* writer) {
      hosttest::report(fd, writer);
      _exit(3);
    });
    // All 19 bytes wait in the buffer and fail together in flush_out. "prefix " came first but
    // names no writer, so the handler gets "pre_output", not the later "putline". Status 3 shows
    // that the handler ran; without it the child would end with 0.
    host::write_text(host::kOut, "prefix ", 7);
    host::write_raw(host::kOut, "before\n", 7, "pre_output");
    host::write_raw(host::kOut, "line\n", 5, "putline");
    host::flush_out();
    _exit(0);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "pre_output");
}

TEST(HostStreams, FailedRedirectReportsAtItsEnd) {
  auto r = hosttest::in_child([](int report) {
    // With the signal ignored, writing to the closed pipe fails with EPIPE instead of killing the
    // child before it can report.
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    if (pipe(p) != 0) _exit(9);
    ::close(p[0]);
    host::redirect_output(p[1], false);
    host::write_raw(host::kOut, "lost", 4);
    bool ok = host::end_redirect();
    // The failure belongs to the redirect alone: end_redirect returns false, yet out_ok, asked
    // afterwards, still holds for the output that is back in place.
    hosttest::report(report, std::string(ok ? "ok" : "failed") + (host::out_ok() ? "/ok" : "/failed"));
  });
  EXPECT_EQ(r.out, "failed/ok");
}

}  // namespace

namespace {
TEST(HostStreams, Utf8RunWritesStandardErrorInUtf8WithLf) {
  hosttest::TempDir dir;
  std::string path = dir / "err";
  auto r = hosttest::in_child([&](int) {
    // The locale, the console choice and descriptor 2 are all set before startup runs.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("VORLE_CONSOLE", "stderr", 1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    char* argv[] = {const_cast<char*>("vorle"), nullptr};
    host::startup(1, argv);
    host::set_output_utf8();
    host::write_text(host::kErr, "\x8A\xBF\x8E\x9A\n", 5);     // 漢字, LF: a line end
    host::write_text(host::kErr, "a\r", 2);                      // CR LF split over two writes
    // The leading LF completes the CR held from the write before, giving one LF. The CR at the end
    // is held in turn, and is kept because "x" follows it.
    host::write_text(host::kErr, "\nb\r", 3);
    host::write_raw(host::kErr, "x", 1);                         // a CR that stays
    host::con_write("c\r\n", 3);                                 // the console is standard error
    host::write_raw(host::kErr, "\x8A", 1);                      // a pair split over two writes
    host::write_raw(host::kErr, "\xBF|", 2);
    host::set_output_own();                                      // the program's own bytes again
    host::write_text(host::kErr, "\x8A\xBF\n", 3);
    // Nothing is held back now; what the process says as it ends (a sanitizer) goes elsewhere.
    ::close(fd);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    host::exit(0);
  });
  EXPECT_EQ(r.status, 0);
  // Up to the "|" the text is UTF-8 with bare LFs; the last line, written after set_output_own, is
  // Shift-JIS with CR LF again.
  EXPECT_EQ(hosttest::get_file(path), hosttest::u8(u8"漢字\na\nb\rxc\n漢|") + std::string("\x8A\xBF\r\n"));
}
}  // namespace
