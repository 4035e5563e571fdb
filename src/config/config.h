#pragma once
// Built-in settings, compiled in from the build's cache variables (see cmake/settings.cmake).
#include <cstdint>
#include <string_view>

namespace zc::config {

extern const std::string_view API_HOST;       // host[:port] of the web service API
extern const std::string_view ACCOUNT_HOST;   // host[:port] of the account web site
extern const std::string_view LIVE_HOST;      // host[:port] of the live-view site
extern const std::string_view WEB_HOST;       // host[:port] of the main web host
extern const std::uint16_t RELAY_PORT;        // the relay's port on the main web host
extern const std::string_view RELAY_HOST;     // the main web host without any ":port"
extern const std::string_view UPDATER_PUBKEY; // minisign public key, Base64 of the key file
extern const std::string_view VERSION;        // the program's version, "0.2.53"

// "https://" API_HOST "/index.php": every web call but device registration.
extern const std::string_view SERVICE_API_URL;
// "https://" API_HOST "/auth": device registration posts to it with "/device.php" appended.
extern const std::string_view SERVICE_AUTH_BASE;
// "https://" ACCOUNT_HOST: the browser sign-in page lives here.
extern const std::string_view ACCOUNT_URL;

}  // namespace zc::config
