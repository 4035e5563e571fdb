/*
 * Builds the configuration compiled into the program in one pass, from the config constants, the
 * grant table and the default window icon; page_url joins the private origin and the window's
 * relative address with one slash.
 */
#include "shell/built_in_config.h"

#include "config/config.h"
#include "shell/grants.h"
#include "shell/icon.h"

namespace zc::shell {

BuiltInConfig built_in_config() {
  BuiltInConfig c;
  c.identity = {
      .product_name = "Zobrin Connector",
      .version = std::string(config::VERSION),
      .identifier = "app.zobrin.Connector",
      .package_name = "zobrin-connector",
      .package_description = "Zobrin desktop connector \u2014 streams champ select to your team",
  };
  c.window = {
      .label = "main",
      .address = "index.html",
      .title = "Zobrin Connector",
      .width = 300,
      .height = 300,
  };
  c.grants = main_window_grants();
  c.updater = {
      .manifest_url = "https://" + std::string(config::API_HOST) + "/update.json",
      .public_key = std::string(config::UPDATER_PUBKEY),
  };
  // The icon is square, so its width serves as its size; set_icon skips the icon unless the byte
  // count equals size * size * 4, for 16 that is 1024.
  c.icon_rgba = default_window_icon().rgba;
  c.icon_size = default_window_icon().width;
  return c;
}

std::string page_url(const WindowSettings& window) { return std::string(LOCAL_ORIGIN) + "/" + window.address; }

}  // namespace zc::shell
