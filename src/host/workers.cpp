// Worker processes: jobs out through a pipe each, output records and tails back through
// another, written by the parent in the order the jobs were submitted.
//
// Processes, not threads: each has a descriptor table of its own, so opening and closing the
// inputs never waits on another worker's lock, and a worker owns the whole state of the search
// it runs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "host/host.h"
#include "host/internal.h"

namespace host {

namespace {
constexpr size_t kDepth = 256;          // inputs a worker's jobs hold at most
constexpr size_t kBatch = 64;           // inputs that go out to a busy worker at once
constexpr size_t kShare = 1024 * 1024;  // output a worker's later jobs may hold in the parent
constexpr size_t kSendAt = 64 * 1024;   // output a worker sends at once while a job runs
constexpr uint32_t kAside = 0x80000000u;  // in a job's length: a job aside (no output, no order)
// In a worker process: its one channel of results to the parent and the output it gathers.
int child_results = -1;
std::string child_out;
void child_send_records();
// Per worker, how many of its jobs the parent has written: shared, so that a worker's
// interrupt leaves alone what the parent has taken over.
uint64_t* written_ = nullptr;  // the pool this process runs
size_t written_count_ = 0;
uint64_t* my_written_ = nullptr;  // in a worker: the pool it serves
size_t my_count_ = 0;
unsigned child_index = 0;
uint64_t child_jobs = 0;  // in a worker: its jobs before the one it serves
// The workers' processes, for the interrupt's handler.
constexpr size_t kMaxLive = 1024;
pid_t live_[kMaxLive];
volatile sig_atomic_t live_count_ = 0;
void (*mark_handler)(const char*, size_t) = nullptr;
}  // namespace

namespace detail {
uint64_t job_index() { return child_jobs; }
uint64_t jobs_written() {
  return my_written_ ? __atomic_load_n(&my_written_[child_index], __ATOMIC_ACQUIRE) : 0;
}
void end_workers_on_signal() {
  if (!pool_active || worker) return;
  const int n = live_count_;
  for (int i = 0; i < n; i++) ::kill(live_[i], SIGUSR1);
  for (int i = 0; i < n; i++)
    while (::waitpid(live_[i], nullptr, 0) < 0 && errno == EINTR) {
    }
  live_count_ = 0;
}

// Whether this process is a worker or runs the pool, and where a worker's output goes: one
// role per process.
std::string* capture = nullptr;
bool replaying = false;
bool pool_active = false;
bool worker = false;

// Where the last record begins in the capture, while nothing else follows it.
size_t last_record = std::string::npos;

void record(char op, unsigned flags, const char* writer, const char* p, size_t n) {
  std::string& c = *capture;
  // Text or bytes to the same stream by the same writer as the record before: replayed as
  // one, they write the same bytes as two would (line ends and conversions carry over).
  if ((op == 'r' || op == 't') && last_record != std::string::npos && last_record + 14 <= c.size() &&
      c[last_record] == op && static_cast<unsigned char>(c[last_record + 1]) == flags) {
    uintptr_t w0;
    uint32_t len0;
    std::memcpy(&w0, c.data() + last_record + 2, 8);
    std::memcpy(&len0, c.data() + last_record + 10, 4);
    if (w0 == reinterpret_cast<uintptr_t>(writer) && last_record + 14 + len0 == c.size() &&
        len0 + n < (1u << 30)) {
      len0 += static_cast<uint32_t>(n);
      std::memcpy(&c[last_record + 10], &len0, 4);
      c.append(p, n);
      if (c.size() >= kSendAt && capture == &child_out) child_send_records();
      return;
    }
  }
  last_record = c.size();
  char head[14];
  head[0] = op;
  head[1] = static_cast<char>(flags);
  auto w = reinterpret_cast<uintptr_t>(writer);
  std::memcpy(head + 2, &w, 8);
  auto len = static_cast<uint32_t>(n);
  std::memcpy(head + 10, &len, 4);
  c.append(head, sizeof head);
  if (n) c.append(p, n);
  // A large output goes to the parent as it grows: when the job is the oldest it is written.
  if (c.size() >= kSendAt && capture == &child_out) child_send_records();
}

void record_name(char op, unsigned flags, const char* writer, const char* p, size_t n) {
  if (const std::string* native = walked_native(p, n)) {
    std::string both = std::string(p, n) + '\0' + *native;
    record(op, flags | 4u, writer, both.data(), both.size());
  } else {
    record(op, flags, writer, p, n);
  }
}
}  // namespace detail

unsigned processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void output_mark(const std::string& data) {
  if (detail::capture) {
    detail::record('m', 0, nullptr, data.data(), data.size());
    detail::last_record = std::string::npos;
  } else if (mark_handler) {
    mark_handler(data.data(), data.size());
  }
}

void on_output_mark(void (*handler)(const char* p, size_t n)) { mark_handler = handler; }

void capture_output(std::string* into) {
  detail::capture = into;
  detail::last_record = std::string::npos;
}

namespace {
// A name a worker wrote; with flag 4 it carries, after a NUL, the native path the worker's
// walk gave it, which holds again while the name is written here.
template <class Write>
void as_walked(const char* data, size_t len, unsigned flags, Write write) {
  if (!(flags & 4)) {
    write(len);
    return;
  }
  const char* nul = static_cast<const char*>(std::memchr(data, '\0', len));
  if (nul == nullptr) return;
  const size_t name_len = static_cast<size_t>(nul - data);
  WalkedAs as(std::string(data, name_len), std::string(nul + 1, len - name_len - 1));
  write(name_len);
}

// Set while the pool writes its jobs: a job's flush waits for the end of the batch, so that
// many small inputs cost one write. What the flush kept in order stays in order: the console
// and standard error flush first, and so does every command and the batch's end.
bool defer_flush = false;
bool flush_deferred = false;
}  // namespace

void replay_output(const char* p, size_t n) {
  const bool was = detail::replaying;
  struct Restore {
    bool was;
    ~Restore() { detail::replaying = was; }
  } restore{was};
  detail::replaying = true;
  const char* end = p + n;
  while (end - p >= 14) {
    char op = p[0];
    unsigned flags = static_cast<unsigned char>(p[1]);
    uintptr_t w;
    std::memcpy(&w, p + 2, 8);
    uint32_t len;
    std::memcpy(&len, p + 10, 4);
    const char* writer = reinterpret_cast<const char*>(w);
    const char* data = p + 14;
    if (static_cast<size_t>(end - data) < len) break;
    p = data + len;
    Stream s = (flags & 1) ? kErr : kOut;
    switch (op) {
      case 'r': write_raw(s, data, len, writer); break;
      case 't': write_text(s, data, len, writer); break;
      case 'n':
        as_walked(data, len, flags, [&](size_t name_len) {
          write_name(s, data, name_len, writer, (flags & 2) != 0);
        });
        break;
      case 'u': write_utf8(data, len, writer); break;
      case 'o':
        write_text_outside(data, len, writer);
        if (flags & 1) flush_out();
        break;
      case 'f':
        if (defer_flush)
          flush_deferred = true;
        else
          flush_out();
        break;
      case 'c': con_write(data, len); break;
      case 'm':
        if (mark_handler) mark_handler(data, len);
        break;
      case 'C': as_walked(data, len, flags, [&](size_t name_len) { con_write_name(data, name_len); }); break;
      default: break;
    }
  }
}

namespace {

struct Worker {
  pid_t pid = -1;
  int jobs = -1;     // parent writes jobs
  int results = -1;  // parent reads frames
  std::deque<uint64_t> queue;  // its jobs, oldest first
  std::string sendbuf;
  std::string rbuf;
  size_t held = 0;   // output bytes of its jobs waiting in the parent
  size_t load = 0;   // the inputs its jobs hold
  size_t aside = 0;  // its jobs aside not answered yet
  bool gone = false;
};

struct Job {
  std::vector<std::string> recs;  // its output records as they came, one piece a frame
  std::string tail;
  int worker = -1;
  size_t weight = 1;
  int status = -1;
  bool ended = false;
  bool taken = false;  // what its worker made for it is the parent's now
};

// The parent's one pool of workers and its window of jobs in input order.
WorkerCalls calls_;
std::vector<Worker> workers_;
std::deque<Job> window_;  // jobs from base_ on, oldest first
uint64_t base_ = 0;
bool in_pump_ = false;
uint64_t submitted_ = 0;
size_t window_weight_ = 0;  // the inputs the window's jobs hold
uint64_t next_pump_ = 0;  // submitted_ at which the next batch goes out

bool raw_write(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}


void put_u32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
// Frames follow each other at any offset: a length is read bytewise, never through a cast.
uint32_t get_u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// --- In a worker ---------------------------------------------------------------------------

// Frames: 'R' output records, 'E' end (status, then the tail). They wait in child_frames
// until the worker would wait for jobs, or enough of them has gathered.
std::string child_frames;

// The parent has gone, or has no more jobs: what it has not taken over goes with the worker.
[[noreturn]] void child_exit() {
  detail::remove_untaken();
  _exit(0);
}

void child_flush() {
  if (child_frames.empty()) return;
  if (!raw_write(child_results, child_frames.data(), child_frames.size())) child_exit();
  child_frames.clear();
}

void child_send_records() {
  if (child_out.empty()) return;
  child_frames += 'R';
  put_u32(child_frames, static_cast<uint32_t>(child_out.size()));
  child_frames += child_out;
  child_out.clear();
  detail::last_record = std::string::npos;
  if (child_frames.size() >= kSendAt) child_flush();
}

void child_send_end(int status, const std::string& tail) {
  child_send_records();
  child_frames += 'E';
  put_u32(child_frames, static_cast<uint32_t>(tail.size() + 4));
  child_frames.append(reinterpret_cast<const char*>(&status), 4);
  child_frames += tail;
  if (child_frames.size() >= kSendAt) child_flush();
}

void child_answer_aside(const std::string& job) {
  std::string answer = detail::serve_aside(job);
  child_frames += 'U';
  put_u32(child_frames, static_cast<uint32_t>(answer.size()));
  child_frames += answer;
  // The walk takes it only if it has come by the time it gets there.
  child_flush();
}

[[noreturn]] void child_main(int jobs_fd, int results_fd, unsigned index) {
  child_results = results_fd;
  child_index = index;
  // The pool it serves; a pool of its own (a large file in pieces) is another.
  my_written_ = written_;
  my_count_ = written_count_;
  written_ = nullptr;
  written_count_ = 0;
  const WorkerCalls mine = calls_;
  // The parent's pool is the parent's: a pool this worker starts begins empty.
  workers_.clear();
  window_.clear();
  window_weight_ = 0;
  child_jobs = 0;
  live_count_ = 0;
  detail::forget_guards();
  // The pool's end: the worker's own, whatever its parent's shell left it.
  ::signal(SIGUSR1, SIG_DFL);
  detail::mapping_after_fork();
  detail::pool_active = false;
  detail::worker = true;
  if (mine.child_init) mine.child_init();
  std::string jbuf, job;
  size_t at = 0;       // the next job
  size_t scanned = 0;  // the whole jobs before this one are in order (no job aside among them)
  static char buf[64 * 1024];
  auto whole = [&](size_t pos) {
    return jbuf.size() - pos >= 4 && jbuf.size() - pos - 4 >= (get_u32(jbuf.data() + pos) & ~kAside);
  };
  for (;;) {
    // A job aside goes before the jobs read with it: the walk asked for it to have it soon.
    while (whole(scanned)) {
      const uint32_t framed = get_u32(jbuf.data() + scanned);
      const size_t size = 4 + (framed & ~kAside);
      if (!(framed & kAside)) {
        scanned += size;
        continue;
      }
      job.assign(jbuf, scanned + 4, size - 4);
      jbuf.erase(scanned, size);
      child_answer_aside(job);
    }
    if (!whole(at)) {
      // Nothing more to do until the parent sends: what is done goes to it first.
      child_flush();
      jbuf.erase(0, at);
      scanned -= at;
      at = 0;
      ssize_t n = ::read(jobs_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) child_exit();
      jbuf.append(buf, static_cast<size_t>(n));
      continue;
    }
    const uint32_t len = get_u32(jbuf.data() + at);
    job.assign(jbuf, at + 4, len);
    at += 4 + len;
    // The last job in hand: what is done goes to the parent now, so that more jobs can come
    // while this one runs.
    if (!whole(at)) child_flush();
    child_out.clear();
    capture_output(&child_out);
    std::string tail = mine.serve(job);
    capture_output(nullptr);
    child_send_end(-1, tail);
    child_jobs++;
  }
}

// --- In the parent -------------------------------------------------------------------------

void stop_all(bool kill_them) {
  // Closed pipes end every worker at once; then each is waited for, so that none is left
  // holding the run's standard output when the run ends.
  for (Worker& w : workers_) {
    // A worker's signal removes what it made and the parent has not taken over: it comes
    // before the closed pipe, at which a worker ends without a word.
    if (w.pid > 0 && kill_them) ::kill(w.pid, SIGUSR1);
    if (w.jobs >= 0) ::close(w.jobs);
    if (w.results >= 0) ::close(w.results);
    w.jobs = w.results = -1;
  }
  for (Worker& w : workers_) {
    if (w.pid <= 0) continue;
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    w.pid = -1;
  }
  live_count_ = 0;
  workers_.clear();
  if (written_) ::munmap(written_, (written_count_ + 1) * sizeof *written_);
  written_ = nullptr;
  window_.clear();
  window_weight_ = 0;
  detail::pool_active = false;
  detail::aside_reset();
}

// Jobs go out as far as the worker's pipe takes them: a write never waits, since a worker
// whose pipe is full may itself be waiting for the parent to read its results.
void flush_one(Worker& w) {
  if (w.sendbuf.empty()) return;
  if (w.gone) {
    w.sendbuf.clear();
    return;
  }
  while (!w.sendbuf.empty()) {
    ssize_t n = ::write(w.jobs, w.sendbuf.data(), w.sendbuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      w.gone = true;
      w.sendbuf.clear();
      break;
    }
    w.sendbuf.erase(0, static_cast<size_t>(n));
  }
}

void flush_sends() {
  for (Worker& w : workers_) flush_one(w);
}

Job& job_at(uint64_t seq) { return window_[static_cast<size_t>(seq - base_)]; }

void advance_jobs();

// The flushes the jobs asked for while a pump wrote them, made once, at its end.
void flush_after_pump() {
  defer_flush = false;
  if (!flush_deferred) return;
  flush_deferred = false;
  detail::replaying = true;
  try {
    flush_out();
  } catch (...) {
    detail::replaying = false;
    throw;
  }
  detail::replaying = false;
}

// What the worker made for the job is the parent's now, or gone.
void note_written(int worker) {
  if (written_) __atomic_add_fetch(&written_[worker], 1, __ATOMIC_RELEASE);
}

// Writes what the oldest jobs hold; a finished oldest job leaves the window.
void advance_jobs() {
  while (!window_.empty()) {
    Job& head = window_.front();
    if (calls_.accept || calls_.redo) {
      if (!head.ended) return;
      // Done over here first: the parent's own search then counts it as accept would.
      if (head.status == -1 && calls_.redo && calls_.redo(head.tail)) {
        // Done over here: what the worker made of it is dropped unwritten.
        Worker& w = workers_[static_cast<size_t>(head.worker)];
        for (const std::string& r : head.recs) w.held -= r.size();
        std::string tail;
        tail.swap(head.tail);
        const int worker = head.worker;
        window_weight_ -= head.weight;
        window_.pop_front();
        base_++;
        note_written(worker);
        calls_.done(tail, kRedo);
        continue;
      }
      if (head.status == -1 && calls_.accept && !calls_.accept(head.tail)) {
        stop_all(true);
        return;
      }
      // Taken as it is: before a byte of it is written, what it made is the parent's to guard.
      if (head.status == -1 && calls_.redo && !head.taken) {
        note_written(head.worker);
        head.taken = true;
      }
    }
    if (!head.recs.empty()) {
      std::vector<std::string> recs;
      recs.swap(head.recs);
      Worker& w = workers_[static_cast<size_t>(head.worker)];
      for (const std::string& r : recs) w.held -= r.size();
      auto write = [&recs] {
        for (const std::string& r : recs) replay_output(r.data(), r.size());
      };
      if (calls_.writing)
        calls_.writing(write);
      else
        write();
    }
    if (!head.ended) return;
    std::string tail;
    tail.swap(head.tail);
    int status = head.status;
    const int worker = head.worker;
    const bool taken = head.taken;
    window_weight_ -= head.weight;
    window_.pop_front();
    base_++;
    if (!taken) note_written(worker);
    if (status != -1) {
      // The job ended the run: nothing after it is written.
      stop_all(true);
      calls_.done(tail, status);
      return;
    }
    calls_.done(tail, -1);
  }
}

// Takes the whole frames of p[0, n) from w; yields the bytes taken.
size_t take_frames(Worker& w, const char* p, size_t n) {
  size_t at = 0;
  while (n - at >= 5 && (!w.queue.empty() || w.aside != 0) && !w.gone) {
    char type = p[at];
    uint32_t len;
    std::memcpy(&len, p + at + 1, 4);
    if (n - at - 5 < len) break;
    const char* data = p + at + 5;
    if (type == 'U') {
      if (w.aside != 0) w.aside--;
      detail::aside_answered(data, len);
      at += 5 + len;
      continue;
    }
    if (w.queue.empty()) break;
    uint64_t seq = w.queue.front();
    Job& j = job_at(seq);
    if (type == 'R') {
      // The oldest job's output is written as it comes, straight from what was read, unless
      // its end decides whether it is written at all.
      if (seq == base_ && j.recs.empty() && !calls_.accept && !calls_.redo) {
        replay_output(data, len);
      } else {
        j.recs.emplace_back(data, len);
        w.held += len;
      }
    } else {
      std::memcpy(&j.status, data, 4);
      j.tail.assign(data + 4, len - 4);
      j.ended = true;
      w.load -= j.weight;
      w.queue.pop_front();
      // A job that ends the run ends its worker: nothing after it is needed.
      if (j.status != -1) w.gone = true;
    }
    at += 5 + len;
  }
  return at;
}

// A worker that went away with jobs in hand (killed, crashed): the run cannot be completed
// as one worker would have done it.
[[noreturn]] void lost_worker() {
  stop_all(true);
  ::raise(SIGABRT);
  _exit(134);
}

// Reads what the workers have sent; block: waits for something when nothing is there.
void pump(bool block) {
  flush_sends();
  std::vector<pollfd> fds;
  std::vector<size_t> who;
  const uint64_t head = base_;
  for (size_t i = 0; i < workers_.size(); i++) {
    Worker& w = workers_[i];
    if ((w.queue.empty() && w.aside == 0) || w.gone) continue;
    // Jobs its pipe could not take yet go out when it has room.
    if (!w.sendbuf.empty()) {
      fds.push_back(pollfd{w.jobs, POLLOUT, 0});
      who.push_back(i);
    }
    // A worker whose share is full waits, unless its job is the oldest.
    if (w.held >= kShare && !w.queue.empty() && w.queue.front() != head) continue;
    fds.push_back(pollfd{w.results, POLLIN, 0});
    who.push_back(i);
  }
  if (fds.empty()) return;
  int r = ::poll(fds.data(), fds.size(), block ? -1 : 0);
  if (r <= 0) return;
  static char buf[256 * 1024];
  for (size_t k = 0; k < fds.size(); k++) {
    if (fds[k].events == POLLOUT) continue;  // flush_sends at the next pump
    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Worker& w = workers_[who[k]];
    ssize_t n = ::read(w.results, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) lost_worker();
    const auto got = static_cast<size_t>(n);
    if (w.rbuf.empty()) {
      const size_t used = take_frames(w, buf, got);
      w.rbuf.assign(buf + used, got - used);
    } else {
      w.rbuf.append(buf, got);
      w.rbuf.erase(0, take_frames(w, w.rbuf.data(), w.rbuf.size()));
    }
  }
}

// pump and write, with the pool given up when a write ends the run on the way (the trap then
// goes on from here).
void pump_and_write(bool block) {
  in_pump_ = true;
  // A job's flush waits for the end of the pump.
  defer_flush = true;
  flush_deferred = false;
  try {
    pump(block);
    advance_jobs();
    flush_after_pump();
  } catch (...) {
    in_pump_ = false;
    defer_flush = false;
    stop_all(true);
    throw;
  }
  in_pump_ = false;
}

}  // namespace

namespace detail {
void drain_for_output() {
  if (in_pump_) return;
  workers_drain();
}
}  // namespace detail

bool workers_start(unsigned count, const WorkerCalls& calls) {
  if (detail::pool_active || count < 1) return false;
  calls_ = calls;

  // Nothing buffered is to be written twice, or by a worker.
  flush_out();
  if (count > kMaxLive) count = kMaxLive;
  // One count a worker, then whether a worker runs a pool of its own (one at a time, so that
  // the processes stay twice the processors at most).
  void* shared = ::mmap(nullptr, (count + 1) * sizeof *written_, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  written_ = static_cast<uint64_t*>(shared);
  written_count_ = count;
  workers_.resize(count);
  for (unsigned i = 0; i < count; i++) {
    int jp[2], rp[2];
    if (::pipe2(jp, O_CLOEXEC) != 0) break;
    if (::pipe2(rp, O_CLOEXEC) != 0) {
      ::close(jp[0]);
      ::close(jp[1]);
      break;
    }
#ifdef F_SETPIPE_SZ
    ::fcntl(rp[1], F_SETPIPE_SZ, 1024 * 1024);
#endif
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {jp[0], jp[1], rp[0], rp[1]}) ::close(fd);
      break;
    }
    if (pid == 0) {
#ifdef __linux__
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      if (::getppid() != parent) _exit(0);
      for (unsigned k = 0; k < i; k++) {
        ::close(workers_[k].jobs);
        ::close(workers_[k].results);
      }
      ::close(jp[1]);
      ::close(rp[0]);
      child_main(jp[0], rp[1], i);
    }
    ::close(jp[0]);
    ::close(rp[1]);
    ::fcntl(jp[1], F_SETFL, ::fcntl(jp[1], F_GETFL) | O_NONBLOCK);
    workers_[i].pid = pid;
    live_[i] = pid;
    live_count_ = static_cast<sig_atomic_t>(i + 1);
    workers_[i].jobs = jp[1];
    workers_[i].results = rp[0];
  }
  size_t started = 0;
  while (started < workers_.size() && workers_[started].pid > 0) started++;
  workers_.resize(started);
  if (started == 0) {
    ::munmap(written_, (written_count_ + 1) * sizeof *written_);
    written_ = nullptr;
    return false;
  }
  base_ = 0;
  submitted_ = next_pump_ = 0;
  detail::pool_active = true;
  return true;
}

