/*
 * Keeps a fixed allow list of platform operation names and checks each caller against it. An
 * operation runs only for the top-frame local page of the window labelled "main", and only when
 * its full name is in the list. The same table is handed out as a span for the built-in
 * configuration. is_platform_operation tells such names apart by their "plugin:" prefix, so the
 * bridge can send every other name to the dispatcher instead.
 */
#include "shell/grants.h"

#include <algorithm>
#include <array>

namespace zc::shell {
namespace {

using namespace std::string_view_literals;

// Every operation outside this table is refused; nothing is denied on its own.
constexpr std::array GRANTS = {
    // window: change (15)
    "plugin:window|show"sv, "plugin:window|hide"sv, "plugin:window|close"sv, "plugin:window|minimize"sv,
    "plugin:window|unminimize"sv, "plugin:window|maximize"sv, "plugin:window|unmaximize"sv,
    "plugin:window|toggle_maximize"sv, "plugin:window|internal_toggle_maximize"sv, "plugin:window|set_focus"sv,
    "plugin:window|request_user_attention"sv, "plugin:window|set_position"sv, "plugin:window|set_size"sv,
    "plugin:window|set_always_on_top"sv, "plugin:window|set_skip_taskbar"sv,
    // window: read (27)
    "plugin:window|title"sv, "plugin:window|theme"sv, "plugin:window|scale_factor"sv,
    "plugin:window|inner_position"sv, "plugin:window|outer_position"sv, "plugin:window|inner_size"sv,
    "plugin:window|outer_size"sv, "plugin:window|is_visible"sv, "plugin:window|is_minimized"sv,
    "plugin:window|is_maximized"sv, "plugin:window|is_fullscreen"sv, "plugin:window|is_focused"sv,
    "plugin:window|is_decorated"sv, "plugin:window|is_resizable"sv, "plugin:window|is_maximizable"sv,
    "plugin:window|is_minimizable"sv, "plugin:window|is_closable"sv, "plugin:window|is_enabled"sv,
    "plugin:window|is_always_on_top"sv, "plugin:window|current_monitor"sv, "plugin:window|primary_monitor"sv,
    "plugin:window|available_monitors"sv, "plugin:window|monitor_from_point"sv,
    "plugin:window|cursor_position"sv, "plugin:window|get_all_windows"sv, "plugin:window|activity_name"sv,
    "plugin:window|scene_identifier"sv,
    // web view (4)
    "plugin:webview|get_all_webviews"sv, "plugin:webview|webview_position"sv, "plugin:webview|webview_size"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    // application (8)
    "plugin:app|version"sv, "plugin:app|name"sv, "plugin:app|identifier"sv, "plugin:app|shell_version"sv,
    "plugin:app|bundle_type"sv, "plugin:app|register_listener"sv, "plugin:app|remove_listener"sv,
    "plugin:app|supports_multiple_windows"sv,
    // events (4)
    "plugin:event|emit"sv, "plugin:event|emit_to"sv, "plugin:event|listen"sv, "plugin:event|unlisten"sv,
    // updater (4)
    "plugin:updater|check"sv, "plugin:updater|download"sv, "plugin:updater|install"sv,
    "plugin:updater|download_and_install"sv,
    // start-up entry (3)
    "plugin:autostart|enable"sv, "plugin:autostart|disable"sv, "plugin:autostart|is_enabled"sv,
    // global shortcut (4); registering several at once is not granted
    "plugin:global-shortcut|register"sv, "plugin:global-shortcut|unregister"sv,
    "plugin:global-shortcut|unregister_all"sv, "plugin:global-shortcut|is_registered"sv,
    // menu (22)
    "plugin:menu|new"sv, "plugin:menu|create_default"sv, "plugin:menu|get"sv, "plugin:menu|items"sv,
    "plugin:menu|text"sv, "plugin:menu|set_text"sv, "plugin:menu|is_enabled"sv, "plugin:menu|set_enabled"sv,
    "plugin:menu|is_checked"sv, "plugin:menu|set_checked"sv, "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_icon"sv, "plugin:menu|append"sv, "plugin:menu|prepend"sv, "plugin:menu|insert"sv,
    "plugin:menu|remove"sv, "plugin:menu|remove_at"sv, "plugin:menu|popup"sv, "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_window_menu"sv, "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    // tray (12)
    "plugin:tray|new"sv, "plugin:tray|get_by_id"sv, "plugin:tray|remove_by_id"sv, "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv, "plugin:tray|set_icon_with_as_template"sv, "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv, "plugin:tray|set_temp_dir_path"sv, "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv, "plugin:tray|set_visible"sv,
    // image (5)
    "plugin:image|new"sv, "plugin:image|from_bytes"sv, "plugin:image|from_path"sv, "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    // path (8)
    "plugin:path|resolve_directory"sv, "plugin:path|resolve"sv, "plugin:path|normalize"sv, "plugin:path|join"sv,
    "plugin:path|dirname"sv, "plugin:path|extname"sv, "plugin:path|basename"sv, "plugin:path|is_absolute"sv,
    // resources (1)
    "plugin:resources|close"sv,
};
// The group counts in the comments above add up to this total (15+27+4+8+4+4+3+4+22+12+5+8+1 =
// 117). Adding or removing a name without changing it fails the build.
static_assert(GRANTS.size() == 117);

// Compared with Caller.window_label; no other window label passes.
constexpr std::string_view MAIN_WINDOW = "main";

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const std::string_view> main_window_grants() { return GRANTS; }

bool is_granted(std::string_view name, const Caller& caller) {
  // The caller is checked before the table is searched. "plugin:window|show" from window "main"
  // with local_page false is refused, even though the name is listed.
  if (caller.window_label != MAIN_WINDOW || !caller.local_page) return false;
  // A linear search over 117 entries on each call.
  return std::find(GRANTS.begin(), GRANTS.end(), name) != GRANTS.end();
}

// Only the prefix is checked: "plugin:" alone or "plugin:x" counts. Such a name then fails
// is_granted unless it is listed exactly.
bool is_platform_operation(std::string_view name) { return name.starts_with("plugin:"); }

// The text starts with the operation's name, for example "plugin:menu|new not allowed: ...".
std::string refusal_text(std::string_view name) {
  return std::string(name) + " not allowed: the operation is not granted to this window and page";
}

}  // namespace zc::shell
