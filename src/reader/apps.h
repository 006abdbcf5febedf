// Which programs the reader and the front-text monitor treat specially, by bundle
// identifier (a Flatpak id, else the program's file name; see bundle.h). Pure
// functions over fixed tables: any thread.
#pragma once

#include <string_view>

namespace orv::reader {

// Chromium-family browsers: Chromium, Google Chrome (stable, beta, unstable),
// Microsoft Edge, Brave, Vivaldi and Opera, under their program names and Flatpak ids.
bool is_chromium_family(std::string_view bundle);

// Mail applications: Thunderbird, Evolution and Geary.
bool is_mail_app(std::string_view bundle);

// Programs of the desktop platform itself (GNOME's own applications, by their
// Flatpak id prefix "org.gnome."). Their toolkit always builds its accessible tree,
// so the accessibility switch leaves them alone.
bool is_platform_app(std::string_view bundle);

}  // namespace orv::reader
