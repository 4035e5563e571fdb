// What `get_game_state` costs on the path users take: the stand-in League client found
// through the process table, its API and the live data over HTTPS, against the same stand-in
// over plain http through ZOBRIN_MOCK_LCU. `zobrin-invoke --script` makes --calls (100)
// calls 200 ms apart, as the page polls; the CPU per call is the marginal cost (a script of
// one call taken off, so start-up and exit cancel out). The settings are alternated, in
// --rounds (2) rounds, for each phase: HTTPS with a server that issues session tickets,
// HTTPS with one that issues none, and http. Ratios against http; goal: HTTPS at most 2x.
//
//   tests/support/isolated build/bench/bench_lcu_https [--calls N] [--rounds N]
//       [--phases Lobby,ChampSelect,InProgress]
// (the live data needs port 2999 and discovery must find this stand-in alone: a network
// and pid namespace of its own)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/lcu_standin.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;

namespace {

constexpr double GOAL = 2.0;  // HTTPS / http, CPU per call

fs::path binary_dir() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(ZOBRIN_BINARY_DIR);
}

// Runs `zobrin-invoke --script SCRIPT` with a data folder of its own, ZOBRIN_MOCK_LCU set to
// `mock` or unset; answers its CPU seconds.
double run_invoke(const fs::path& script, const fs::path& home, const std::string& mock) {
  fs::path invoke = binary_dir() / "zobrin-invoke";
  fs::create_directories(home);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* name : {"HOME", "APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::setenv(name, home.c_str(), 1);
    if (mock.empty()) ::unsetenv("ZOBRIN_MOCK_LCU");
    else ::setenv("ZOBRIN_MOCK_LCU", mock.c_str(), 1);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    ::execl(invoke.c_str(), invoke.c_str(), "--script", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zobrin-invoke failed (status %d)\n", status);
    std::exit(1);
  }
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(use.ru_utime) + s(use.ru_stime);
}

fs::path script_of(const fs::path& dir, int calls) {
  fs::path script = dir / ("calls-" + std::to_string(calls) + ".txt");
  std::ofstream out(script);
  for (int i = 0; i < calls; ++i) out << (i ? "sleep 200\n" : "") << "get_game_state {}\n";
  return script;
}

struct Setting {
  const char* name;
  bool plain, tickets;
};
const Setting SETTINGS[] = {{"https", false, true}, {"https-no-tickets", false, false}, {"http", true, true}};

struct Figures {
  double cpu = 0;  // seconds per call, summed over rounds
  int rounds = 0;
  std::size_t full = 0, resumed = 0, connections = 0, requests = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int calls = 100, rounds = 2;
  std::vector<std::string> phases = {"Lobby", "ChampSelect"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--calls" && i + 1 < argc) calls = std::max(2, std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--phases" && i + 1 < argc) {
      phases.clear();
      std::stringstream list(argv[++i]);
      for (std::string p; std::getline(list, p, ',');) phases.push_back(p);
    }
  }
  zc::test::TempDir dir;
  const fs::path many = script_of(dir.path(), calls), one = script_of(dir.path(), 1);
  std::map<std::string, std::map<std::string, Figures>> figures;  // phase, setting
  for (int r = 0; r < rounds; ++r) {
    for (const auto& phase : phases) {
      for (const auto& s : SETTINGS) {
        zc::test::StandInOptions o{phase};
        o.plain = s.plain;
        o.tickets = s.tickets;
        zc::test::LcuStandIn standin(o);
        const std::string mock = s.plain ? standin.mock_value() : "";
        const fs::path home = dir.path() / ("home-" + std::to_string(r) + phase + s.name);
        double cpu_many = run_invoke(many, home, mock);
        double cpu_one = run_invoke(one, home, mock);
        Figures& f = figures[phase][s.name];
        f.cpu += (cpu_many - cpu_one) / (calls - 1);
        f.rounds += 1;
        for (const auto& e : standin.events()) {
          if (e.what == "handshake") (e.rest == "resumed" ? f.resumed : f.full)++;
          if (e.what == "open") f.connections++;
          if (e.what == "request") f.requests++;
        }
      }
    }
  }
  std::printf("get_game_state through zobrin-invoke, %d calls 200 ms apart, marginal CPU per call, %d rounds,\n"
              "settings alternated:\n", calls, rounds);
  for (const auto& phase : phases) {
    const double http = figures[phase]["http"].cpu / figures[phase]["http"].rounds;
    for (const auto& s : SETTINGS) {
      const Figures& f = figures[phase][s.name];
      const double per_call = f.cpu / f.rounds;
      std::printf("%-12s %-17s %.3f ms per call, %5.2fx http; connections %zu, requests %zu, handshakes %zu full, "
                  "%zu resumed\n", phase.c_str(), s.name, per_call * 1e3, per_call / http, f.connections, f.requests,
                  f.full, f.resumed);
    }
    for (const char* name : {"https", "https-no-tickets"}) {
      const double ratio = figures[phase][name].cpu / figures[phase][name].rounds / http;
      std::printf("goal: %-12s %-17s / http (at most 2x) %5.2f of the goal: %s\n", phase.c_str(), name, ratio / GOAL,
                  ratio <= GOAL ? "goal met" : "over");
    }
  }
  return 0;
}
