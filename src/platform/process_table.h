#pragma once
// The system's process table (procfs on Linux), kept between refreshes and updated in place.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zc::platform {

struct ProcessInfo {
  std::string name;                // the executable's file name ("LeagueClientUx.exe")
  std::vector<std::string> args;   // the command line, split (argv[0] included)
  std::uint64_t memory_bytes = 0;  // resident memory; read only by a memory refresh
};

class ProcessTable {
 public:
  enum class Read {
    command_lines,  // names of new processes and every process's command line, nothing else
    memory,         // the same plus resident memory
  };

  // Takes a snapshot of all running processes: adds the new ones, rereads every command
  // line (and memory, when asked), drops the processes that are gone. A process that
  // vanishes or can't be read mid-scan is passed over. A snapshot that can't be taken
  // leaves the table empty.
  void refresh(Read what = Read::command_lines);

  // The processes of the last snapshot, in the table's own order (by process id).
  const std::map<pid_t, ProcessInfo>& processes() const { return processes_; }

 private:
  std::map<pid_t, ProcessInfo> processes_;
};

}  // namespace zc::platform
