// The desktop backend: GTK 3 windows with WebKitGTK pages served from the
// "orvella://localhost" scheme, and an Ayatana AppIndicator tray.
// Thread contract: both functions on the thread that runs the main loop; the
// backend takes the thread that makes it for its main thread.
#pragma once

#include <memory>

#include "desktop/backend.h"

namespace orv::desktop {

// Initialises GTK (once per process). Fails with a text when there is no display.
// With an identity, the program and its windows are named after its identifier
// (GLib program name, WM_CLASS, default window icon name) and its product name.
// With an identifier, the program also follows the desktop's single-instance rule:
// when a copy already runs in this desktop (D-Bus) session, that copy is asked to
// show its first window and handed_over_to_running_copy answers true: this start
// should then end with status 0. Copies in other sessions (or without a session
// bus) run on their own.
Result<std::shared_ptr<Backend>> make_gtk_backend(const Identity& identity = {});
bool handed_over_to_running_copy(const Backend& backend);

}  // namespace orv::desktop
