#include "store/log.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <string>

#include "store/data_folder.h"

namespace zc::store {

void log_line(std::string_view message) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (since_epoch.count() <= 0 || secs < 0) secs = 0;
  std::string line = "[" + std::to_string(secs) + "] ";
  line.append(message);
  line += '\n';
  int fd = ::open(connector_log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write: O_APPEND makes the kernel place the whole line at the end atomically.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace zc::store
