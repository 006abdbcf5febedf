// The tray through the real AppIndicator on a private session bus: the test stands in
// for the panel (a StatusNotifierWatcher) and reads and clicks the icon over D-Bus,
// as a desktop's tray host would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "exit_after.h"

namespace orv::desktop {
namespace {

// Introspection data for the watcher object; only its first interface is registered, and its
// methods reply with nothing while its properties are read-only.
const char* const kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// The panel's side: owns the watcher name and remembers the items that register.
struct FakeWatcher {
  // Guards item_bus and item_path, which the method callback writes on the main context while the
  // host thread polls them.
  std::mutex mu;
  std::string item_bus, item_path;
  // Set by the name-acquired callback; start() keeps iterating the default main context until it
  // turns true.
  std::atomic<bool> owned{false};
  // Id from g_bus_own_name; zero means start() never ran, so the destructor has nothing to
  // release.
  guint owner = 0;

  // Run before the backend and app are built, so the watcher name is already held when
  // tray_available() is asked.
  void start() {
    // Static because the vtable is handed to g_dbus_connection_register_object by pointer and must
    // outlive this call; the capture-free lambdas convert to plain function pointers, and
    // set_property is left null.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* w = static_cast<FakeWatcher*>(self);
          // Only item registration is remembered; RegisterStatusNotifierHost and anything else
          // still gets the empty reply below.
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(w->mu);
            // An argument starting with '/' is an object path on the caller's own connection, so
            // the sender's unique name is the bus; any other argument is a bus name, and the item
            // is assumed at "/StatusNotifierItem".
            w->item_bus = service[0] == '/' ? sender : service;
            w->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
          }
          // Every call gets an empty reply, so the indicator never waits on a timeout.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
           gpointer) -> GVariant* {
          // Reporting a registered host is what lets the item show itself;
          // RegisteredStatusNotifierItems falls through to an empty string array.
          if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    // The bus-acquired callback registers the watcher object, and the name-acquired callback flips
    // `owned`; name loss is ignored.
    owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, gpointer self) {
          GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
          g_dbus_connection_register_object(c, "/StatusNotifierWatcher", info->interfaces[0], &vtable, self, nullptr,
                                            nullptr);
          g_dbus_node_info_unref(info);
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned = true; }, nullptr,
        this, nullptr);
    while (!owned) g_main_context_iteration(nullptr, TRUE);
  }
  ~FakeWatcher() {
    if (owner) g_bus_unown_name(owner);
  }
};

// A 4×4 RGBA pixbuf encoded to PNG in memory; the GLib buffer is copied into the vector and then
// freed.
std::vector<unsigned char> tiny_png() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  gdk_pixbuf_fill(p, 0x000000ff);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, nullptr);
  std::vector<unsigned char> out(buf, buf + len);
  g_free(buf);
  g_object_unref(p);
  return out;
}

// Only an identity, with no windows, assets or grants; both tray tests build from it.
Context bare_context() {
  Context c;
  c.identity = Identity{"Tray", "1.0", "com.example.orvella-tray", "tray"};
  return c;
}

// The host's reads, on a connection of its own, from a thread of its own (the program
// answers on its main loop).
struct Host {
  // A separate connection from the program's, opened as a message-bus client so it gets its own
  // unique name; its blocking calls come from the host thread while the program answers on its
  // main loop.
  GDBusConnection* bus = nullptr;
  std::string name, path;

