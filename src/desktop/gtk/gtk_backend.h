// The desktop backend: GTK 3 windows with WebKitGTK pages served from the
// "orvella://localhost" scheme, and an Ayatana AppIndicator tray.
#pragma once

#include <memory>

#include "desktop/backend.h"

namespace orv::desktop {

// Initialises GTK (once per process). Fails with a text when there is no display.
// With an identity, the program and its windows are named after its identifier
// (GLib program name, WM_CLASS, default window icon name) and its product name.
Result<std::shared_ptr<Backend>> make_gtk_backend(const Identity& identity = {});

}  // namespace orv::desktop
