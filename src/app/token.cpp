#include "app/token.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/random.h"
#include "core/utf.h"

namespace orv::app {

namespace fs = std::filesystem;

Result<void> write_extension_token(const fs::path& dir, std::string_view token) {
  if (const int err = make_private_dirs(dir)) return os_error(err);
  // Put in place whole, never written into (a link there is replaced, not
  // followed), and 0600 from its creation so the token is never readable by
  // others, not even briefly.
  ReplaceOptions options;
  options.temp_prefix = ".extension-token-";
  options.mode = 0600;
  options.force_mode = true;
  return durable_replace(dir / kTokenFileName, token, options);
}

namespace {

// The kept token, when the file holds one. Only a regular file of our own counts:
// opened without waiting (a named pipe would block the start for good), never
// through a link (its target is nobody's token of ours, and making it private would
// change a file elsewhere), never a file with other names (a hard link is a file
// elsewhere too), and read no further than a token file can hold (an endless
// device must not fill the memory).
std::optional<std::string> read_kept_token(const fs::path& file) {
  const UniqueFd fd = open_regular(file, O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_nlink != 1) return std::nullopt;
  std::string content(kMaxTokenFileBytes + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read_some(fd.get(), content.data() + got, content.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMaxTokenFileBytes) return std::nullopt;
  }
  content.resize(got);
  if (!is_valid_utf8(content)) return std::nullopt;
  const std::string_view t = trim_white_space(content);
  if (t.size() < kMinTokenBytes) return std::nullopt;
  // A kept token is a secret too: an older or copied file may be readable by others.
  // The mode of the file that was opened, which is the one in the folder.
  ::fchmod(fd.get(), 0600);
  return std::string(t);
}

}  // namespace

Result<ExtensionToken> load_or_create_extension_token(const fs::path& dir, const RandomSource& random) {
  if (auto kept = read_kept_token(dir / kTokenFileName)) return ExtensionToken{std::move(*kept), std::nullopt};
  unsigned char bytes[16];
  if (auto r = random(bytes, sizeof bytes); !r) return Error{r.error()};
  ExtensionToken out{hex_lower(bytes, sizeof bytes), std::nullopt};
  // Not fatal: the extension then has to be paired again after a restart, which
  // the pairing dialog says.
  if (auto written = write_extension_token(dir, out.token); !written) out.unsaved = written.error().message;
  return out;
}

}  // namespace orv::app
