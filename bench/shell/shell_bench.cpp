// The window shell's figures, under an X server, session bus and compositor of its own:
//   start   cold start of the program to the page's first paint, median of --runs (10);
//   memory  PSS summed over all the program's processes (UI, web, network) after --idle
//           seconds (60) with the page polling a mock client, beside a bare WebKitGTK
//           window showing the same page, and the CPU both used over that time;
//   bridge  --calls (10,000) round trips of an inline command from page script, one after
//           another: calls per second, p50 and p99.
// Usage: bench_shell [start|memory|bridge]... [--runs N] [--idle S] [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gui_harness.h"
#include "support/mock_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zc::test::Desktop;
using zc::test::Program;

namespace {

// Two frames after the page's own script has run: what the user first sees is on screen.
constexpr const char* PAINTED = R"js(
requestAnimationFrame(() => requestAnimationFrame(() => report("painted", 1)));
)js";

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Proc {
  pid_t pid;
  pid_t ppid;
  std::string name;
  long long ticks;  // user + system CPU time
};

std::optional<Proc> read_proc(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() < 13) return std::nullopt;
  return Proc{pid, static_cast<pid_t>(std::stol(f[1])), stat.substr(open + 1, close - open - 1),
              std::stoll(f[11]) + std::stoll(f[12])};
}

// `root` and every process below it.
std::vector<Proc> process_tree(pid_t root) {
  std::vector<Proc> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = read_proc(std::stoi(n))) all.push_back(*p);
  }
  std::set<pid_t> in{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (!in.count(p.pid) && in.count(p.ppid)) grew = in.insert(p.pid).second;
    }
  }
  std::vector<Proc> tree;
  for (const auto& p : all) {
    if (in.count(p.pid)) tree.push_back(p);
  }
  return tree;
}

long pss_kb(pid_t pid) {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void cold_start(const Desktop& desktop, const fs::path& script, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    Program program(desktop, {}, script);
    if (!program.wait_report("painted", 60s)) {
      std::fprintf(stderr, "start: no first paint\n%s\n", program.output().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    program.stop();
    std::this_thread::sleep_for(300ms);  // the bus drops the old instance's name
  }
  std::printf("start: cold start to first paint, median of %d: %.0f ms (min %.0f, max %.0f)\n", runs, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

struct Idle {
  long pss = 0;
  double cpu_percent = 0;
  std::map<std::string, long> by_name;         // PSS kB
  std::map<std::string, double> cpu_by_name;   // % of one core
};

Idle idle_run(const Desktop& desktop, const fs::path& script, std::vector<std::string> args, const fs::path& exe,
              int seconds) {
  Program program(desktop, std::move(args), script, {}, exe);
  if (!program.wait_report("painted", 60s)) {
    std::fprintf(stderr, "memory: no first paint\n%s\n", program.output().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(2s);
  std::map<pid_t, long long> before;
  for (const auto& p : process_tree(program.pid())) before[p.pid] = p.ticks;
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Idle idle;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double per_tick = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
  for (const auto& p : process_tree(program.pid())) {
    double cpu = static_cast<double>(p.ticks - (before.count(p.pid) ? before[p.pid] : 0)) * per_tick;
    idle.cpu_percent += cpu;
    idle.cpu_by_name[p.name] += cpu;
    long kb = pss_kb(p.pid);
    idle.pss += kb;
    idle.by_name[p.name] += kb;
  }
  program.stop();
  std::this_thread::sleep_for(300ms);
  return idle;
}

void print_idle(const char* what, const Idle& i) {
  std::printf("memory: %-12s PSS %6.1f MB, CPU %.2f%% of one core (", what, i.pss / 1024.0, i.cpu_percent);
  const char* sep = "";
  for (const auto& [name, kb] : i.by_name) {
    std::printf("%s%s %.1f MB %.2f%%", sep, name.c_str(), kb / 1024.0, i.cpu_by_name.at(name));
    sep = ", ";
  }
  std::printf(")\n");
}

void memory(const Desktop& desktop, const fs::path& script, int seconds) {
  zc::test::MockClient mock;  // ZOBRIN_MOCK_LCU for the program started below
  mock.phase("None");
  Idle ours = idle_run(desktop, script, {}, {}, seconds);
  Idle bare = idle_run(desktop, script, {(zc::test::binary_dir() / "tests/ui/index.html").string()},
                       zc::test::binary_dir() / "bench/shell/bench_bare_window", seconds);
  std::printf("memory: after %d s idle with the page polling the mock client (%zu requests):\n", seconds,
              mock.requests().size());
  print_idle("program", ours);
  print_idle("bare window", bare);
  std::printf("memory: ratio program / bare window: %.2f\n", static_cast<double>(ours.pss) / bare.pss);
}

void bridge(const Desktop& desktop, const fs::path& dir, int calls) {
  std::string body = R"js(
(async () => {
  const n = )js" + std::to_string(calls) + R"js(;
  const times = new Array(n);
  const t0 = performance.now();
  for (let i = 0; i < n; ++i) {
    const t = performance.now();
    await connector.invoke("launched_quiet");
    times[i] = performance.now() - t;
  }
  const total = performance.now() - t0;
  times.sort((a, b) => a - b);
  report("bridge", { calls: n, ms: total, p50: times[Math.floor(n * 0.5)], p99: times[Math.floor(n * 0.99)] });
})();
)js";
  fs::create_directories(dir / "bridge");
  fs::path script = zc::test::page_script(dir / "bridge", body);
  Program run(desktop, {}, script);
  auto r = run.wait_report("bridge", 600s);
  if (!r) {
    std::fprintf(stderr, "bridge: no answer\n%s\n", run.output().c_str());
    std::exit(1);
  }
  std::printf("bridge: %s\n", r->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> what;
  int runs = 10, idle = 60, calls = 10000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--idle" && i + 1 < argc) idle = std::atoi(argv[++i]);
    else if (a == "--calls" && i + 1 < argc) calls = std::atoi(argv[++i]);
    else what.insert(a);
  }
  if (what.empty()) what = {"start", "memory", "bridge"};
  Desktop desktop;
  if (!desktop.ready()) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  zc::test::TempDir dir;
  fs::path painted = zc::test::page_script(dir.path(), PAINTED);
  if (what.count("start")) cold_start(desktop, painted, runs);
  if (what.count("memory")) memory(desktop, painted, idle);
  if (what.count("bridge")) bridge(desktop, dir.path(), calls);
  return 0;
}
