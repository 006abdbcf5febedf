/*
 * Finds an asset by path and decompresses its Brotli bytes into a buffer sized from the table's
 * recorded plain size, returning them with the asset's content type.
 */
#include "desktop/config.h"

#include <brotli/decode.h>

namespace orv::desktop {

// Generated from the page's build (see CMakeLists.txt).
namespace generated {
std::span<const Asset> assets();
}  // namespace generated

std::span<const Asset> embedded_assets() { return generated::assets(); }

std::optional<ServedAsset> serve_asset(std::span<const Asset> assets, std::string_view path) {
  // Only the text before the first '?' or '#' is matched: "/?x=1" becomes "/" and so
  // "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : assets) {
    if (a.path != path) continue;
    ServedAsset out{a.mime, std::string(a.plain_size, '\0')};
    size_t size = a.plain_size;
    auto r =
        BrotliDecoderDecompress(a.brotli.size(), a.brotli.data(), &size, reinterpret_cast<uint8_t*>(out.bytes.data()));
    // A failed decode, or a decoded length other than plain_size, serves nothing rather than a
    // partial body.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != a.plain_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace orv::desktop
