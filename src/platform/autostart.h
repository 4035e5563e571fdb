#pragma once
// The per-user start-up entry: an XDG autostart file,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (~/.config when XDG_CONFIG_HOME is unset,
// empty or not absolute), which the desktop reads at log-in to start the program with
// "--quiet".
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace zc::platform {

struct AutostartEntry {
  std::string identifier;  // the application identifier, names the file
  std::string name;        // the entry's Name
  std::vector<std::string> args;  // after the program's own path, e.g. {"--quiet"}
};

// Where the entry for `identifier` lives.
std::filesystem::path autostart_entry_path(const std::string& identifier);

// Writes the entry (replacing any earlier one atomically) with the running program's own
// absolute path as the command.
Status enable_autostart(const AutostartEntry& entry);
// Removes the entry; success when there was none.
Status disable_autostart(const std::string& identifier);
// Whether the entry exists.
Result<bool> autostart_enabled(const std::string& identifier);

// The entry's text for the program at `exe`.
std::string autostart_entry_text(const AutostartEntry& entry, const std::string& exe);
// One argument of an Exec line: quoted, with the quoting and the string escapes of the
// Desktop Entry rules, and "%" doubled, so that the desktop hands it over unchanged.
std::string desktop_exec_arg(const std::string& arg);

}  // namespace zc::platform
