/*
 * Tests error text and random bytes. os_error_text gives a message followed by "(os error N)", and
 * os_error pairs that text with its number in an Error. save_failure_text names a folder,
 * shortened under HOME, with a plain reason. random_bytes, random_hex and hex_lower cover random
 * output and its lowercase hex form.
 */
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "core/random.h"

namespace orv {
namespace {

TEST(OsError, Texts) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(OsError, AnErrorCarriesItsNumberBesideItsText) {
  // Error equality covers both the text and the number.
  for (const int n : {2, 28, 30, 99999}) EXPECT_EQ(os_error(n), (Error{os_error_text(n), n}));
}

// What the user reads of a refused write: the folder as they know it, why in words.
TEST(OsError, SaveFailuresNameTheFolder) {
  // HOME is changed for the path cases and put back, or unset if it was absent, at the end; EXPECT
  // failures do not stop the test before that.
  const char* const old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/ana/", 1);
  struct Case {
    const char* folder;
    int errnum;
    const char* text;
  };
  // A HOME with a trailing slash still matches. A folder whose name only starts with the home
  // folder's last component is not shortened, and a trailing slash on the folder is dropped. Codes
  // without their own wording fall back to os_error_text.
  const Case cases[] = {
      {"/home/ana/.local/share/com.brannick.orvella", EROFS,
       "Could not save to ~/.local/share/com.brannick.orvella: the folder is read-only."},
      {"/home/ana/.local/share/x/feedback/", ENOSPC, "Could not save to ~/.local/share/x/feedback: the disk is full."},
      {"/home/ana", EDQUOT, "Could not save to ~: the disk is full."},
      {"/home/anna/data", EACCES, "Could not save to /home/anna/data: you do not have permission to write there."},
      {"/srv/orv", ENOENT, "Could not save to /srv/orv: the folder does not exist."},
      {"/srv/orv", ENOTDIR, "Could not save to /srv/orv: part of its path is a file, not a folder."},
      {"/srv/orv", EIO, "Could not save to /srv/orv: Input/output error (os error 5)."},
  };
  for (const auto& c : cases) EXPECT_EQ(save_failure_text(c.folder, c.errnum), c.text) << c.folder;
  // The optional third argument replaces the opening phrase.
  EXPECT_EQ(save_failure_text("/home/ana/m", EROFS, "Could not remove the model from"),
            "Could not remove the model from ~/m: the folder is read-only.");
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(Random, BytesAndHex) {
  std::vector<unsigned char> a(64, 0), b(64, 0);
  // A failure carries a message, which is printed if the assertion fails.
  const auto filled = random_bytes(a.data(), a.size());
  ASSERT_TRUE(filled) << filled.error().message;
  ASSERT_TRUE(random_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // 64 zero bytes from a working source would be a 2^-512 event.
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](unsigned char c) { return c != 0; }));

  // A large request is filled to its end.
  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_TRUE(random_bytes(big.data(), big.size()));
  EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](unsigned char c) { return c != 0; }));
  // A zero-length request with a null pointer succeeds.
  EXPECT_TRUE(random_bytes(nullptr, 0));

  // random_hex(n) draws n bytes and returns 2n lowercase hex characters, so 16 gives 32 and 0
  // gives an empty string.
  const auto hex = random_hex(16);
  ASSERT_TRUE(hex) << hex.error().message;
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*hex, *random_hex(16));
  EXPECT_EQ(random_hex(0).value(), std::string());

  // hex_lower keeps leading zeros, two characters per byte.
  const unsigned char fixed[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_lower(fixed, sizeof fixed), "000fa0ff5c");
}

}  // namespace
}  // namespace orv
