// The tray: an Ayatana AppIndicator with its menu, its icon written to a private
// folder. Main thread.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk/dark_theme.h"
#include "desktop/gtk/glib_text.h"
#include "desktop/gtk/gtk_backend_impl.h"
#include "desktop/gtk/tray_icon_dir.h"

namespace orv::desktop {

namespace {

class GtkNativeTray : public NativeTray {
 public:
  GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir,
                const std::string& icon_name);
  ~GtkNativeTray() override;
  Result<void> set_title(const std::string& title) override {
    app_indicator_set_label(indicator_, title.c_str(), "Mixed");
    return {};
  }
  Result<void> set_tooltip(const std::string& tooltip) override {
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }

 private:
  struct ItemData {
    GtkNativeTray* tray;
    std::string item_id;
  };
  static void on_activate(GtkMenuItem*, gpointer data);

  GtkBackend* backend_;
  std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<ItemData>> items_;
};

// The indicator without its fallback to an XEmbed status icon. Where no StatusNotifier
// host is there the program has no tray and its window is the way in; the deprecated
// status icon would only be a second, half-working tray, and docked in an XEmbed tray
// it trips GDK ("gdk_window_thaw_toplevel_updates" criticals on standard error).
typedef struct {
  AppIndicator parent;
} OrvIndicator;
typedef struct {
  AppIndicatorClass parent_class;
} OrvIndicatorClass;
G_DEFINE_TYPE(OrvIndicator, orv_indicator, APP_INDICATOR_TYPE)
void orv_indicator_class_init(OrvIndicatorClass* klass) { APP_INDICATOR_CLASS(klass)->fallback = nullptr; }
void orv_indicator_init(OrvIndicator*) {}

// The tray where there is no session bus to offer it on: titles go nowhere.
class UnseenTray : public NativeTray {
 public:
  Result<void> set_title(const std::string&) override { return {}; }
  Result<void> set_tooltip(const std::string&) override { return {}; }
};

GtkNativeTray::GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir,
                             const std::string& icon_name)
    : backend_(backend), id_(opts.id) {
  indicator_ =
      APP_INDICATOR(g_object_new(orv_indicator_get_type(), "id", opts.id.c_str(), "category", "ApplicationStatus",
                                 "icon-name", icon_name.c_str(), "icon-theme-path", icon_dir.c_str(), nullptr));
  app_indicator_set_title(indicator_, opts.tooltip.c_str());
  app_indicator_set_label(indicator_, opts.title.c_str(), "Mixed");
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : opts.menu) {
    GtkWidget* mi = nullptr;
    if (item.separator) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      items_.push_back(std::make_unique<ItemData>(ItemData{this, item.id}));
      g_signal_connect(mi, "activate", G_CALLBACK(&on_activate), items_.back().get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), mi);
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

GtkNativeTray::~GtkNativeTray() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  for (auto& d : items_) d->tray = nullptr;
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void GtkNativeTray::on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (!d->tray) return;
  handle_menu_click(d->tray->backend_->app(), d->tray->id_, d->item_id);
}

}  // namespace

Result<std::unique_ptr<NativeTray>> GtkBackend::create_tray(const TrayOptions& opts) {
  // Without a session bus no panel can ever show an icon; the tray and menu
  // libraries would only complain about the missing bus on standard error.
  if (!session_bus_) return std::unique_ptr<NativeTray>(new UnseenTray());
  GError* err = nullptr;
  GdkPixbuf* pix = nullptr;
  if (opts.icon_svg.empty()) {
    GInputStream* in = g_memory_input_stream_new_from_data(opts.icon_png.data(), opts.icon_png.size(), nullptr);
    pix = gdk_pixbuf_new_from_stream(in, nullptr, &err);
    g_object_unref(in);
    if (!pix) return Error{"the tray icon image cannot be decoded: " + error_text(err)};
  }
  // The indicator takes its icon by name from a directory: keep it in a private one.
  const char* runtime = g_get_user_runtime_dir();
  const std::string parent = runtime && *runtime ? runtime : g_get_tmp_dir();
  // Copies ended without their clean-up (killed) left theirs behind.
  static bool swept = false;
  if (!swept) remove_stale_tray_dirs(parent);
  swept = true;
  std::string tmpl = parent + "/" + kTrayDirPrefix + "XXXXXX";
  if (!g_mkdtemp_full(tmpl.data(), 0700)) {
    if (pix) g_object_unref(pix);
    return Error{std::string("cannot make a directory for the tray icon: ") + g_strerror(errno)};
  }
  if (tray_icon_paths().empty()) std::atexit(remove_tray_icon_paths);
  auto& paths = tray_icon_paths();
  paths.push_back(tmpl);
  if (lock_tray_dir(tmpl)) paths.push_back(tmpl + "/" + kTrayDirLock);
  if (pix) {
    std::string file = tmpl + "/tray-icon.png";
    gboolean saved = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
    g_object_unref(pix);
    paths.push_back(file);
    if (!saved) return Error{"cannot write the tray icon: " + error_text(err)};
    return std::unique_ptr<NativeTray>(new GtkNativeTray(this, opts, tmpl, "tray-icon"));
  }
  // A "-symbolic" icon: panels that recolour icons draw it in their own text colour.
  // The file's own colour is for those that do not: light on a dark desktop, dark on
  // a light one. It lies both loose in the directory (looked up by name there) and in
  // a hicolor tree (for panels that look in theme folders only).
  const std::string name = opts.id + "-symbolic";
  const std::string svg = with_default_colour(opts.icon_svg, desktop_prefers_dark() ? "#f6f5f4" : "#2e3436");
  std::string loose = tmpl + "/" + name + ".svg";
  bool ok = write_file(loose, svg);
  paths.push_back(loose);
  std::string dir = tmpl;
  for (const char* part : {"/hicolor", "/scalable", "/status"}) {
    dir += part;
    ok = ok && mkdir(dir.c_str(), 0700) == 0;
    paths.push_back(dir);
  }
  std::string themed = dir + "/" + name + ".svg";
  ok = ok && write_file(themed, svg);
  paths.push_back(themed);
  if (!ok) return Error{"cannot write the tray icon"};
  return std::unique_ptr<NativeTray>(new GtkNativeTray(this, opts, tmpl, name));
}

bool GtkBackend::detect_tray_host() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

}  // namespace orv::desktop
