/*
 * Gets kernel randomness with getrandom, falling back to reading /dev/urandom when that call does
 * not exist, and formats bytes as lower-case hex; random_hex chains the two.
 */
#include "core/random.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/file_io.h"
#include "core/os_error.h"

namespace orv {

namespace {

Result<void> from_urandom(unsigned char* p, std::size_t len) {
  UniqueFd fd = open_fd("/dev/urandom", O_RDONLY);
  if (!fd) return os_error(errno);
  const int err = read_exact(fd.get(), p, len);
  // read_exact's EPIPE is taken as the source ending before len bytes were read.
  if (err == EPIPE) return Error{"failed to fill whole buffer"};
  if (err != 0) return os_error(err);
  return {};
}

}  // namespace

Result<void> random_bytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The fallback fills only what getrandom has not yet written, from the current p and len.
      if (errno == ENOSYS) return from_urandom(p, len);
      return os_error(errno);
    }
    p += n;  // large requests may come back short
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string hex_lower(const void* data, std::size_t len) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string s;
  s.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    // High nibble first: byte 0xA5 gives "a5", so the output is 2*len characters.
    s.push_back(hex[p[i] >> 4]);
    s.push_back(hex[p[i] & 0xF]);
  }
  return s;
}

Result<std::string> random_hex(std::size_t nbytes) {
  std::string bytes(nbytes, '\0');
  if (auto r = random_bytes(bytes.data(), nbytes); !r) return Error{r.error()};
  return hex_lower(bytes.data(), nbytes);
}

}  // namespace orv
