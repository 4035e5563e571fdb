// The window shell's figures, under an X server, session bus and compositor of its own, with
// the page polling a mock client in the lobby. Each figure that has a goal is printed as a
// ratio against it ("goal met" when the ratio is at most 1); every comparison is measured
// alternately in the same run, because other work on the machine moves the absolute figures.
// The bare window (`bench_bare_window`) shows the same page and answers its reads at once with
// what the program answers them here (asked through zobrin-invoke), so both pages are in the
// same state.
//   start   cold start to the page's first paint, the program and the bare window
//           alternated --runs (7) times each; goal: at most 1.1x the bare window's median;
//   memory  the program shown and the bare window, alternated --rounds
//           (3) times, --idle (30) seconds each: PSS summed over all their processes (UI, web,
//           network) and the CPU they used; goal: shown and idle at most 1.2x the bare
//           window's CPU;
//   hidden  the program started with --quiet (in the tray, never shown), --rounds times
//           --idle seconds, alternated with the bare window never shown and with the bare
//           window holding an empty page (what WebKit costs with nothing to do): goal at
//           most 1 % of one core; and the UI process's CPU per client request against what
//           `zobrin-invoke` spends on one `get_game_state` at the same pace; goal at most 2x;
//   bridge  --calls (10,000) round trips of an inline command from page script, one after
//           another: calls per second, p50 and p99.
//   hidden-https  the program hidden in the tray against the stand-in client over HTTPS,
//           found through the process table, alternated with the same stand-in over http
//           (ZOBRIN_MOCK_LCU), in the lobby and in champion select; goal at most 1.15x
//           (run it under tests/support/isolated);
// Usage: bench_shell [start|memory|hidden|hidden-https|bridge]... [--runs N] [--rounds N] [--idle S] [--calls N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_harness.h"
#include "json/json.h"
#include "support/lcu_standin.h"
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
// A hidden page draws no frames: its script has run. It tells its visibility, and after 10 s
// how many animation frames it was given (a hidden view that WebKit throttles gets none).
constexpr const char* LOADED = R"js(
let frames = 0;
const frame = () => { frames += 1; requestAnimationFrame(frame); };
requestAnimationFrame(frame);
report("loaded", document.visibilityState);
setTimeout(() => report("frames", { visibility: document.visibilityState, frames }), 10000);
)js";

constexpr double START_GOAL = 1.1;         // program / bare window, cold start
constexpr double SHOWN_GOAL = 1.2;         // program / bare window, CPU shown and idle
constexpr double HIDDEN_GOAL = 1.0;        // % of one core, hidden in the tray
constexpr double PER_POLL_GOAL = 2.0;      // UI process / zobrin-invoke, CPU per client request
constexpr double HIDDEN_HTTPS_GOAL = 1.15;  // hidden, HTTPS stand-in / the same over http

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

void print_goal(const char* what, double ratio, const char* unit) {
  std::printf("goal: %-44s %5.2f%s of the goal: %s\n", what, ratio, unit, ratio <= 1.0 ? "goal met" : "over");
}

fs::path bare_window() { return zc::test::binary_dir() / "bench/shell/bench_bare_window"; }
std::vector<std::string> bare_args(const fs::path& answers) {
  return {(zc::test::binary_dir() / "tests/ui/index.html").string(), answers.string()};
}

