#pragma once
// The per-user data folder "zobrin-connector" and the paths of the program's three files.
// The folder is worked out from the environment again on every call, and created (with
// its parents) on every call; a failure to create it is ignored.
#include <cstddef>
#include <chrono>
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

// Replaces `path` with `bytes` atomically: a temporary file in the same folder (`path`,
// ".tmp-" and decimal digits), created with `mode`, written whole, flushed to disk and renamed over the old one, and the rename
// flushed with the folder. A reader sees the old file or the new one, never a partial one;
// a failed write leaves the old file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes what interrupted saves of "session.json" and "device.json" left in the data
// folder: the temporary files of write_file_atomic ("session.json.tmp-" and digits), which
// may hold a token. Only regular files of exactly those names go; a link of such a name is
// left alone and never followed. Every failure is ignored. Only files last written at least
// `min_age` ago go: at start-up a second launch runs this before it hands over to the running
// instance, whose save of a moment ago must not lose its file before the rename.
void remove_stale_temporaries(std::chrono::seconds min_age = std::chrono::seconds{0});

// The largest data file ("session.json", "device.json") that is read: real ones are a few
// hundred bytes.
inline constexpr std::size_t DATA_FILE_MAX_BYTES = 1048576;

// Reads a whole regular file of at most `max_bytes`. Anything else (a FIFO, a device, a
// folder, also behind a link) is refused without waiting: it is opened without blocking and
// checked before the first read. The error is the system's text, or NOT_REGULAR_TEXT or
// TOO_LARGE_TEXT.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = DATA_FILE_MAX_BYTES);
inline constexpr const char* NOT_REGULAR_TEXT = "Not a regular file";
inline constexpr const char* TOO_LARGE_TEXT = "File too large";

// Opens `path` for reading as read_file does: a regular file of at most `max_bytes`. The
// answer is the open descriptor (the caller closes it) with the file's size.
struct OpenFile {
  int fd = -1;
  std::size_t size = 0;
};
Result<OpenFile> open_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether `text` is valid UTF-8 (text/utf8.h).
bool is_valid_utf8(std::string_view text);

}  // namespace zc::store
