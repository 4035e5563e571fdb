#pragma once
// The two kinds of tray icon behind `make_tray` (tray.cpp chooses between them).
#include <memory>

#include "shell/tray.h"

typedef struct _GDBusConnection GDBusConnection;

namespace zc::shell {

// One live icon of either kind; destroying it removes the icon.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
};

// A StatusNotifierItem on `bus` under a name of its own, registered with the
// StatusNotifierWatcher (now, and again each time `register_with_watcher` is called), its
// menu exported through libdbusmenu. `options` must outlive it.
class SniBackend : public TrayBackend {
 public:
  virtual void register_with_watcher() = 0;
};
Result<std::unique_ptr<SniBackend>> make_sni_tray(GDBusConnection* bus, const TrayOptions& options);

// A GtkStatusIcon (XEmbed) that docks in the X tray when there is one. `options` must
// outlive it. An error where the display is not an X11 display.
Result<std::unique_ptr<TrayBackend>> make_xembed_tray(const TrayOptions& options);

// The StatusNotifierWatcher's bus name.
inline constexpr const char* SNI_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

}  // namespace zc::shell
