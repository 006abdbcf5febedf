// A guard for the GTK tests: ends the application's main loop with exit code 99
// after `seconds`, so a broken page or tray fails its test instead of hanging the
// suite. Not a timing check. Main thread only, before App::run.
#pragma once

#include <glib.h>

#include "desktop/app.h"

namespace orv::desktop::testing {

inline void exit_after(App& app, guint seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer a) {
        static_cast<App*>(a)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &app);
}

}  // namespace orv::desktop::testing
