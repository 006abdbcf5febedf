/*
 * Builds the program's compiled-in settings and gathers them into the one context the desktop
 * builder takes. Identity, the main window, the content-security policy, the page grants, the
 * assets, their script digests and the window icon all go into it through app_context. The icon
 * tables come from an include kept in an anonymous namespace, so only the accessors here reach
 * them.
 */
#include "app/config.h"

#include <glib.h>

#include "core/sha256.h"
#include "desktop/config.h"
#include "orvella_config.h"

namespace orv::app {

namespace {
#include "app/icons.inc"
}  // namespace

desktop::Identity identity() {
  return desktop::Identity{"Orvella", config::version, config::app_id, "Orvella, an on-device AI-likelihood meter"};
}

desktop::WindowOptions main_window_options() {
  desktop::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Orvella";
  w.width = 880;
  w.height = 680;
  w.min_width = 640;
  w.min_height = 480;
  w.visible = false;
  w.focused = true;
  w.resizable = true;
  w.decorations = true;
  return w;
}

desktop::WindowOptions dialet_window_options() {
  desktop::WindowOptions w;
  w.label = "dialet";
  w.url = "index.html?view=dialet";
  w.title = "Orvella";
  w.width = 260;
  w.height = 150;
  w.visible = true;
  w.focused = true;
  w.resizable = false;
  w.decorations = false;
  w.always_on_top = true;
  w.all_workspaces = true;
  return w;
}

std::string content_security_policy() {
  // Commands travel over the view's message handler, which the policy does not
  // govern; connect-src adds only the account service to our own origin.
  return std::string(
             "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
             "connect-src 'self' ") +
         config::account_origin;
}

std::vector<desktop::Grant> grants() {
  // One grant names both window labels and allows the same five page operations in each.
  return {desktop::Grant{{"main", "dialet"},
                         {desktop::PageOp::invoke, desktop::PageOp::listen, desktop::PageOp::emit_to,
                          desktop::PageOp::open_url, desktop::PageOp::start_dragging}}};
}

std::span<const unsigned char> tray_icon_png() { return kTrayIconPng; }

// The same dial as the PNG, in filled shapes only: panels recolour a symbolic icon by
// its fills. The class lets panels that restyle by class (rather than by fill) do so too.
std::string_view tray_icon_svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
         R"(<style>.ColorScheme-Text{color:#2e3436}</style>)"
         R"(<g class="ColorScheme-Text" fill="currentColor">)"
         R"(<path d="M 9.26 15.14 A 7.25 7.25 0 1 1 15.14 6.74 L 13.17 7.09 A 5.25 5.25 0 1 0 8.91 13.17 Z"/>)"
         R"(<path d="M 8.64 8.64 L 12.34 4.42 L 11.58 3.66 L 7.36 7.36 Z"/>)"
         R"(<circle cx="8" cy="8" r="1.9"/>)"
         R"(</g></svg>)";
}
std::span<const unsigned char> window_icon_rgba() { return kWindowIconRgba; }

std::vector<std::string> script_digests(std::span<const desktop::Asset> assets) {
  std::vector<std::string> out;
  for (const auto& a : assets) {
    // Only ".js" paths are hashed, and an asset that serve_asset cannot serve gives no digest.
    if (!a.path.ends_with(".js")) continue;
    auto served = desktop::serve_asset(assets, a.path);
    if (!served) continue;
    // The digest is taken over the bytes as serve_asset returns them, not over the table entry.
    const auto md = sha256(served->bytes);
    // The glib string is newly allocated; it is copied into the result and then freed.
    gchar* b64 = g_base64_encode(md.data(), md.size());
    out.push_back(std::string("'sha256-") + b64 + "'");
    g_free(b64);
  }
  return out;
}

desktop::Context app_context(std::span<const desktop::Asset> assets) {
  desktop::Context ctx;
  ctx.identity = identity();
  ctx.windows = {main_window_options()};
  ctx.csp = content_security_policy();
  ctx.grants = grants();
  ctx.assets = assets;
  ctx.script_digests = script_digests(assets);
  auto icon = window_icon_rgba();
  ctx.window_icon_rgba.assign(icon.begin(), icon.end());
  // Must match the table: 32 × 32 pixels × 4 bytes is its 4,096 bytes.
  ctx.window_icon_size = 32;
  return ctx;
}

}  // namespace orv::app
