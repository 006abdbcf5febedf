#include "app/token.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "core/file_io.h"
#include "core/random.h"
#include "core/utf.h"

namespace orv::app {

namespace fs = std::filesystem;

Result<void> write_extension_token(const fs::path& dir, std::string_view token) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Put in place whole, never written into (a link there is replaced, not
  // followed), and 0600 from its creation so the token is never readable by
  // others, not even briefly.
  ReplaceOptions options;
  options.temp_prefix = ".extension-token-";
  options.mode = 0600;
  options.force_mode = true;
  return durable_replace(dir / kTokenFileName, token, options);
}

Result<std::string> load_or_create_extension_token(const fs::path& dir, const RandomSource& random) {
  std::string content;
  const UniqueFd fd = open_fd(dir / kTokenFileName, O_RDONLY);
  if (fd && read_all(fd.get(), content) == 0 && is_valid_utf8(content)) {
    std::string_view t = trim_white_space(content);
    if (t.size() >= kMinTokenBytes) {
      // A kept token is a secret too: an older or copied file may be readable by others.
      ::fchmod(fd.get(), 0600);
      return std::string(t);
    }
  }
  unsigned char bytes[16];
  if (auto r = random(bytes, sizeof bytes); !r) return Error{r.error()};
  std::string token = hex_lower(bytes, sizeof bytes);
  (void)write_extension_token(dir, token);  // best effort: losing it only means pairing again
  return token;
}

}  // namespace orv::app
