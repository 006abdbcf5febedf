// Whether the desktop asks for a dark colour scheme. Main thread (reads GTK settings).
#pragma once

namespace orv::desktop {

// The settings portal's "color-scheme", else GTK's dark-theme setting or a dark
// theme's name.
bool desktop_prefers_dark();

}  // namespace orv::desktop
