/*
 * Checks an update manifest, downloads the package, verifies its minisign signature, writes it
 * over the program file and restarts into it. check_for_update fetches the manifest over https and
 * answers an Update only when the manifest's semantic version is above the current one.
 * download_verify_install runs download_package, verify_minisign and replace_program_file in that
 * order, so nothing is written unless the signature verifies. download_package shares one Download
 * with the transport's head and chunk callbacks; a callback records its reason in it and returns
 * false to stop the transfer.
 */
#include "update/updater.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "net/http.h"
#include "update/install.h"
#include "update/minisign.h"

namespace zc::update {

UpdaterSettings builtin_updater_settings() {
  UpdaterSettings s;
  s.manifest_url = "https://" + std::string(config::API_HOST) + "/update.json";
  s.public_key = std::string(config::UPDATER_PUBKEY);
  s.current_version = std::string(config::VERSION);
  return s;
}

Json update_json(const Update& u) {
  const Manifest& m = u.manifest;
  return Json{{"version", m.version},
              {"currentVersion", u.current_version},
              {"date", m.pub_date ? Json(*m.pub_date) : Json(nullptr)},
              {"body", m.notes ? Json(*m.notes) : Json(nullptr)}};
}

Status require_https(std::string_view url, std::string_view what) {
  constexpr std::string_view https = "https://";
  bool is_https = url.size() >= https.size() &&
                  std::equal(https.begin(), https.end(), url.begin(), [](char a, char b) {
                    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
                    return a == std::tolower(static_cast<unsigned char>(b));
                  });
  if (is_https) return ok_status();
  return Error{std::string(what) + " refused: " + std::string(url) + " is not an https address"};
}

namespace {

// Every request of the updater: https only, redirects to https followed.
net::HttpRequest update_request(std::string url) {
  net::HttpRequest req;
  req.url = std::move(url);
  req.protocols = "https";
  req.max_redirects = MAX_REDIRECTS;
  return req;
}

}  // namespace

rt::Task<Result<std::optional<Update>>> check_for_update(UpdaterSettings settings) {
  // An empty key stops the check before any request is made.
  if (settings.public_key.empty()) co_return Error{std::string(NOT_CONFIGURED_TEXT)};
  auto current = parse_semver(settings.current_version);
  if (!current) co_return Error{"the program's version \"" + settings.current_version + "\" is not a semantic version"};
  if (auto https = require_https(settings.manifest_url, "update check"); !https) co_return std::move(https).take_error();
  auto client = net::HttpClient::make(net::service_http_client());
  if (!client) co_return Error{"update check failed: " + client.error()};
  net::HttpRequest req = update_request(settings.manifest_url);
  req.timeout = settings.limits.check;
  auto res = co_await client->send(std::move(req));
  if (!res) co_return Error{"update check failed: " + res.error()};
  // 204 is the manifest's way of saying there is no update, not an error.
  if (res->status == 204) co_return std::optional<Update>{};
  if (res->status != 200) co_return Error{"update check failed: HTTP " + std::to_string(res->status)};
  auto manifest = read_manifest(res->body, settings.platform);
  if (!manifest) co_return std::move(manifest).take_error();
  // An equal or older version answers none: with current 1.2.3, a manifest at 1.2.3 or 1.2.3-rc.1
  // is not above it.
  if (!(*current < manifest->semver)) co_return std::optional<Update>{};
  co_return std::optional<Update>{Update{settings.current_version, std::move(*manifest)}};
}

namespace {

// What the transfer thread fills while the package arrives.
struct Download {
  DownloadEvents events;
  std::string bytes;
  std::uint64_t max_bytes = MAX_PACKAGE_BYTES;  // the package limit
  std::optional<std::uint64_t> announced;       // the answer's Content-Length
  std::optional<std::string> error;             // why the download was stopped
};

// Only a header made wholly of decimal digits counts: "12abc", an empty value or one too large for
// 64 bits gives none, and the limit then falls back to max_bytes.
std::optional<std::uint64_t> content_length(const net::HttpResponse& head) {
  auto v = head.header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc{} || end != v->data() + v->size()) return std::nullopt;
  return n;
}

bool on_head(Download& d, const net::HttpResponse& head) {
  if (head.status != 200) {
    d.error = "update download failed: HTTP " + std::to_string(head.status);
    return false;
  }
  auto length = content_length(head);
  // An announced size over the limit is refused from the head alone, before any body arrives.
  if (length && *length > d.max_bytes) {
    d.error = "the update package is too large (" + std::to_string(*length) + " bytes)";
    return false;
  }
  if (length) {
    d.announced = length;
    d.bytes.reserve(static_cast<std::size_t>(*length));
  }
  if (d.events)
    d.events(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  return true;
}

bool on_chunk(Download& d, std::string_view chunk) {
  // The bound is the announced size when there is one, else max_bytes: with 1000 announced and 900
  // held, a 200-byte chunk makes 1100 and stops the transfer.
  if (d.bytes.size() + chunk.size() > d.announced.value_or(d.max_bytes)) {
    d.error = d.announced ? std::string("the update package is larger than announced")
                          : "the update package is too large (more than " + std::to_string(d.max_bytes) + " bytes)";
    return false;
  }
  // Without an announced size the buffer grows by at most 1 MiB beyond what it holds.
  if (d.bytes.capacity() < d.bytes.size() + chunk.size()) d.bytes.reserve(d.bytes.size() + chunk.size() + (1u << 20));
  d.bytes.append(chunk);
  if (d.events) d.events(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  return true;
}

}  // namespace

rt::Task<Result<std::string>> download_package(std::string url, DownloadEvents events, UpdateLimits limits) {
  if (auto https = require_https(url, "update download"); !https) co_return std::move(https).take_error();
  auto client = net::HttpClient::make(net::service_http_client());
  if (!client) co_return Error{"update download failed: " + client.error()};
  // Shared so that the callbacks, which run on the transfer thread, keep the Download alive for as
  // long as they hold it.
  auto d = std::make_shared<Download>();
  d->events = std::move(events);
  d->max_bytes = limits.max_package_bytes;
  net::HttpRequest req = update_request(std::move(url));
  req.connect_timeout = limits.connect;
  req.low_speed = net::LowSpeed{limits.slow_bytes_per_second, limits.slow_period};
  req.sink = std::make_shared<net::BodySink>();
  req.sink->on_head = [d](const net::HttpResponse& head) { return on_head(*d, head); };
  req.sink->on_chunk = [d](std::string_view chunk) { return on_chunk(*d, chunk); };
  auto res = co_await client->send(std::move(req));
  // A callback's own reason is checked before the transport result, so a refused size or status is
  // reported as such rather than as whatever error the stopped transfer yields.
  if (d->error) co_return Error{*d->error};
  if (!res) co_return Error{"update download failed: " + res.error()};
  if (res->status != 200) co_return Error{"update download failed: HTTP " + std::to_string(res->status)};
  // Finished is sent only after the whole body arrived with status 200.
  if (d->events) d->events(Json{{"event", "Finished"}});
  co_return std::move(d->bytes);
}

Result<ProgramTarget> running_program_target() {
  auto program = running_program();
  if (!program) return std::move(program).take_error();
  auto args = own_arguments();
  if (!args) return std::move(args).take_error();
  return ProgramTarget{std::move(*program), std::move(*args)};
}

rt::Task<Result<ProgramTarget>> download_verify_install(UpdaterSettings settings, Update update, DownloadEvents events,
                                                        std::optional<ProgramTarget> target) {
  if (settings.public_key.empty()) co_return Error{std::string(NOT_CONFIGURED_TEXT)};
  // The target is resolved before downloading, so a program that cannot be located fails before
  // any bytes are fetched.
  if (!target) {
    auto running = running_program_target();
    if (!running) co_return std::move(running).take_error();
    target = std::move(*running);
  }
  auto package = co_await download_package(update.manifest.url, std::move(events), settings.limits);
  if (!package) co_return std::move(package).take_error();
  // Verification precedes installation: a package whose signature fails never reaches
  // replace_program_file.
  if (auto verified = verify_minisign(*package, update.manifest.signature, settings.public_key); !verified)
    co_return std::move(verified).take_error();
  if (auto installed = replace_program_file(target->file, *package); !installed)
    co_return std::move(installed).take_error();
  co_return std::move(*target);
}

Error restart_into(const ProgramTarget& target) { return restart_as(target.file, target.args); }

std::vector<std::string> restart_arguments(std::vector<std::string> args, bool window_shown) {
  // A hidden window leaves the arguments as they are; empty arguments are returned untouched
  // because args.begin() + 1 needs args[0].
  if (!window_shown || args.empty()) return args;
  // args[0] is the program's name, whatever it reads.
  args.erase(std::remove(args.begin() + 1, args.end(), "--quiet"), args.end());
  return args;
}

rt::Task<Status> download_and_install(UpdaterSettings settings, Update update, DownloadEvents events,
                                      std::optional<ProgramTarget> target) {
  auto installed = co_await download_verify_install(std::move(settings), std::move(update), std::move(events),
                                                    std::move(target));
  if (!installed) co_return std::move(installed).take_error();
  // restart_into answers only when executing fails, so this co_return is reached only with that
  // error.
  co_return restart_into(*installed);
}

}  // namespace zc::update
