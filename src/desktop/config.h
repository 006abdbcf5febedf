// The page assets compiled into the program, and serving them.
// Thread contract: pure (the table is constant); any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app.h"

namespace orv::desktop {

// The embedded page assets, generated from the page's build (ui/dist) at build time;
// a one-page placeholder when the page could not be built.
std::span<const Asset> embedded_assets();

// An asset served: its content type and its plain bytes.
struct ServedAsset {
  std::string_view mime;
  std::string bytes;
};

// Looks `path` up (query and fragment ignored; "/" means "/index.html") and
// decompresses it. nullopt when there is no such asset or it does not decompress.
std::optional<ServedAsset> serve_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace orv::desktop
