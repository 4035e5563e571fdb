#pragma once
// The updater: the check against the update manifest, the package's download with its
// progress events, the signature check and the installation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "update/manifest.h"

namespace zc::update {

// What a build's updater is given: the built-in settings, or a test's own.
struct UpdaterSettings {
  std::string manifest_url;     // "https://" API host "/update.json"
  std::string public_key;       // Base64 of a minisign public-key file; empty: no updates
  std::string current_version;  // the program's version
  std::string platform = std::string(PLATFORM_KEY);
};

// The built-in settings of this build.
UpdaterSettings builtin_updater_settings();

inline constexpr std::string_view NOT_CONFIGURED_TEXT = "updates are not configured in this build";
// The largest package the updater accepts.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull << 20;

struct Update {
  std::string current_version;
  Manifest manifest;
};

// The page's form: {"body", "currentVersion", "date", "version"}.
Json update_json(const Update& u);

// Fetches the manifest (web-service client: certificate and host name verified) and
// answers the update when its version is above the current one; none for an older or
// equal version, or an answer of 204. Fails with a text for a build without a key, a
// transport failure, an HTTP status other than 200 and 204 (the text holds it), and a
// manifest that cannot be read.
rt::Task<Result<std::optional<Update>>> check_for_update(UpdaterSettings settings);

// The download's events, the page's wrapper passes them on as they are:
//   {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress",
//   "data":{"chunkLength":N}} per received piece, {"event":"Finished"}.
// Called on the transfer thread.
using DownloadEvents = std::function<void(const Json& event)>;

// Downloads the package of `url` into memory, never holding more than its announced size
// (or MAX_PACKAGE_BYTES plus one piece without an announced size). Fails with a text for
// a transport failure, a truncated body, an HTTP status other than 200 (the text holds
// it) and a package that is too large.
rt::Task<Result<std::string>> download_package(std::string url, DownloadEvents events);

// The program file an update replaces and the arguments it is restarted with.
struct ProgramTarget {
  std::filesystem::path file;
  std::vector<std::string> args;  // args[0] is the program's name
};
// The running program (/proc/self/exe) with its own arguments.
Result<ProgramTarget> running_program_target();

// Downloads, verifies the package against the settings' key and installs it in place of
// the target (the running program when none is given); answers the target to restart.
// Nothing is installed unless the signature verifies, and a failed installation leaves
// the old file as it was.
rt::Task<Result<ProgramTarget>> download_verify_install(UpdaterSettings settings, Update update, DownloadEvents events,
                                                        std::optional<ProgramTarget> target = std::nullopt);

// download_verify_install, then the installed program restarts with the same arguments.
// Answers only when it fails.
rt::Task<Status> download_and_install(UpdaterSettings settings, Update update, DownloadEvents events,
                                      std::optional<ProgramTarget> target = std::nullopt);

// Executes the installed program in place of this process. Answers only when that fails.
Error restart_into(const ProgramTarget& target);

}  // namespace zc::update