double start_once(const Desktop& desktop, const fs::path& script, std::vector<std::string> args, const fs::path& exe) {
  auto t0 = std::chrono::steady_clock::now();
  Program program(desktop, std::move(args), script, {}, exe);
  if (!program.wait_report("painted", 60s)) {
    std::fprintf(stderr, "start: no first paint\n%s\n", program.output().c_str());
    std::exit(1);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  program.stop();
  std::this_thread::sleep_for(300ms);  // the bus drops the old instance's name
  return ms;
}

void print_start(const char* what, const std::vector<double>& ms) {
  std::printf("start: %-12s median %.0f ms (min %.0f, max %.0f)\n", what, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

void cold_start(const Desktop& desktop, const fs::path& script, const fs::path& answers, int runs) {
  std::vector<double> ours, bare;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(start_once(desktop, script, {}, {}));
    bare.push_back(start_once(desktop, script, bare_args(answers), bare_window()));
  }
  std::printf("start: cold start to the second frame, alternated, %d runs each:\n", runs);
  print_start("program", ours);
  print_start("bare window", bare);
  double ratio = median(ours) / median(bare);
  std::printf("start: ratio program / bare window: %.2f\n", ratio);
  print_goal("cold start, program / bare (at most 1.1x)", ratio / START_GOAL, "");
}

struct Idle {
  double seconds = 0;
  long pss = 0;  // kB, at the end of the last round
  double cpu_seconds = 0;
  std::map<std::string, long> by_name;             // PSS kB
  std::map<std::string, double> cpu_by_name;       // CPU seconds
  std::size_t requests = 0;                        // to the mock client
  double percent() const { return seconds > 0 ? 100.0 * cpu_seconds / seconds : 0; }
  double percent_of(const std::string& name) const {
    auto it = cpu_by_name.find(name);
    return it == cpu_by_name.end() || seconds <= 0 ? 0 : 100.0 * it->second / seconds;
  }
  void add(const Idle& o) {
    seconds += o.seconds;
    cpu_seconds += o.cpu_seconds;
    for (const auto& [n, s] : o.cpu_by_name) cpu_by_name[n] += s;
    pss = o.pss;
    by_name = o.by_name;
    requests += o.requests;
  }
};

// One run of `seconds` once the page is up: shown (waits for its first paint) or hidden
// (waits for its script and the first requests to the mock client).
Idle idle_run(const Desktop& desktop, const std::function<std::size_t()>& requests, std::vector<std::string> args,
              const fs::path& exe, bool hidden, const fs::path& script, int seconds) {
  Program program(desktop, std::move(args), script, {}, exe);
  if (!program.wait_report(hidden ? "loaded" : "painted", 60s)) {
    std::fprintf(stderr, "idle: the page did not start\n%s\n", program.output().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(3s);
  std::map<pid_t, long long> before;
  for (const auto& p : process_tree(program.pid())) before[p.pid] = p.ticks;
  std::size_t requests_before = requests();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  if (hidden) {
    if (auto frames = program.wait_report("frames", 15s)) std::printf("hidden: the page in 10 s: %s\n", frames->c_str());
  }
  Idle idle;
  auto tree = process_tree(program.pid());
  idle.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  idle.requests = requests() - requests_before;
  const double per_tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& p : tree) {
    double cpu = static_cast<double>(p.ticks - (before.count(p.pid) ? before[p.pid] : 0)) * per_tick;
    idle.cpu_seconds += cpu;
    idle.cpu_by_name[p.name] += cpu;
    long kb = pss_kb(p.pid);
    idle.pss += kb;
    idle.by_name[p.name] += kb;
  }
  program.stop();
  std::this_thread::sleep_for(300ms);
  return idle;
}

Idle idle_run(const Desktop& desktop, zc::test::MockClient& mock, std::vector<std::string> args, const fs::path& exe,
              bool hidden, const fs::path& script, int seconds) {
  return idle_run(desktop, [&mock] { return mock.requests().size(); }, std::move(args), exe, hidden, script, seconds);
}

void print_idle(const char* what, const Idle& i) {
  std::printf("idle: %-12s CPU %5.2f%% of one core, %.1f client requests/s, PSS %6.1f MB (", what, i.percent(),
              i.requests / i.seconds, i.pss / 1024.0);
  const char* sep = "";
  for (const auto& [name, s] : i.cpu_by_name) {
    std::printf("%s%s %.2f%%", sep, name.c_str(), i.percent_of(name));
    if (auto kb = i.by_name.find(name); kb != i.by_name.end()) std::printf(" %.1f MB", kb->second / 1024.0);
    sep = ", ";
  }
  std::printf(")\n");
}

// The UI process's name as /proc shows it (the first 15 bytes of the program's file name).
std::string ui_name() { return zc::test::loopback_program().filename().string().substr(0, 15); }

void memory(const Desktop& desktop, zc::test::MockClient& mock, const fs::path& painted, const fs::path& answers,
            int rounds, int seconds) {
  Idle ours, bare;
  for (int r = 0; r < rounds; ++r) {
    ours.add(idle_run(desktop, mock, {}, {}, false, painted, seconds));
    bare.add(idle_run(desktop, mock, bare_args(answers), bare_window(), false, painted, seconds));
  }
  std::printf("idle: shown, alternated with the bare window, %d x %d s each:\n", rounds, seconds);
  print_idle("program", ours);
  print_idle("bare window", bare);
  std::printf("idle: PSS program / bare window: %.2f\n", static_cast<double>(ours.pss) / bare.pss);
  double ratio = ours.percent() / bare.percent();
  std::printf("idle: CPU program / bare window: %.2f\n", ratio);
  print_goal("shown and idle, CPU program / bare (at most 1.2x)", ratio / SHOWN_GOAL, "");
}

// Runs `zobrin-invoke --script SCRIPT` with its standard output in `out` and a data folder of
// its own under `home`; answers the CPU seconds it spent.
double run_invoke(const fs::path& script, const fs::path& out, const fs::path& home) {
  fs::path invoke = zc::test::binary_dir() / "zobrin-invoke";
  fs::create_directories(home);
  std::fflush(nullptr);  // the child would write this process's buffered output again
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* name : {"HOME", "APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::setenv(name, home.c_str(), 1);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(127);
    ::execl(invoke.c_str(), invoke.c_str(), "--script", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(use.ru_utime) + s(use.ru_stime);
}

// CPU seconds `zobrin-invoke` spends on a script of `calls` get_game_state at the page's pace.
double invoke_cpu(const fs::path& dir, int calls) {
  fs::path script = dir / ("invoke-" + std::to_string(calls) + ".txt");
  {
    std::ofstream out(script);
    for (int i = 0; i < calls; ++i) out << (i ? "sleep 200\n" : "") << "get_game_state {}\n";
  }
  return run_invoke(script, "/dev/null", dir / "invoke-home");
}

// The answers the program gives the page's reads here (the mock client in the lobby, an empty
// data folder), asked through zobrin-invoke and written in the bare window's form, a line
// "NAME<TAB>ok<TAB>JSON" or "NAME<TAB>err<TAB>TEXT" each. The bare window answers the page
// with them, so both pages are in the same state: connected, in the lobby, the wordmark
// pulsing.
fs::path bare_answers(const fs::path& dir) {
  const std::vector<std::string> reads = {"get_lcu_status", "get_game_state", "get_current_summoner", "get_session",
                                          "relay_status"};
  fs::path script = dir / "reads.txt", out = dir / "reads.out", answers = dir / "answers.txt";
  {
    std::ofstream s(script);
    for (const auto& name : reads) s << name << " {}\n";
  }
  run_invoke(script, out, dir / "invoke-home");
  std::map<std::string, std::string> lines;
  std::istringstream in(read_all(out));
  for (std::string line; std::getline(in, line);) {
    auto answer = zc::parse_json(line);
    if (!answer || !answer->contains("line")) continue;
    std::size_t index = answer->at("line").get<std::size_t>() - 1;
    if (index >= reads.size()) continue;
    if (answer->contains("ok")) lines[reads[index]] = "ok\t" + zc::write_compact(answer->at("ok"));
    else if (answer->contains("err")) lines[reads[index]] = "err\t" + answer->at("err").get<std::string>();
  }
  if (lines.size() != reads.size()) {
    std::fprintf(stderr, "zobrin-invoke answered %zu of the page's %zu reads:\n%s\n", lines.size(), reads.size(),
                 read_all(out).c_str());
    std::exit(1);
  }
  std::ofstream file(answers);
  for (const auto& [name, line] : lines) file << name << '\t' << line << '\n';
  return answers;
}

void hidden(const Desktop& desktop, zc::test::MockClient& mock, const fs::path& dir, const fs::path& loaded,
            const fs::path& answers, int rounds, int seconds) {
  Idle quiet, bare, empty;
  auto bare_hidden = bare_args(answers);
  bare_hidden.push_back("--hidden");
  const fs::path empty_page = dir / "empty.html";
  std::ofstream(empty_page) << "<!doctype html><title>empty</title>";
  double invoke_per_call = 0;
  const int calls = std::max(10, seconds * 5);
  for (int r = 0; r < rounds; ++r) {
    quiet.add(idle_run(desktop, mock, {"--quiet"}, {}, true, loaded, seconds));
    bare.add(idle_run(desktop, mock, bare_hidden, bare_window(), true, loaded, seconds));
    empty.add(idle_run(desktop, mock, {empty_page.string(), "--hidden"}, bare_window(), true, loaded, seconds));
    // The marginal cost of one call: the start-up and the end of the process cancel out.
    double many = invoke_cpu(dir, calls), one = invoke_cpu(dir, 1);
    invoke_per_call += (many - one) / (calls - 1) / rounds;
  }
  std::printf("hidden: started with --quiet, alternated with the bare window never shown (the same page and\n"
              "hidden: answers, and an empty page), %d x %d s each:\n", rounds, seconds);
  print_idle("program", quiet);
  // What WebKit alone costs for the same page and calls, and for no page at all: the floors
  // under the program's figure.
  print_idle("bare window", bare);
  print_idle("empty page", empty);
  print_goal("hidden in the tray, % of one core (at most 1 %)", quiet.percent() / HIDDEN_GOAL, "");
  double ui_per_request = quiet.cpu_by_name[ui_name()] / static_cast<double>(quiet.requests);
  std::printf("hidden: UI process %.3f ms of CPU per client request; zobrin-invoke %.3f ms per get_game_state\n",
              ui_per_request * 1e3, invoke_per_call * 1e3);
  double ratio = ui_per_request / invoke_per_call;
  std::printf("hidden: ratio UI process / zobrin-invoke: %.2f\n", ratio);
  print_goal("CPU per poll, UI process / zobrin-invoke (at most 2x)", ratio / PER_POLL_GOAL, "");
}

// The program hidden in the tray against the stand-in League client over HTTPS, found
// through the process table as the real one is, alternated with the same stand-in over
// plain http through ZOBRIN_MOCK_LCU, in the lobby and in champion select: CPU of the
// whole process tree, of the UI process alone, and of the UI process per client request.
// Goal: HTTPS at most 1.15x http. Run it in a network and pid namespace of its own
// (tests/support/isolated), so that port 2999 is free and discovery finds this stand-in.
void hidden_https(const Desktop& desktop, const fs::path& loaded, int rounds, int seconds) {
  for (const char* phase : {"Lobby", "ChampSelect"}) {
    Idle https, http;
    std::size_t resumed = 0, full = 0;
    for (int r = 0; r < rounds; ++r) {
      for (bool plain : {false, true}) {
        zc::test::StandInOptions o{phase};
        o.plain = plain;
        zc::test::LcuStandIn standin(o);
        zc::test::ScopedEnv mock("ZOBRIN_MOCK_LCU", plain ? std::optional<std::string>(standin.mock_value()) : std::nullopt);
        auto requests = [&standin] { return standin.events("client", "request").size(); };
        (plain ? http : https).add(idle_run(desktop, requests, {"--quiet"}, {}, true, loaded, seconds));
        for (const auto& e : standin.events("client", "handshake")) (e.rest == "resumed" ? resumed : full)++;
      }
    }
    std::printf("hidden-https: %s, started with --quiet, HTTPS stand-in alternated with http, %d x %d s each:\n",
                phase, rounds, seconds);
    print_idle("https", https);
    print_idle("http", http);
    const std::string ui = ui_name();
    const double ui_https = https.cpu_by_name[ui] / static_cast<double>(https.requests);
    const double ui_http = http.cpu_by_name[ui] / static_cast<double>(http.requests);
    std::printf("hidden-https: %s: client handshakes over HTTPS %zu full, %zu resumed\n", phase, full, resumed);
    std::printf("hidden-https: %s: UI process %.2f%% / %.2f%% of one core: %.2fx; per client request %.3f ms / %.3f ms: "
                "%.2fx\n", phase, https.percent_of(ui), http.percent_of(ui), https.percent_of(ui) / http.percent_of(ui),
                ui_https * 1e3, ui_http * 1e3, ui_https / ui_http);
    const double ratio = https.percent() / http.percent();
    std::printf("hidden-https: %s: whole tree %.2f%% / %.2f%%: %.2fx\n", phase, https.percent(), http.percent(), ratio);
    std::string what = std::string("hidden, ") + phase + ", HTTPS / http (at most 1.15x)";
    print_goal(what.c_str(), ratio / HIDDEN_HTTPS_GOAL, "");
  }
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
  int runs = 7, rounds = 3, idle = 30, calls = 10000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--idle" && i + 1 < argc) idle = std::atoi(argv[++i]);
    else if (a == "--calls" && i + 1 < argc) calls = std::atoi(argv[++i]);
    else what.insert(a);
  }
  if (what.empty()) what = {"start", "memory", "hidden", "bridge"};
  Desktop desktop;
  if (!desktop.ready()) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  zc::test::TempDir dir;
  fs::create_directories(dir.path() / "painted");
  fs::create_directories(dir.path() / "loaded");
  fs::path painted = zc::test::page_script(dir.path() / "painted", PAINTED);
  fs::path loaded = zc::test::page_script(dir.path() / "loaded", LOADED);
  zc::test::MockClient mock;  // ZOBRIN_MOCK_LCU for the programs started below
  mock.phase("Lobby");
  const fs::path answers = bare_answers(dir.path());
  if (what.count("start")) cold_start(desktop, painted, answers, runs);
  if (what.count("memory")) memory(desktop, mock, painted, answers, rounds, idle);
  if (what.count("hidden")) hidden(desktop, mock, dir.path(), loaded, answers, rounds, idle);
  if (what.count("hidden-https")) hidden_https(desktop, loaded, rounds, idle);
  if (what.count("bridge")) bridge(desktop, dir.path(), calls);
  return 0;
}
