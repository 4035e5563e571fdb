/*
 * Helpers that the page-life tests use to read the program's reports and the process table.
 * Reports arrive as lines of a tag, a space and JSON: `report_value` parses the part after the
 * tag, `next_heartbeat` drops stale "alive" lines before waiting for a fresh one, and
 * `is_own_page` checks such a heartbeat. `web_processes` scans /proc for the program's live
 * web-process children.
 */
#include "page_life.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace zc::test {

Json report_value(const std::optional<std::string>& line) {
  if (!line) return Json();
  // The tag ends at the first blank, so in "alive {...}" the JSON starts just after it.
  auto space = line->find(' ');
  if (space == std::string::npos) return Json();
  auto parsed = parse_json(line->substr(space + 1));
  return parsed ? *parsed : Json();
}

Json next_heartbeat(Program& program, std::chrono::milliseconds timeout) {
  // Zero-wait polls drain every heartbeat already queued, so the one returned was reported after
  // this call.
  while (program.wait_report("alive", 0ms)) {
  }
  return report_value(program.wait_report("alive", timeout));
}

bool is_own_page(const Json& beat, const std::string& doc) {
  return beat.is_object() && beat.value("doc", "") == doc && beat.value("ok", false) &&
         beat.value("href", "").starts_with("app://localhost/index.html");
}

std::vector<pid_t> web_processes(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with one read(2): a process that ends meanwhile fails the read, which a stream
    // would throw for.
    std::string stat(512, '\0');
    int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    if (n <= 0) continue;
    stat.resize(static_cast<std::size_t>(n));
    // pid (comm) state ppid ...: comm may hold blanks, so read from its closing parenthesis.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel cuts comm to 15 characters, hence the shortened prefix; zombies ("Z") count as
    // gone.
    if (ppid == pid && comm.starts_with("WebKitWebProces") && state != "Z") found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace zc::test