  Host(const std::string& n, const std::string& p) : name(n), path(p) {
    gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = g_dbus_connection_new_for_address_sync(addr,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    g_free(addr);
  }
  ~Host() { g_object_unref(bus); }

  // Returns the reply tuple, or null on error or after the 30 s timeout; the caller owns the
  // reply.
  GVariant* call(const std::string& obj, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, name.c_str(), obj.c_str(), iface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  }
  // Reads one StatusNotifierItem property through org.freedesktop.DBus.Properties.Get; a failed
  // call gives "<error>" and a value that is neither a string nor an object path gives "<not a
  // string>", so a comparison fails with a readable value.
  std::string prop(const char* key) {
    GVariant* r =
        call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", key));
    if (!r) return "<error>";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out =
        g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(v, nullptr)
            : "<not a string>";
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
  // Waits (against a generous guard) until a property shows `want`.
  std::string prop_until(const char* key, const std::string& want) {
    std::string v;
    // At most 600 reads 50 ms apart, about 30 s; the last value read is returned, so a failed wait
    // shows what the host actually saw.
    for (int i = 0; i < 600 && (v = prop(key)) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return v;
  }
};

// The main thread runs the app loop, while the host thread waits for registration, reads the icon,
// asks the main loop to change it, reads the menu and clicks two rows; the "quit" click ends the
// loop with 0.
TEST(GtkTray, TheIndicatorShowsTitleTooltipAndMenuAndReportsClicks) {
  FakeWatcher watcher;
  watcher.start();
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  auto built = Builder().build(bare_context(), backend.value());
  ASSERT_TRUE(built.ok()) << built.error().message;
  App& app = *built.value();
  EXPECT_TRUE(app.tray_available());

  std::vector<std::string> clicks;
  TrayOptions t;
  t.id = "orv-tray";
  t.icon_png = tiny_png();
  t.icon_template = true;
  t.title = "\xe2\x80\x93";
  t.tooltip = "Orvella";
  t.menu = {MenuItem::item("show", "Open Orvella"), MenuItem::item("samples", "Saved Samples\xe2\x80\xa6"),
            MenuItem::separator_item(), MenuItem::item("quit", "Quit Orvella")};
  // Exiting with 0 on "quit" is what the final ASSERT_EQ(code, 0) relies on.
  t.on_menu = [&](App& a, const std::string& id) {
    clicks.push_back(id);
    if (id == "quit") a.exit(0);
  };
  // create_tray comes after start().
  ASSERT_TRUE(app.start().ok());
  auto tray = app.create_tray(t);
  ASSERT_TRUE(tray.ok()) << tray.error().message;

  std::string first_label, first_title, label, title, menu_path;
  std::vector<std::pair<std::string, std::string>> rows;  // label, type
  std::thread host_thread([&] {
    std::string bus, path;
    // Up to 600 polls 50 ms apart until the indicator has registered with the watcher.
    for (int i = 0; i < 600 && bus.empty(); ++i) {
      {
        std::lock_guard lock(watcher.mu);
        bus = watcher.item_bus;
        path = watcher.item_path;
      }
      if (bus.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The codes 98, 97 and 96 mark the step that failed, so a nonzero run() shows where the host
    // stopped.
    if (bus.empty()) return app.exit(98);
    Host host(bus, path);
    // The tray title surfaces as XAyatanaLabel and the tooltip as Title, as the expectations at
    // the end show.
    first_label = host.prop_until("XAyatanaLabel", "\xe2\x80\x93");
    first_title = host.prop_until("Title", "Orvella");
    // Tray changes are made on the main loop; the host thread then polls until the new values
    // appear over D-Bus.
    app.run_on_main([](App& a) {
      auto tr = a.tray_by_id("orv-tray");
      (void)tr->set_title("Mixed");
      (void)tr->set_tooltip("Orvella: Mixed");
    });
    label = host.prop_until("XAyatanaLabel", "Mixed");
    title = host.prop_until("Title", "Orvella: Mixed");

    menu_path = host.prop("Menu");
    // GetLayout from root 0 with depth -1 (all levels) and no property filter returns (revision,
    // (id, props, children)).
    GVariant* layout = host.call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return app.exit(97);
    guint rev = 0;
    gint root_id = 0;
    GVariant *root_props = nullptr, *children = nullptr;
    g_variant_get(layout, "(u(i@a{sv}@av))", &rev, &root_id, &root_props, &children);
    std::vector<int> ids;
    // Each child is a boxed variant wrapping (id, props, children); a missing label reads as ""
    // and a missing type as "standard", so the separator row comes out as ("", "separator").
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint id = 0;
      GVariant *props = nullptr, *sub = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
      const char *l = "", *ty = "standard";
      g_variant_lookup(props, "label", "&s", &l);
      g_variant_lookup(props, "type", "&s", &ty);
      rows.emplace_back(l, ty);
      ids.push_back(id);
      g_variant_unref(props);
      g_variant_unref(sub);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(root_props);
    g_variant_unref(children);
    g_variant_unref(layout);
    // Click "Saved Samples…", then "Quit Orvella" (which ends the loop).
    for (int row : {1, 3}) {
      // Rows 1 and 3 are positions in the layout; with fewer than four items the host gives up
      // with 96.
      if (row >= int(ids.size())) return app.exit(96);
      // A dbusmenu Event is (item id, "clicked", int32 data, timestamp).
      GVariant* r = host.call(menu_path, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", ids[row], "clicked", g_variant_new_int32(0), 0u));
      if (r) g_variant_unref(r);
    }
  });
  orv::desktop::testing::exit_after(app, 120);
  int code = app.run();
  // Joined after run() returns; every path through the host thread ends either after calling
  // app.exit or after its two clicks.
  host_thread.join();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(first_label, "\xe2\x80\x93");
  EXPECT_EQ(first_title, "Orvella");
  EXPECT_EQ(label, "Mixed");
  EXPECT_EQ(title, "Orvella: Mixed");
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(rows, (std::vector<Row>{{"Open Orvella", "standard"},
                                    {"Saved Samples\xe2\x80\xa6", "standard"},
                                    {"", "separator"},
                                    {"Quit Orvella", "standard"}}));
  EXPECT_EQ(clicks, (std::vector<std::string>{"samples", "quit"}));
}

// No FakeWatcher here, so nothing owns the watcher name on the bus and tray_available() reports
// false.
TEST(GtkTray, WithoutAStatusNotifierHostThereIsNoTray) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  auto built = Builder().build(bare_context(), backend.value());
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built.value()->tray_available());
}

}  // namespace
}  // namespace orv::desktop
