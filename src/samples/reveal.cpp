// feedback_reveal: the file manager over D-Bus, else the desktop's opener.
#include <gio/gio.h>
#include <sys/stat.h>

#include "core/spawn.h"
#include "core/thread.h"
#include "samples/samples.h"

namespace orv::samples {

namespace fs = std::filesystem;

namespace {

// Waits at most this long for the file manager before opening the folder instead.
constexpr int kFileManagerTimeoutMs = 10000;

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

// org.freedesktop.FileManager1: ShowItems selects a file in its folder,
// ShowFolders opens a folder. True when the file manager took the request.
bool ask_file_manager(const char* method, const std::string& uri) {
  if (uri.empty()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Starts the opener with our standard streams and none of our other descriptors; a
// failure to start it is no failure of the command, and nobody waits for it.
void start_opener(const std::string& opener, const fs::path& dir) {
  start_child({opener, dir.string()}, {}, [](const ChildOutcome&) {});
}

}  // namespace

Result<std::string> feedback_reveal(const fs::path& data_dir, RevealOptions options) {
  std::error_code ec;
  fs::path dir = fs::absolute(data_dir, ec);
  if (ec) dir = data_dir;
  const fs::path file = dir / "feedback" / "samples.jsonl";
  struct stat st {};
  const bool has_file = ::stat(file.c_str(), &st) == 0;
  start_detached([dir, file, has_file, options = std::move(options)] {
    const bool shown =
        has_file ? ask_file_manager("ShowItems", file_uri(file)) : ask_file_manager("ShowFolders", file_uri(dir));
    // Without a file manager to select the file, open the folder that holds it.
    if (!shown) start_opener(options.opener, has_file ? file.parent_path() : dir);
    if (options.done) options.done();
  });
  return std::string("null");
}

}  // namespace orv::samples
