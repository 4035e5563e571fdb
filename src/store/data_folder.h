#pragma once
// The per-user data folder "zobrin-connector" and the paths of the program's three files.
// The folder is worked out from the environment again on every call, and created (with
// its parents) on every call; a failure to create it is ignored.
#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/result.h"

namespace zc::store {

// Base: $APPDATA when set and valid UTF-8 (an empty value is used as it is); otherwise
// the user's configuration folder (below); "." only when there is none.
std::filesystem::path data_folder();

// The user's configuration folder by the XDG base-directory rules: $XDG_CONFIG_HOME when it
// is an absolute path, else $HOME/.config when HOME is set and not empty. A value that is
// not valid UTF-8 counts as unset. None when neither variable gives a folder.
std::optional<std::filesystem::path> user_config_folder();

std::filesystem::path session_json_path();
std::filesystem::path device_json_path();
std::filesystem::path connector_log_path();

// Replaces `path` with `bytes` atomically: a temporary file in the same folder, created
// with `mode`, written whole, flushed to disk and renamed over the old one, and the rename
// flushed with the folder. A reader sees the old file or the new one, never a partial one;
// a failed write leaves the old file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Reads a whole file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zc::store
