#include "store/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
  if (!ends_a_line(fd)) line.insert(line.begin(), '\n');
  // One write: O_APPEND makes the kernel place the whole line at the end atomically.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace zc::store
