// zobrin-invoke NAME [JSON-ARGS]
// zobrin-invoke --script FILE
//
// Runs commands through the dispatcher exactly as the shell would and prints one compact
// JSON line per call: {"ok":VALUE} or {"err":"TEXT"}; {"unhandled":true} for a name that
// no command has. With --script, every line "NAME JSON" of FILE is one call; all calls are
// started before any answer is awaited, and answers are printed in completion order with
// their line number as "line". A line "sleep MS" waits MS milliseconds before the calls
// after it are started (the calls before it keep running). Exit code 0 unless the usage is
// wrong; it ends as the program does, without the exit cleanups.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "json/json.h"
#include "main/dispatch.h"
#include "main/process_start.h"

namespace {

struct Printer {
  std::mutex m;
  std::condition_variable cv;
  int pending = 0;

  void print(zc::Json line) {
    std::string text = zc::write_compact(line);
    std::lock_guard lock(m);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    --pending;
    cv.notify_all();
  }
};

zc::Json answer_line(const zc::Answer& a) {
  zc::Json line = zc::Json::object();
  if (a.ok) line["ok"] = zc::Json::parse(a.text);
  else line["err"] = a.text;
  return line;
}

// Starts one call; `line_no` 0 means no "line" member.
void start(Printer& out, const std::string& name, const std::string& args_text, int line_no) {
  zc::Call call;
  call.name = name;
  auto args = zc::parse_json(args_text.empty() ? "{}" : args_text);
  if (!args) {
    // Arguments that are not JSON (a syntax error, a number past the double range, too
    // deep a nesting): the reader's error is the answer.
    zc::Json line = {{"err", args.error()}};
    if (line_no) line["line"] = line_no;
    std::lock_guard lock(out.m);
    std::string text = zc::write_compact(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  call.args = std::move(args.value());
  static zc::CloseHides close_hides;
  call.close_hides = &close_hides;
  {
    std::lock_guard lock(out.m);
    ++out.pending;
  }
  call.reply = [&out, line_no](zc::Answer a) {
    auto line = answer_line(a);
    if (line_no) line["line"] = line_no;
    out.print(std::move(line));
  };
  if (!zc::invoke_handler(std::move(call))) {
    zc::Json line = {{"unhandled", true}};
    if (line_no) line["line"] = line_no;
    out.print(std::move(line));
  }
}

}  // namespace

int main(int argc, char** argv) {
  zc::start_process();  // as the program starts
  if (argc < 2) {
    std::fprintf(stderr, "usage: zobrin-invoke NAME [JSON-ARGS] | --script FILE\n");
    return 2;
  }
  Printer out;
  std::string first = argv[1];
  if (first == "--script") {
    if (argc < 3) {
      std::fprintf(stderr, "usage: zobrin-invoke --script FILE\n");
      return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
      std::fprintf(stderr, "zobrin-invoke: cannot read %s\n", argv[2]);
      return 2;
    }
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
      ++no;
      if (line.empty() || line[0] == '#') continue;
      auto space = line.find(' ');
      if (line.substr(0, space) == "sleep" && space != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(line.substr(space + 1))));
        continue;
      }
      start(out, line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1), no);
    }
  } else {
    start(out, first, argc > 2 ? argv[2] : "", 0);
  }
  std::unique_lock lock(out.m);
  out.cv.wait(lock, [&] { return out.pending == 0; });
  // As the program ends: the run time's threads may still be at work (a relay reconnecting).
  zc::end_process(0);
}
