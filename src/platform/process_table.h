#pragma once
// The system's process table (procfs on Linux), kept between refreshes and updated in place.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zc::platform {

struct ProcessInfo {
  std::string name;                // the executable's file name ("LeagueClientUx.exe")
  std::vector<std::string> args;   // the command line, split (argv[0] included)
  std::uint64_t memory_bytes = 0;  // resident memory; read only by a memory refresh

  // Bookkeeping of the table: the procfs entry's inode number, which changes when the pid
  // is given to another process; when the process was first seen (steady clock); the raw
  // command line last read.
  std::uint64_t entry_inode = 0;
  std::int64_t first_seen_ns = 0;
  std::string raw_cmdline;
};

class ProcessTable {
 public:
  enum class Read {
    command_lines,  // names of new processes and every process's command line, nothing else
    memory,         // the same plus resident memory
  };

  // Which processes' command lines a refresh reads, by name. The others keep no arguments.
  // Null reads them all.
  using WantsArgs = bool (*)(std::string_view name);

  // Takes a snapshot of all running processes: adds the new ones, rereads every command
  // line (and memory, when asked), drops the processes that are gone. A process that
  // vanishes or can't be read mid-scan is passed over. A snapshot that can't be taken
  // leaves the table empty.
  //
  // With `wants_args`, only the command lines of processes whose name it accepts are read:
  // a caller that looks at the arguments of a few names only saves reading every other
  // process's memory for its command line.
  void refresh(Read what = Read::command_lines, WantsArgs wants_args = nullptr);

  // The processes of the last snapshot, in the table's own order (by process id).
  const std::map<pid_t, ProcessInfo>& processes() const { return processes_; }

 private:
  std::map<pid_t, ProcessInfo> processes_;
  // Reused between refreshes so that a warm refresh allocates nothing.
  std::vector<std::pair<pid_t, std::uint64_t>> snapshot_;
  std::string buffer_;
};

// The name a process is listed under: the kernel's `comm` (at most 15 bytes, cut from the
// executable's file name), or the last component of argv[0] when `comm` is a cut-off
// prefix of it, so a long name ("LeagueClientUx.exe", also as a Windows path under Wine)
// is kept whole.
std::string process_name(std::string_view comm, std::string_view argv0);

}  // namespace zc::platform
