#pragma once
// The configuration compiled into the program: identity, the window "main", the page's
// grants, the updater's settings and the icon. Built once at start-up, never changed.
#include <span>
#include <string>
#include <string_view>

namespace zc::shell {

struct Identity {
  std::string product_name;         // the window's title and the application's name
  std::string version;              // "0.2.53"
  std::string identifier;           // reverse-domain: names the per-user resources
  std::string package_name;
  std::string package_description;
};

struct WindowSettings {
  std::string label;                // "main"
  std::string address;              // the page, relative to the private origin
  std::string title;
  int width = 0, height = 0;        // inner size at creation, logical pixels
  bool centred = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = false;
  bool visible = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool scripts = true;
  bool zoom_hotkeys = false;
  bool developer_tools = false;
};

struct UpdaterSettings {
  std::string manifest_url;         // "https://" API host "/update.json"
  std::string public_key;           // minisign public key, Base64 of the key file
};

struct BuiltInConfig {
  Identity identity;
  WindowSettings window;
  std::span<const std::string_view> grants;  // "plugin:GROUP|OP"
  UpdaterSettings updater;
  std::span<const unsigned char> icon_rgba;  // 16x16 RGBA, 1024 bytes; empty: none
  int icon_size = 16;
};

// The scheme and host of the page's private origin: "app://localhost/".
inline constexpr std::string_view ASSET_SCHEME = "app";
inline constexpr std::string_view LOCAL_ORIGIN = "app://localhost";

BuiltInConfig built_in_config();

// The page's address: LOCAL_ORIGIN "/" + the window's address.
std::string page_url(const WindowSettings& window);

}  // namespace zc::shell
