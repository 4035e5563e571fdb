#pragma once
// One replay file's upload to the service: read once whole, sent in 4 MiB parts that are
// slices of that one buffer, the last part carrying the SHA-256 of the whole file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http.h"
#include "runtime/runtime.h"

namespace zc::sync {

inline constexpr std::size_t REPLAY_PART_SIZE = 4194304;

// 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The number of parts of a file of `size` bytes (at least 1 for size ≥ 1).
std::size_t part_count(std::size_t size);

// "AB1_987" → "AB1-987.rofl".
std::string rofl_file_name(const std::string& match_key);

// Uploads the replay at `path` for `match_key` on the run's service `client` with the
// run's `token`; logs every outcome and answers whether every part was accepted.
rt::Task<bool> upload_replay(const net::HttpClient& client, const std::string& token,
                             const std::string& match_key, const std::filesystem::path& path);

}  // namespace zc::sync
