// SHA-256: the published test vectors, in pieces as in one go, and whole files.
#include "core/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/file_io.h"
#include "support/files.h"

namespace orv {
namespace {

struct Vector {
  std::string message;
  const char* hex;
};

// FIPS 180-2 appendix B and the empty message.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(sha256_hex(v.message), v.hex) << v.message.size();
    Sha256 h;
    for (std::size_t at = 0; at < v.message.size(); at += 7) h.update(std::string_view(v.message).substr(at, 7));
    EXPECT_EQ(h.finish_hex(), v.hex) << v.message.size();
  }
  const auto raw = sha256("abc");
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

// Files longer than one read, read from the start whatever the file offset, and
// a read that is given up.
TEST(Sha256, WholeFilesByDescriptor) {
  test_support::TempDir dir;
  const std::string big(3 * 1048576 + 5, 'a');
  const auto path = dir.path() / "f";
  for (const auto& v : {kVectors[1], kVectors[3]}) {
    {
      UniqueFd w = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_EQ(write_all(w.get(), v.message), 0);
    }
    const UniqueFd fd = open_fd(path, O_RDONLY);
    ASSERT_GE(::lseek(fd.get(), 2, SEEK_SET), 0);
    std::uint64_t length = 0;
    std::string hex;
    ASSERT_EQ(sha256_of_fd(fd.get(), length, hex), 0);
    EXPECT_EQ(length, v.message.size());
    EXPECT_EQ(hex, v.hex);
  }
  {
    UniqueFd w = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write_all(w.get(), big), 0);
  }
  const UniqueFd fd = open_fd(path, O_RDONLY);
  std::uint64_t length = 0;
  std::string hex;
  EXPECT_EQ(sha256_of_fd(fd.get(), length, hex), 0);
  EXPECT_EQ(hex, sha256_hex(big));
  int asked = 0;
  EXPECT_EQ(sha256_of_fd(fd.get(), length, hex, [&] { return ++asked < 3; }), ECANCELED);
  EXPECT_EQ(length, 2u * 1048576) << "two pieces read before it was given up";

  // A directory cannot be read: its errno.
  const UniqueFd d = open_fd(dir.path(), O_RDONLY);
  EXPECT_EQ(sha256_of_fd(d.get(), length, hex), EISDIR);
}

}  // namespace
}  // namespace orv
