// The configuration compiled into the program: identity, the windows, the page's
// content-security policy, which page operations the windows may use, the icons.
// Thread contract: pure; any thread (the context is built on a thread of its own).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace orv::app {

desktop::Identity identity();
// "main": 880 x 680, at least 640 x 480, hidden until the tray or a command shows it.
desktop::WindowOptions main_window_options();
// "dialet": the floating meter, 260 x 150, bare, fixed size, above other windows.
desktop::WindowOptions dialet_window_options();
// Same for both windows; the account service's origin is compiled in.
std::string content_security_policy();
std::vector<desktop::Grant> grants();
// 32 x 32 RGBA PNG, black with alpha: tinted by the panel.
std::span<const unsigned char> tray_icon_png();
// The tray icon as a one-colour SVG (shapes filled with currentColor) that panels recolour.
std::string_view tray_icon_svg();
// 32 x 32 8-bit RGBA, 4,096 bytes.
std::span<const unsigned char> window_icon_rgba();
// "'sha256-…'" of each script asset's plain bytes, in table order.
std::vector<std::string> script_digests(std::span<const desktop::Asset> assets);

// The whole value for Builder::build.
desktop::Context app_context(std::span<const desktop::Asset> assets);

}  // namespace orv::app
