#include "store/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "store/data_folder.h"

namespace zc::store {

namespace {

// Whether the file is empty or its last byte ends a line. A file that cannot be read counts
// as ending one.
bool ends_a_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return true;
  char last = '\n';
  ssize_t n;
  do n = ::pread(fd, &last, 1, st.st_size - 1);
  while (n < 0 && errno == EINTR);
  return n != 1 || last == '\n';
}

// Whether the log's last line is unfinished: a write of this process went in cut short (a
// full disk), or the first look at the file found it so. Kept here, not read from the file
// each time: while another thread's line is being appended, the file's end is mid-line.
std::atomic<bool> line_left_open{false};
std::once_flag first_look;

}  // namespace

void log_line(std::string_view message) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (since_epoch.count() <= 0 || secs < 0) secs = 0;
  std::string line = "[" + std::to_string(secs) + "] ";
  line.append(message);
  line += '\n';
  const auto path = connector_log_path();
  // Read access too, to look at the last byte; a log that may only be written is written.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A line that an earlier write left cut (a full disk, a process killed mid-write) gets
  // its end here, so that this line starts on a line of its own.
  std::call_once(first_look, [fd] {
    if (!ends_a_line(fd)) line_left_open.store(true);
  });
  const bool after_cut = line_left_open.exchange(false);
  if (after_cut) line.insert(line.begin(), '\n');
  // One write: O_APPEND makes the kernel place the whole line at the end atomically.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  const bool wrote_all = n >= 0 && static_cast<std::size_t>(n) == line.size();
  if (!wrote_all && (n > 0 || after_cut)) line_left_open.store(true);
  ::close(fd);
}

}  // namespace zc::store
