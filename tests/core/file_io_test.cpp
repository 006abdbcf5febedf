/*
 * Tests the low-level file and socket helpers: whole-content replacement of a file with its mode
 * and temporary-file handling; folder sync and rename; read and write loops over files, pipes and
 * sockets; flock locks and positioned reads; opening and chmod that refuse links and non-regular
 * files; a loopback listener; and rounding of a deadline to milliseconds. Most helpers return 0 or
 * an errno value rather than throwing, and the tests compare those numbers directly. The FileIo
 * fixture works in a fresh temporary directory and pins the umask so the expected modes do not
 * depend on the environment.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/deadline.h"
#include "core/file_io.h"
#include "support/files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// The error text, or nothing when the replace went through.
std::optional<std::string> error_of(const Result<void>& r) {
  // A Result tests true on success, so success maps to nullopt and failure to its message text.
  return r ? std::nullopt : std::optional(r.error().message);
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted, so listings compare equal whatever order the directory returns.
  std::sort(out.begin(), out.end());
  return out;
}

class FileIo : public ::testing::Test {
 protected:
  // With umask 022, group and others lose write permission, so the default case below expects 0644
  // whatever umask the test run has. The old value is restored in TearDown.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  test_support::TempDir tmp_{"orv-file-io-"};
  fs::path dir_ = tmp_.path();
  mode_t old_umask_ = 0;
};

TEST_F(FileIo, DurableReplacePutsTheWholeContentInPlaceAndNothingElse) {
  struct Case {
    const char* name;
    ReplaceOptions options;
    unsigned mode;
  };
  // secret forces 0600 onto the result. fixed names the temporary file, and a stale file of that
  // name is planted first; it must be overwritten and then gone.
  ReplaceOptions secret;
  secret.mode = 0600;
  secret.force_mode = true;
  ReplaceOptions fixed;
  fixed.fixed_temp = ".fixed.tmp";
  const Case cases[] = {
      {"default", {}, 0644},
      {"private", secret, 0600},
      {"fixed_temp_with_a_leftover", fixed, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "f");
    fs::create_directories(dir_ / "f");
    const fs::path target = dir_ / "f" / "target";
    // The old content is longer than the new one, so writing in place without truncating would
    // leave a tail, and the exact "new" check would catch it.
    put(target, "old content, longer than the new");
    ::chmod(target.c_str(), 0644);
    if (!c.options.fixed_temp.empty()) put(dir_ / "f" / c.options.fixed_temp, "stale");
    EXPECT_EQ(error_of(durable_replace(target, "new", c.options)), std::nullopt);
    EXPECT_EQ(slurp(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Only the target is left: no temporary file, not even the planted stale one.
    EXPECT_EQ(names(dir_ / "f"), std::vector<std::string>{"target"});
  }

  // A link in the target's place is replaced, never written through.
  put(dir_ / "elsewhere", "kept");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
  // The link itself is replaced by a regular file, and the file it pointed to keeps "kept".
  EXPECT_EQ(error_of(durable_replace(dir_ / "link", "new")), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(slurp(dir_ / "link"), "new");
  EXPECT_EQ(slurp(dir_ / "elsewhere"), "kept");
}

TEST_F(FileIo, DurableReplaceReportsEachFailureAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::path target;
    std::string fixed_temp;
    std::string error;
  };
  const fs::path f = dir_ / "f";
  // Error texts carry the system message followed by "(os error N)" with the errno number. For
  // example, ENOENT gives "... (os error 2)".
  const Case cases[] = {
      {"no_folder", [] {}, dir_ / "missing" / "target", "", "No such file or directory (os error 2)"},
      {"folder_is_a_file", [&] { put(dir_ / "file", "x"); }, dir_ / "file" / "target", "",
       "Not a directory (os error 20)"},
      {"target_is_a_folder", [&] { fs::create_directories(f / "target" / "inside"); }, f / "target", "",
       "Is a directory (os error 21)"},
      {"fixed_temp_cannot_be_removed",
       [&] {
         // The fixed temporary name is taken by a non-empty directory that cannot be removed. The
         // replace fails with EISDIR and the old target stays untouched.
         fs::create_directories(f / ".fixed.tmp" / "inside");
         put(f / "target", "old");
       },
       f / "target", ".fixed.tmp", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(f);
    fs::remove_all(dir_ / "file");
    fs::create_directories(f);
    c.make();
    // The listing and content are taken before the call, then compared after it to prove that
    // nothing changed.
    const auto before =
        fs::is_directory(c.target.parent_path()) ? names(c.target.parent_path()) : std::vector<std::string>{};
    const std::string content = fs::is_regular_file(c.target) ? slurp(c.target) : "";
    ReplaceOptions options;
    options.fixed_temp = c.fixed_temp;
    EXPECT_EQ(error_of(durable_replace(c.target, "new", options)), c.error);
    // No temporary file left behind, the target as it was.
    if (fs::is_directory(c.target.parent_path())) {
      EXPECT_EQ(names(c.target.parent_path()), before);
    }
    if (fs::is_regular_file(c.target)) {
      EXPECT_EQ(slurp(c.target), content);
    }
  }
}

TEST_F(FileIo, FolderSyncAndRenameReportTheirFailures) {
  put(dir_ / "file", "x");
  EXPECT_EQ(sync_folder(dir_), 0);
  EXPECT_EQ(sync_folder(dir_ / "missing"), ENOENT);
  EXPECT_EQ(sync_folder(dir_ / "file"), ENOTDIR);

  EXPECT_EQ(rename_durably(dir_ / "file", dir_ / "moved"), 0);
  EXPECT_EQ(slurp(dir_ / "moved"), "x");
  // The source was already moved, so a second rename of it reports ENOENT.
  EXPECT_EQ(rename_durably(dir_ / "file", dir_ / "again"), ENOENT);
}

TEST_F(FileIo, ReadAllTakesTheRestOfAnyFile) {
  // 300000 bytes of a repeating a–z pattern.
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  put(dir_ / "big", big);
  UniqueFd fd = open_fd(dir_ / "big", O_RDONLY);
  ASSERT_TRUE(fd);
  // Starting at offset 10 shows that read_all reads from the current position and appends to out
  // instead of replacing it.
  ASSERT_EQ(::lseek(fd.get(), 10, SEEK_SET), 10);
  std::string out = "kept:";
  EXPECT_EQ(read_all(fd.get(), out), 0);
  EXPECT_EQ(out, "kept:" + big.substr(10));

  // Where the length says nothing: a pipe.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  UniqueFd reader(p[0]);
  {
    // The writer closes at the end of this block, so the reader sees end of stream after the 14
    // bytes.
    UniqueFd writer(p[1]);
    EXPECT_EQ(write_all(writer.get(), "through a pipe"), 0);
  }
  out.clear();
  EXPECT_EQ(read_all(reader.get(), out), 0);
  EXPECT_EQ(out, "through a pipe");

  UniqueFd folder = open_fd(dir_, O_RDONLY | O_DIRECTORY);
  out.clear();
  // A directory descriptor opens, but reading it fails with EISDIR.
  EXPECT_EQ(read_all(folder.get(), out), EISDIR);
}

TEST_F(FileIo, SocketsTakeAndGiveWholeMessages) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  // Far more than a socket buffer holds: the send comes back short many times.
  std::string big(4 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  int sent = -1;
  // MSG_NOSIGNAL makes a write to a closed peer return EPIPE instead of raising SIGPIPE.
  std::thread sender([&] { sent = send_all(a.get(), big, MSG_NOSIGNAL); });
  std::string got(big.size(), '\0');
  EXPECT_EQ(read_exact(b.get(), got.data(), got.size()), 0);
  sender.join();
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(got == big);

  // The stream ends before the count: EPIPE; a peer gone: EPIPE, and no signal.
  EXPECT_EQ(send_all(a.get(), "abc", MSG_NOSIGNAL), 0);
  a.close();
  char four[4];
  // Only the 3 bytes "abc" are left before end of stream, so asking for exactly 4 fails with
  // EPIPE.
  EXPECT_EQ(read_exact(b.get(), four, sizeof four), EPIPE);
  EXPECT_EQ(send_all(b.get(), "x", MSG_NOSIGNAL), EPIPE);
  // recv_some returns the raw count: 0 at end of stream, and -1 with errno set on a bad
  // descriptor.
  EXPECT_EQ(recv_some(b.get(), four, sizeof four), 0);
  const ssize_t bad = recv_some(-1, four, sizeof four);
  // Saved at once, because the later EXPECT calls may overwrite errno.
  const int bad_errno = errno;
  EXPECT_EQ(bad, -1);
  EXPECT_EQ(bad_errno, EBADF);
  EXPECT_EQ(read_exact(-1, four, 1), EBADF);
}

TEST_F(FileIo, LocksAndPositionedReads) {
  put(dir_ / "f", "0123456789");
  UniqueFd one = open_fd(dir_ / "f", O_RDWR), two = open_fd(dir_ / "f", O_RDONLY);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(lock_fd(one.get(), LOCK_EX), 0);
  // flock locks belong to the open file description, so a second open of the same file conflicts.
  // With LOCK_NB it fails at once with EWOULDBLOCK, and closing the first descriptor releases the
  // lock.
  EXPECT_EQ(lock_fd(two.get(), LOCK_EX | LOCK_NB), EWOULDBLOCK);
  one.close();
  EXPECT_EQ(lock_fd(two.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(lock_fd(-1, LOCK_EX), EBADF);

  char buf[4];
  EXPECT_EQ(pread_some(two.get(), buf, sizeof buf, 6), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Offset 10 is the file's length, so the read returns 0 bytes.
  EXPECT_EQ(pread_some(two.get(), buf, sizeof buf, 10), 0);
  EXPECT_EQ(read_some(two.get(), buf, 3), 3);  // pread left the position alone
  EXPECT_EQ(std::string(buf, 3), "012");
}

// What may stand where a data file should: only a regular file is opened, nothing
// waits (a FIFO with no writer), and no link is followed, not even to a file of ours.
TEST_F(FileIo, OpenRegularAndChmodNoFollowTakeOnlyFilesAndFoldersOfTheirOwn) {
  put(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir_ / "file", dir_ / "link-to-file");
  fs::create_directory(dir_ / "outside");
  ::chmod((dir_ / "outside").c_str(), 0755);
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link-to-folder");
  fs::create_symlink("/dev/zero", dir_ / "link-to-device");

  struct Case {
    const char* name;
    int open_errno;   // 0: opened
    int chmod_errno;  // 0: mode changed
  };
  // A folder cannot be opened (EISDIR), but its mode can be changed. Every link is refused with
  // ELOOP, whatever it points to, and a FIFO gives kNotRegularFile for both calls.
  const Case cases[] = {
      {"file", 0, 0},
      {"folder", EISDIR, 0},
      {"fifo", kNotRegularFile, kNotRegularFile},
      {"link-to-file", ELOOP, ELOOP},
      {"link-to-folder", ELOOP, ELOOP},
      {"link-to-device", ELOOP, ELOOP},
      {"missing", ENOENT, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared, so a stale errno cannot pass the check below by chance.
    errno = 0;
    const UniqueFd fd = open_regular(dir_ / c.name, O_RDWR);
    EXPECT_EQ(bool(fd), c.open_errno == 0);
    if (c.open_errno != 0) {
      EXPECT_EQ(errno, c.open_errno);
    }
    EXPECT_EQ(chmod_no_follow(dir_ / c.name, 0700), c.chmod_errno);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "file").c_str(), &st), 0);
  // Only the real file and the real folder took 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir_ / "folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir_ / "outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the linked folder kept its mode

  // O_CREAT makes a new regular file with the mode asked for; what it opens reads
  // and writes as a plain (blocking) descriptor.
  const UniqueFd made = open_regular(dir_ / "new", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(made);
  EXPECT_EQ(::fcntl(made.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(write_all(made.get(), "abc"), 0);
  EXPECT_EQ(slurp(dir_ / "new"), "abc");
}

TEST(LoopbackListener, PicksAFreePortAndKeepsItFromASecondListener) {
  std::uint16_t port = 0;
  // Port 0 goes in, and the port that was picked is written back.
  const UniqueFd first = listen_loopback(port);
  ASSERT_TRUE(first) << errno;
  ASSERT_NE(port, 0);
  EXPECT_TRUE(::fcntl(first.get(), F_GETFD) & FD_CLOEXEC);
  std::uint16_t same = port;
  // Asking for the port already held fails and sets errno to EADDRINUSE.
  const UniqueFd second = listen_loopback(same);
  EXPECT_FALSE(second);
  EXPECT_EQ(errno, EADDRINUSE);

  const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
}

TEST(Deadline, WholeMillisecondsRoundedUp) {
  using namespace std::chrono;
  const steady_clock::time_point now{seconds(100)};
  // Times in the past and zero give 0. Any remainder rounds up: 1 ns gives 1 and 1.5 ms gives 2.
  // 3000 ms is exact. A hundred years is clamped to INT_MAX.
  const std::pair<steady_clock::duration, int> cases[] = {
      {-seconds(1), 0},        {nanoseconds(0), 0},        {nanoseconds(1), 1},
      {microseconds(1500), 2}, {milliseconds(3000), 3000}, {hours(24 * 365 * 100), INT_MAX},
  };
  for (const auto& [left, ms] : cases) EXPECT_EQ(ms_until(now + left, now), ms) << left.count();
}

}  // namespace
}  // namespace orv
