// The process table on procfs.
//
// A refresh lists the numeric entries of /proc with one getdents64 pass, then walks the kept
// table and the listing side by side (both ordered by pid): processes no longer listed are
// dropped, new ones are read from scratch (name, command line), kept ones only get their
// command line reread. Per process that is one open/read/close of "PID/cmdline"; the name
// costs one more read ("PID/comm") while a process is new.
//
// A pid can be given to a new process between two refreshes. The listing's inode number of
// "/proc/PID" tells them apart at no extra cost: procfs makes a new inode (with a new
// number) for every new process's directory, so an entry whose inode differs from the one
// kept is read afresh, name included. (The kernel may also drop and remake the directory
// of a living process under memory pressure; that only costs rereading its name.)
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace zc::platform {

namespace {

// The kernel keeps at most this many bytes of a process's name in `comm`.
constexpr std::size_t kCommMax = 15;

// How long a new process's name is read again on every refresh before it is kept. A process
// caught between fork and exec, or in the middle of an exec, still shows its parent's name
// (and sometimes no command line); the name it runs under is there a moment later.
constexpr std::chrono::nanoseconds kNameSettle = std::chrono::seconds(2);

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Parses a /proc entry name as a pid: digits only, no sign, not empty.
bool parse_pid(const char* s, pid_t& out) {
  if (*s == '\0') return false;
  long v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 0x7fffffff) return false;
  }
  out = static_cast<pid_t>(v);
  return true;
}

// "PID/leaf" into `out` (large enough for any pid and the leaves used here).
void entry_path(char (&out)[48], pid_t pid, const char* leaf) {
  char digits[16];
  int n = 0;
  unsigned v = static_cast<unsigned>(pid);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  int pos = 0;
  while (n) out[pos++] = digits[--n];
  out[pos++] = '/';
  for (const char* l = leaf; *l; ++l) out[pos++] = *l;
  out[pos] = '\0';
}

enum class ReadResult { ok, gone, failed };

// Reads the whole file "PID/leaf" below `proc` into `buf` (grown as needed); `len` is the
// number of bytes read.
ReadResult read_entry(int proc, pid_t pid, const char* leaf, std::string& buf, std::size_t& len) {
  char path[48];
  entry_path(path, pid, leaf);
  int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ESRCH) ? ReadResult::gone : ReadResult::failed;
  len = 0;
  ReadResult result = ReadResult::ok;
  for (;;) {
    if (len == buf.size()) buf.resize(buf.size() * 2);
    ssize_t r = ::read(fd, buf.data() + len, buf.size() - len);
    if (r < 0) {
      if (errno == EINTR) continue;
      result = errno == ESRCH ? ReadResult::gone : ReadResult::failed;
      break;
    }
    if (r == 0) break;
    len += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return result;
}

// Splits NUL-separated arguments; the NUL after the last one ends it (a command line that a
// process rewrote without one runs to the end).
void split_args(std::string_view raw, std::vector<std::string>& args) {
  args.clear();
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t nul = raw.find('\0', start);
    if (nul == std::string_view::npos) nul = raw.size();
    args.emplace_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
}

std::string_view first_arg(std::string_view raw) {
  return raw.substr(0, std::min(raw.find('\0'), raw.size()));
}

}  // namespace

std::string process_name(std::string_view comm, std::string_view argv0) {
  if (comm.size() == kCommMax) {
    for (char sep : {'/', '\\'}) {
      std::size_t slash = argv0.rfind(sep);
      std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
      if (base.size() > comm.size() && base.substr(0, comm.size()) == comm) return std::string(base);
    }
  }
  return std::string(comm);
}

void ProcessTable::refresh(Read what, WantsArgs wants_args) {
  if (buffer_.size() < 4096) buffer_.resize(4096);
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) {
    processes_.clear();
    return;
  }

  // 1. The listing: every numeric entry with its inode number.
  snapshot_.clear();
  bool listed = true;
  for (;;) {
    long n = ::syscall(SYS_getdents64, proc, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      listed = false;
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_.data() + off);
      pid_t pid;
      if ((d->d_type == DT_DIR || d->d_type == DT_UNKNOWN) && parse_pid(d->d_name, pid))
        snapshot_.emplace_back(pid, d->d_ino);
      off += d->d_reclen;
    }
  }
  if (!listed) {
    ::close(proc);
    processes_.clear();
    return;
  }
  if (!std::is_sorted(snapshot_.begin(), snapshot_.end())) std::sort(snapshot_.begin(), snapshot_.end());

  const long page = ::sysconf(_SC_PAGESIZE);
  std::size_t len = 0;

  auto read_args = [&](pid_t pid, ProcessInfo& p) -> ReadResult {
    ReadResult r = read_entry(proc, pid, "cmdline", buffer_, len);
    std::string_view raw = r == ReadResult::ok ? std::string_view(buffer_.data(), len) : std::string_view();
    if (raw != p.raw_cmdline) {
      p.raw_cmdline.assign(raw);
      split_args(raw, p.args);
    }
    return r;
  };
  auto read_memory = [&](pid_t pid, ProcessInfo& p) {
    p.memory_bytes = 0;
    if (read_entry(proc, pid, "statm", buffer_, len) != ReadResult::ok) return;
    std::string_view text(buffer_.data(), len);
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return;
    std::uint64_t pages = 0;
    for (std::size_t i = space + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    p.memory_bytes = pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
  };
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch()).count();
  // Reads what this refresh needs of one process: its name while it is new (see
  // kNameSettle), its command line when wanted, its memory when asked. False when the
  // process vanished meanwhile.
  auto read_process = [&](pid_t pid, ProcessInfo& p, bool is_new) -> bool {
    bool have_args = false;
    if (is_new || now_ns - p.first_seen_ns < kNameSettle.count()) {
      if (read_entry(proc, pid, "comm", buffer_, len) != ReadResult::ok) return false;
      std::string_view comm(buffer_.data(), len);
      if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
      if (comm.size() == kCommMax) {
        // Possibly cut off: argv[0] may hold the whole name.
        std::string cut(comm);
        if (read_args(pid, p) == ReadResult::gone) return false;
        have_args = true;
        p.name = process_name(cut, first_arg(p.raw_cmdline));
      } else if (comm != p.name) {
        p.name.assign(comm);
      }
    }
    if (!wants_args || wants_args(p.name)) {
      if (!have_args && read_args(pid, p) == ReadResult::gone) return false;
    } else if (!p.args.empty() || !p.raw_cmdline.empty()) {
      p.args.clear();
      p.raw_cmdline.clear();
    }
    if (what == Read::memory) read_memory(pid, p);
    else p.memory_bytes = 0;
    return true;
  };

  // 2. Merge the listing into the table.
  auto it = processes_.begin();
  for (const auto& [pid, inode] : snapshot_) {
    while (it != processes_.end() && it->first < pid) it = processes_.erase(it);
    if (it != processes_.end() && it->first == pid) {
      if (it->second.entry_inode == inode) {
        it = read_process(pid, it->second, false) ? std::next(it) : processes_.erase(it);
        continue;
      }
      it = processes_.erase(it);  // the pid now belongs to another process
    }
    ProcessInfo fresh;
    fresh.entry_inode = inode;
    fresh.first_seen_ns = now_ns;
    if (read_process(pid, fresh, true)) processes_.emplace_hint(it, pid, std::move(fresh));
  }
  processes_.erase(it, processes_.end());
  ::close(proc);
}

}  // namespace zc::platform