bool workers_running() { return detail::pool_active; }

void workers_submit(const std::string& job, size_t weight) {
  while (detail::pool_active && window_weight_ >= workers_.size() * kDepth) pump_and_write(true);
  if (!detail::pool_active) return;
  size_t best = 0, fewest = workers_[0].load;
  for (size_t i = 1; i < workers_.size() && fewest != 0; i++) {
    const size_t n = workers_[i].load;
    if (n < fewest) best = i, fewest = n;
  }
  Worker& w = workers_[best];
  uint64_t seq = base_ + window_.size();
  Job j;
  j.worker = static_cast<int>(best);
  j.weight = weight;
  window_.push_back(std::move(j));
  window_weight_ += weight;
  w.load += weight;
  put_u32(w.sendbuf, static_cast<uint32_t>(job.size()));
  w.sendbuf += job;
  w.queue.push_back(seq);
  // Jobs go out, and what has come back is written, a batch at a time: the walk goes on.
  submitted_ += weight;
  if (submitted_ >= next_pump_) {
    // Soon at first, so that the workers start while the walk goes on.
    const uint64_t most = kBatch * workers_.size();
    next_pump_ = submitted_ + std::min<uint64_t>(most, std::max<uint64_t>(workers_.size(), submitted_));
    pump_and_write(false);
  }
}

