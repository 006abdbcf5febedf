// Native file drops on a page window. The drag handlers run on the main thread, the
// files are read on a blocking-pool worker.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "desktop/app.h"
#include "desktop/gtk/glib_text.h"
#include "desktop/gtk/gtk_backend_impl.h"
#include "desktop/gtk/gtk_window.h"

namespace orv::desktop {

namespace {

// The local path of a "file:" address without a host (or "localhost"); nothing else
// is ever read.
std::optional<std::string> local_path(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> out;
  if (path && (!host || g_strcmp0(host, "localhost") == 0) && g_path_is_absolute(path)) out = path;
  g_free(path);
  g_free(host);
  return out;
}

// Reads one dropped file, at most `limit` (kMaxDropFileBytes or less) bytes of it.
// Runs on a worker: a file on a slow mount must not hold up the window.
DroppedFile read_dropped_file(const std::string& path, std::size_t limit) {
  DroppedFile f;
  f.name = take_string(g_filename_display_basename(path.c_str()));
  // By name, as a browser types a dropped file; unknown names have no media type.
  gboolean uncertain = FALSE;
  gchar* guess = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
  if (mime && !uncertain && g_strcmp0(mime, "application/octet-stream") != 0) f.media_type = mime;
  g_free(mime);
  g_free(guess);
  // Non-blocking open: a FIFO or a device must not hang the worker.
  const UniqueFd fd = open_fd(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return f;
  struct stat st {};
  const bool regular = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
  if (regular) f.size = static_cast<std::uint64_t>(st.st_size);
  if (regular && static_cast<std::uint64_t>(st.st_size) <= limit) {
    std::string bytes;
    char buf[65536];
    bool ok = true;
    for (;;) {
      ssize_t n = read_some(fd.get(), buf, sizeof buf);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      if (bytes.size() > limit) {  // it grew while we read
        ok = false;
        break;
      }
    }
    if (ok) f.content = std::move(bytes);
  }
  return f;
}

}  // namespace

// File drops: WebKitGTK gives the page a file drop as an address list without the
// files, so the window takes drops that carry "text/uri-list" itself and hands the
// page the files it reads. Other drops (plain text) go to the page as usual.
gboolean GtkNativeWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool has_uris = false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) has_uris = true;
  if (!has_uris) return FALSE;
  if (w->drop_) {  // an earlier drop that never got its data
    gtk_drag_finish(w->drop_->ctx, FALSE, FALSE, w->drop_->time);
    g_object_unref(w->drop_->ctx);
    w->drop_.reset();
  }
  PendingDrop d;
  d.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  d.time = time;
  GtkTargetList* text_targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(text_targets, 0);
  d.text_target = gtk_drag_dest_find_target(widget, ctx, text_targets);
  gtk_target_list_unref(text_targets);
  d.want_text = d.text_target != GDK_NONE;
  GdkAtom text_target = d.text_target;
  bool want_text = d.want_text;
  w->drop_ = std::move(d);
  gtk_drag_get_data(widget, ctx, uri_list, time);
  if (want_text) gtk_drag_get_data(widget, ctx, text_target, time);
  return TRUE;  // WebKit never sees this drop, so it cannot act on it either
}

void GtkNativeWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data,
                                            guint, guint, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->drop_ || w->drop_->ctx != ctx) return;
  auto& d = *w->drop_;
  GdkAtom target = gtk_selection_data_get_target(data);
  if (d.want_uris && target == gdk_atom_intern_static_string("text/uri-list")) {
    d.want_uris = false;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) d.uris.emplace_back(*u);
    g_strfreev(uris);
  } else if (d.want_text && target == d.text_target) {
    d.want_text = false;
    guchar* text = gtk_selection_data_get_text(data);
    if (text) d.text = reinterpret_cast<char*>(text);
    g_free(text);
  } else {
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (!d.want_uris && !d.want_text) w->finish_drop();
}

void GtkNativeWindow::finish_drop() {
  PendingDrop d = std::move(*drop_);
  drop_.reset();
  gtk_drag_finish(d.ctx, TRUE, FALSE, d.time);
  g_object_unref(d.ctx);
  std::vector<std::string> paths;
  for (const auto& u : d.uris)
    if (auto p = local_path(u)) paths.push_back(std::move(*p));
  App* app = &backend_->app();
  app->spawn_blocking([app, id = id_, paths = std::move(paths), text = std::move(d.text)]() mutable {
    FileDrop drop;
    drop.text = std::move(text);
    // A drop of many files reads no more than a few of the largest would be.
    std::size_t budget = 4 * kMaxDropFileBytes;
    for (const auto& p : paths) {
      drop.files.push_back(read_dropped_file(p, std::min(budget, kMaxDropFileBytes)));
      if (drop.files.back().content) budget -= drop.files.back().content->size();
    }
    app->run_on_main([id, drop = std::move(drop)](App& a) { handle_file_drop(a, id, drop); });
  });
}

}  // namespace orv::desktop
