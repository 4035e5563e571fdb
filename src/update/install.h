#pragma once
// Putting a new program file in place of the running one, and starting it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace zc::update {

// The running program's file (resolved from /proc/self/exe).
Result<std::filesystem::path> running_program();

// Replaces `target` with `bytes` atomically: a temporary file beside it, mode 0755,
// flushed to disk, renamed over it. On failure the old file is untouched and no temporary
// file is left behind.
Status replace_program_file(const std::filesystem::path& target, std::string_view bytes);

// The running program's arguments, its own name first (from /proc/self/cmdline).
Result<std::vector<std::string>> own_arguments();

// Executes `program` in place of this process with `args` (args[0] is its name); files
// this process has open do not pass to it. Answers only when that fails.
Error restart_as(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zc::update
