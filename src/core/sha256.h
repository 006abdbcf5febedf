// SHA-256, through OpenSSL's EVP interface. A hasher is a plain value of one
// thread at a time; the free functions are callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orv {

// Streaming SHA-256: update with bytes in any pieces; finish() gives the digest
// of them all, and the hasher is spent after it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t len);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::array<unsigned char, 32> finish();
  // The digest as 64 lowercase hexadecimal characters.
  std::string finish_hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The digest of `bytes`.
std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The digest of the whole file behind `fd`, read from offset 0 in 1 MiB pieces
// (pread: the file offset is left alone), as lowercase hex into `hex`, with the
// number of bytes read in `length`. Answers 0, the errno of a failed read, or
// ECANCELED when `keep_going` (asked before each piece) said no.
int sha256_of_fd(int fd, std::uint64_t& length, std::string& hex, const std::function<bool()>& keep_going = {});

}  // namespace orv
