/*
 * Wraps an OpenSSL EVP digest context as a streaming SHA-256 hasher, and any OpenSSL failure
 * aborts. The one-shot helpers and sha256_of_fd each build a fresh hasher, feed it, and finish it
 * once.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file_io.h"
#include "core/random.h"

namespace orv {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Only memory running out makes these fail: nothing sound is left to do then.
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t len) {
  // Empty pieces never reach OpenSSL, so an empty view's pointer is never passed to it.
  if (len != 0 && EVP_DigestUpdate(ctx_, data, len) != 1) std::abort();
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

std::string Sha256::finish_hex() {
  const auto d = finish();
  return hex_lower(d.data(), d.size());
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

int sha256_of_fd(int fd, std::uint64_t& length, std::string& hex, const std::function<bool()>& keep_going) {
  Sha256 h;
  std::vector<char> buf(1048576);
  length = 0;
  for (;;) {
    // On cancel, hex is untouched and length holds the bytes hashed so far.
    if (keep_going && !keep_going()) return ECANCELED;
    // Reading at offset length makes each pass continue where the last one stopped, without moving
    // the descriptor's own offset.
    const ssize_t n = pread_some(fd, buf.data(), buf.size(), static_cast<off_t>(length));
    if (n < 0) return errno;
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  hex = h.finish_hex();
  return 0;
}

}  // namespace orv
