#pragma once
// What the program does before anything else, in `main`, and how it ends (and the tools that
// run the commands as the program does).

namespace zc {

// Makes the process safe to run whatever state its launcher left it in, then tidies the
// data folder:
// - standard descriptors 0-2 that are closed (some launchers close them) are opened on
//   /dev/null, so that no socket or file opened later takes one of their numbers and gets
//   what the program or a library writes to standard output or error;
// - SIGPIPE is ignored: a write to a socket whose peer is gone reports EPIPE as its error
//   instead of ending the program (children get the default back where they are started);
// - temporary copies of the data files that interrupted saves left are removed.
// Call it first, before anything opens a descriptor.
void start_process();

// Ends the process with `code` once its work is done. The command pool and the HTTP reactor
// may still be serving the last requests; returning from main would run the libraries' exit
// cleanups (OpenSSL frees its locks, statics are destroyed) under those threads, which then
// crash the exit. Everything worth keeping is on disk already (data files are replaced whole,
// log lines are single writes), so it flushes the standard streams and ends without them.
[[noreturn]] void end_process(int code);

// The first two steps alone.
void guard_standard_descriptors();
void ignore_sigpipe();

}  // namespace zc
