// SipHash with 64-bit output; SipHash-1-3 is what the program uses. A hasher is a
// plain value: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv {

// Streaming SipHash-c-d: write bytes in any pieces, finish() gives the same value
// as hashing them in one go. finish() does not change the state.
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0, int c_rounds = 1, int d_rounds = 3);
  void write(const void* data, std::size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t ntail_ = 0;     // how many bytes are pending (0..7)
  std::uint64_t length_ = 0;  // total bytes written
  int c_rounds_, d_rounds_;
};

// SipHash-1-3 of `len` bytes with the key (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len);

// The program's text hash: SipHash-1-3 with both keys 0 over the text's bytes
// followed by one byte 0xFF.
std::uint64_t text_hash(std::string_view utf8);

}  // namespace orv
