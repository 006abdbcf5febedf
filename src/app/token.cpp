#include "app/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/random.h"
#include "core/utf.h"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

// The whole file, read through an open descriptor left in `fd` for the caller.
bool read_whole(const fs::path& p, std::string& out, int& fd) {
  fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Best effort: losing the token only means pairing the extension again.
void write_token(const fs::path& dir, const std::string& token) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path p = dir / kTokenFileName;
  // Created with 0600 so the token is never readable by others, not even briefly.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < token.size()) {
    ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, 0600);  // an existing file keeps its old mode through O_TRUNC
  ::close(fd);
}

}  // namespace

desktop::Result<std::string> load_or_create_extension_token(const fs::path& dir, const RandomSource& random) {
  std::string content;
  int fd = -1;
  const bool read = read_whole(dir / kTokenFileName, content, fd);
  if (read && is_valid_utf8(content)) {
    std::string_view t = trim_white_space(content);
    if (t.size() >= kMinTokenBytes) {
      // A kept token is a secret too: an older or copied file may be readable by others.
      ::fchmod(fd, 0600);
      ::close(fd);
      return std::string(t);
    }
  }
  if (fd >= 0) ::close(fd);
  unsigned char bytes[16];
  std::string error;
  if (!random(bytes, sizeof bytes, &error)) return desktop::Error{error};
  std::string token = hex_lower(bytes, sizeof bytes);
  write_token(dir, token);
  return token;
}

}  // namespace orv::app
