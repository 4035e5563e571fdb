#pragma once
// The updater: the check against the update manifest, the package's download with its
// progress events, the signature check and the installation.
#include <chrono>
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

// The largest package the updater accepts.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull << 20;

// How long the updater waits: a check, connecting included, ends after `check`; a download
// may take as long as it needs but fails once it moves fewer than `slow_bytes_per_second`
// on average for `slow_period` (a stalled body, or a server that says nothing after the
// handshake), and its connection must be made within `connect`. Tests shorten them.
struct UpdateLimits {
  std::chrono::milliseconds check{30000};
  std::chrono::milliseconds connect{30000};
  long slow_bytes_per_second = 1024;
  std::chrono::seconds slow_period{30};
  std::uint64_t max_package_bytes = MAX_PACKAGE_BYTES;
};

// Redirects the manifest and the package may take, each to an https address.
inline constexpr long MAX_REDIRECTS = 5;

// What a build's updater is given: the built-in settings, or a test's own.
struct UpdaterSettings {
  std::string manifest_url;     // "https://" API host "/update.json"
  std::string public_key;       // Base64 of a minisign public-key file; empty: no updates
  std::string current_version;  // the program's version
  std::string platform = std::string(PLATFORM_KEY);
  UpdateLimits limits;
};

// The built-in settings of this build.
UpdaterSettings builtin_updater_settings();

inline constexpr std::string_view NOT_CONFIGURED_TEXT = "updates are not configured in this build";

struct Update {
  std::string current_version;
  Manifest manifest;
};

// The page's form: {"body", "currentVersion", "date", "version"}.
Json update_json(const Update& u);

// Fetches the manifest (web-service client: certificate and host name verified; up to
// MAX_REDIRECTS redirects, https only) and answers the update when its version is above
// the current one; none for an older or equal version, or an answer of 204. Fails with a
// text for a build without a key, a manifest address that is not https (nothing is sent),
// a transport failure or the check's time limit, an HTTP status other than 200 and 204
// (the text holds it), and a manifest that cannot be read.
rt::Task<Result<std::optional<Update>>> check_for_update(UpdaterSettings settings);

// The download's events, the page's wrapper passes them on as they are:
//   {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress",
//   "data":{"chunkLength":N}} per received piece, {"event":"Finished"}.
// Called on the transfer thread.
using DownloadEvents = std::function<void(const Json& event)>;

// Downloads the package of `url` into memory (up to MAX_REDIRECTS redirects, https only),
// never holding more than its announced size (or the package limit without an announced
// size). Fails with a text for an address that is not https (nothing is sent), a
// transport failure, a refused redirect, a download slower than the limits allow, a
// truncated body, an HTTP status other than 200 (the text holds it) and a package that is
// too large.
rt::Task<Result<std::string>> download_package(std::string url, DownloadEvents events, UpdateLimits limits = {});

// Refuses an update address that is not https, before anything is sent: the text names
// `what` ("update check", "update download") and the address's scheme.
Status require_https(std::string_view url, std::string_view what);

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

// The arguments a restart passes on: all of them, except that a program whose window is
// shown at the moment of the restart comes back shown, without "--quiet".
std::vector<std::string> restart_arguments(std::vector<std::string> args, bool window_shown);

}  // namespace zc::update
