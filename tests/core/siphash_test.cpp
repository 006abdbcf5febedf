/*
 * Checks the streaming SipHasher, siphash13 and text_hash against published SipHash-2-4 and 1-3
 * values and against plain_siphash, a second implementation kept here. Each published value is
 * checked on both sides, so plain_siphash is itself proven before it serves as the reference for
 * random messages of every length from 0 to 199. Streaming is checked by feeding random piece
 * sizes and comparing finish() after each piece with a one-shot hash of the prefix so far.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/siphash.h"

namespace orv {
namespace {

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

// A second, deliberately plain SipHash-c-d: pads the whole message first and
// reads words with explicit shifts.
std::uint64_t plain_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, const std::vector<std::uint8_t>& m) {
  // The shift counts used below are 13, 16, 17, 21 and 32, never 0 or 64, so both shifts stay
  // defined.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  // One SipRound: add-rotate-xor on the pairs (v0,v1) and (v2,v3), then the same crossed over,
  // with v0 and v2 also rotated by 32.
  auto round = [&] {
    v[0] += v[1];
    v[1] = rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotl(v[2], 32);
  };
  // Zeros are added until the size is 7 mod 8, then one byte of the length mod 256 (the cast
  // truncates). An empty message becomes eight bytes ending in 0; an 8-byte message becomes 16
  // bytes whose last byte is 8.
  std::vector<std::uint8_t> padded = m;
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<std::uint8_t>(m.size()));
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    std::uint64_t w = 0;
    // Little-endian: byte i ends up lowest and byte i+7 highest.
    for (int k = 7; k >= 0; --k) w = (w << 8) | padded[i + k];
    v[3] ^= w;
    for (int r = 0; r < c; ++r) round();
    v[0] ^= w;
  }
  v[2] ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Hashes through the streaming class in a single write, with the round counts given explicitly.
std::uint64_t hash_with(int c, int d, std::uint64_t k0, std::uint64_t k1, const std::vector<std::uint8_t>& m) {
  SipHasher h(k0, k1, c, d);
  h.write(m.data(), m.size());
  return h.finish();
}

// Bytes 0, 1, 2, …, wrapping to 0 after 255.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// The SipHash authors' published 2-4 vectors: key 00..0f, message 00 01 .. (n-1).
TEST(SipHash, ReferenceVectors24) {
  const struct {
    std::size_t n;
    std::uint64_t h;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_with(2, 4, kKey0, kKey1, counting(c.n)), c.h) << c.n;
    EXPECT_EQ(plain_siphash(2, 4, kKey0, kKey1, counting(c.n)), c.h) << c.n;
  }
}

// SipHash-1-3 values published by other implementations.
TEST(SipHash, KnownVectors13) {
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  std::vector<std::uint8_t> stepped(300);
  // Bytes 7i+3 mod 256, so prefixes of different lengths differ in content as well as length.
  for (std::size_t i = 0; i < stepped.size(); ++i) stepped[i] = static_cast<std::uint8_t>(7 * i + 3);
  auto prefix = [&](std::size_t n) { return std::vector<std::uint8_t>(stepped.begin(), stepped.begin() + n); };
  const struct {
    std::uint64_t k0, k1;
    std::vector<std::uint8_t> m;
    std::uint64_t h;
  } cases[] = {
      {0, 0, {}, 0xd1fba762150c532cULL},
      {0, 0, bytes("digest-sip_hash"), 0xce31007e34130c0aULL},
      {0, 0, bytes(std::string(1000, 'x')), 0x1b47c0cc4dd21f05ULL},
      {kKey0, kKey1, {}, 0xabac0158050fc4dcULL},
      {0, 0, prefix(1), 0x486b06067755d7c9ULL},
      {0, 0, prefix(8), 0x36c186f0aa4cdbebULL},
      {0, 0, prefix(63), 0x42ed5c087e0bfe5dULL},
      {0, 0, prefix(300), 0x37ba751da8b682e3ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.size());
    EXPECT_EQ(siphash13(c.k0, c.k1, c.m.data(), c.m.size()), c.h);
    EXPECT_EQ(plain_siphash(1, 3, c.k0, c.k1, c.m), c.h);
  }
}

TEST(SipHash, MatchesPlainVersionAndStreamsInPieces) {
  std::mt19937_64 rng(99);
  for (std::size_t n = 0; n < 200; ++n) {
    std::vector<std::uint8_t> m(n);
    for (auto& b : m) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t k0 = rng(), k1 = rng();
    const std::uint64_t one_go = siphash13(k0, k1, m.data(), m.size());
    ASSERT_EQ(one_go, plain_siphash(1, 3, k0, k1, m)) << n;
    ASSERT_EQ(hash_with(2, 4, k0, k1, m), plain_siphash(2, 4, k0, k1, m)) << n;

    // Built with no round counts and compared with siphash13, so this test requires the default to
    // be 1-3.
    SipHasher h(k0, k1);
    std::size_t at = 0;
    while (at < n) {
      // Piece sizes run from 0 to 10, so empty writes occur too; min keeps the last piece inside
      // the message.
      const std::size_t piece = std::min<std::size_t>(n - at, rng() % 11);
      h.write(m.data() + at, piece);
      at += piece;
      EXPECT_EQ(h.finish(), siphash13(k0, k1, m.data(), at));  // finish() leaves the state alone
    }
    ASSERT_EQ(h.finish(), one_go) << n;
  }
}

TEST(SipHash, TextHash) {
  for (const std::string& text :
       std::vector<std::string>{"", "a", "hello world", "caf\xC3\xA9", std::string(64, 'z')}) {
    // text_hash must equal zero-key siphash13 over the text with one 0xFF byte appended.
    const std::string marked = text + "\xFF";
    EXPECT_EQ(text_hash(text), siphash13(0, 0, marked.data(), marked.size())) << text;
  }
  EXPECT_NE(text_hash("a"), text_hash("a "));
  // An embedded NUL is hashed as data, so "a\0" and "a" must differ.
  EXPECT_NE(text_hash(std::string("a\0", 2)), text_hash("a"));
}

}  // namespace
}  // namespace orv
