// "Trusted" on Linux: the accessibility bus answers and assistive technologies are
// on (org.a11y.Status IsEnabled). Asked in-process over D-Bus with short timeouts;
// it never changes a setting.
#include <gio/gio.h>

#include "reader/atspi_backend.h"
#include "reader/reader.h"

namespace {

constexpr int kTimeoutMs = orv::reader::AX_MESSAGING_TIMEOUT_MS;

GVariant* call_bus_launcher(GDBusConnection* session, const char* iface, const char* method, GVariant* args,
                            const GVariantType* reply) {
  return g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", iface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
}

}  // namespace

extern "C" int orv_ax_trusted(void) {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return 0;
  bool enabled = false;
  if (GVariant* r = call_bus_launcher(session, "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"))) {
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    enabled = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(r);
  }
  std::string address;
  if (enabled) {
    if (GVariant* r = call_bus_launcher(session, "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"))) {
      const char* a = nullptr;
      g_variant_get(r, "(&s)", &a);
      if (a) address = a;
      g_variant_unref(r);
    }
  }
  g_object_unref(session);
  if (address.empty()) return 0;
  // The bus answers when a connection to it completes its greeting.
  GDBusConnection* a11y = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!a11y) return 0;
  g_dbus_connection_close_sync(a11y, nullptr, nullptr);
  g_object_unref(a11y);
  return 1;
}
