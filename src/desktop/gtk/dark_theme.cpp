/*
 * Asks the settings portal over the session bus first and, when it gives neither dark nor light,
 * falls back to GTK's prefer-dark setting or a theme name containing "dark".
 */
#include "desktop/gtk/dark_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "desktop/gtk/glib_text.h"

namespace orv::desktop {

bool desktop_prefers_dark() {
  // The 1000 ms timeout and no auto-start keep a missing portal from stalling the caller for long.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      // The value may arrive wrapped in further variants; each layer is unwrapped, dropping the
      // outer reference, until a plain value remains.
      while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
      }
      guint32 scheme = v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
      if (v) g_variant_unref(v);
      g_variant_unref(r);
      if (scheme == 1) return true;   // prefer dark
      if (scheme == 2) return false;  // prefer light
    }
  }
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  std::string name = take_string(theme);
  // GTK_THEME is appended so that a value like Adwaita:dark counts, since the match ignores case.
  if (const char* env = g_getenv("GTK_THEME")) name += std::string(" ") + env;
  gchar* lower = g_ascii_strdown(name.c_str(), -1);
  bool dark_name = strstr(lower, "dark") != nullptr;
  g_free(lower);
  return prefer_dark || dark_name;
}

}  // namespace orv::desktop
