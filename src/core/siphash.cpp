/*
 * Implements streaming SipHash. write packs bytes little-endian into tail_ and runs c_rounds_
 * compression rounds for each full 8-byte word. finish works on copies of the state, so it can be
 * called any number of times and writing may continue after it.
 */
#include "core/siphash.h"

#include <bit>

namespace orv {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void SipHasher::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  for (std::size_t i = 0; i < len; ++i) {
    tail_ |= std::uint64_t{p[i]} << (8 * ntail_);
    // ntail_ counts the bytes in tail_, so tail_ is compressed exactly when its eighth byte
    // arrives and then starts empty again.
    if (++ntail_ < 8) continue;
    // A full little-endian word.
    v3_ ^= tail_;
    for (int r = 0; r < c_rounds_; ++r) sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= tail_;
    tail_ = 0;
    ntail_ = 0;
  }
}

std::uint64_t SipHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only length mod 256 survives the shift, and tail_ never reaches the top byte since at most 7
  // bytes wait; e.g. "abc" gives 0x0300000000636261.
  const std::uint64_t b = (length_ << 56) | tail_;  // low byte of the length on top
  v3 ^= b;
  for (int r = 0; r < c_rounds_; ++r) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < d_rounds_; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) {
  SipHasher h(k0, k1, 1, 3);
  h.write(data, len);
  return h.finish();
}

std::uint64_t text_hash(std::string_view utf8) {
  SipHasher h(0, 0, 1, 3);
  h.write(utf8);
  const unsigned char end = 0xFF;  // marks the end of the text
  h.write(&end, 1);
  return h.finish();
}

}  // namespace orv