bool workers_submit_aside(const std::string& job) {
  if (!detail::pool_active || in_pump_) return false;
  size_t best = workers_.size();
  for (size_t i = 0; i < workers_.size(); i++) {
    const Worker& w = workers_[i];
    // One whose output waits in the parent may soon wait itself, with the answer behind it.
    if (w.gone || w.held >= kShare / 2) continue;
    if (best == workers_.size() || w.load + w.aside < workers_[best].load + workers_[best].aside)
      best = i;
  }
  if (best == workers_.size()) return false;
  Worker& w = workers_[best];
  put_u32(w.sendbuf, static_cast<uint32_t>(job.size()) | kAside);
  w.sendbuf += job;
  w.aside++;
  flush_one(w);
  return true;
}

bool workers_behind() {
  return detail::pool_active && window_weight_ * 2 >= workers_.size() * kDepth;
}

void workers_take_asides() {
  if (detail::pool_active && !in_pump_) pump_and_write(false);
}

void workers_drain() {
  while (detail::pool_active && !window_.empty()) pump_and_write(true);
}

void workers_before_own() { detail::before_output(); }

bool workers_nest(bool take) {
  if (!detail::worker || my_written_ == nullptr) return true;
  uint64_t* token = &my_written_[my_count_];
  if (!take) {
    __atomic_store_n(token, 0, __ATOMIC_RELEASE);
    return true;
  }
  uint64_t free = 0;
  return __atomic_compare_exchange_n(token, &free, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void workers_stop() {
  workers_drain();
  if (detail::pool_active) stop_all(false);
}

void worker_end(int status, const std::string& tail) {
  capture_output(nullptr);
  child_send_end(status, tail);
  child_flush();
  _exit(0);
}

}  // namespace host
