// POSIX file and socket work in one place: a scoped descriptor, reads and writes
// that ride out interruptions and short counts, file locks, and the durable
// replace (temporary file, fsync, rename, fsync of the folder) that every writer
// of the data directory uses. Failures are errno values, or an os_error (the
// errno with its text in the program's form, "{message} (os error {number})").
// Thread contract: every function may be called from any thread; a descriptor is
// used by one thread at a time, as the system itself requires for whole writes.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// An open descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now: 0, or the errno of a failed close (the descriptor is gone either way).
  int close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried when interrupted. On failure the result is
// empty and errno tells why.
UniqueFd open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Every byte of `data`, through short writes and interruptions: 0 or the errno.
int write_all(int fd, std::string_view data);

// Every byte of `data` through send(2) with `flags` (MSG_NOSIGNAL, MSG_DONTWAIT…),
// through short sends and interruptions: 0 or the errno (EPIPE when the socket
// takes nothing).
int send_all(int fd, std::string_view data, int flags);

// One read(2), pread(2) at `offset`, or recv(2) with `flags`, retried when
// interrupted: the count, 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, void* buf, std::size_t len);
ssize_t pread_some(int fd, void* buf, std::size_t len, off_t offset);
ssize_t recv_some(int fd, void* buf, std::size_t len, int flags = 0);

// Exactly `len` bytes into `buf`: 0, the errno of a failed read, or EPIPE when
// the file or stream ends first.
int read_exact(int fd, void* buf, std::size_t len);

// Appends the rest of the file to `out`, sized from the file's length up front:
// 0, or the errno of a failed read (`out` then holds what came before it).
int read_all(int fd, std::string& out);

// fsync(2), retried when interrupted: 0 or the errno.
int sync_fd(int fd);

// flock(2) with `operation` (LOCK_EX, LOCK_EX | LOCK_NB…), retried when
// interrupted: 0 or the errno (EWOULDBLOCK: another holds it).
int lock_fd(int fd, int operation);

// A TCP socket listening on 127.0.0.1:`port` with address reuse (never port
// sharing, so a second listener on the same port fails), backlog 128,
// close-on-exec. Port 0 asks the system for a free one; `port` then holds it. On
// failure the result is empty and errno tells why.
UniqueFd listen_loopback(std::uint16_t& port);

// Opens a file that anything may stand in place of (a file of the data folder):
// never waits (O_NONBLOCK: a named pipe would block for good), never follows a link
// at its last step (O_NOFOLLOW), and keeps it only when it is a regular file. On
// failure the result is empty and errno tells why: ELOOP for a link, EISDIR for a
// folder, kNotRegularFile for anything else (a FIFO, a device, a socket); the
// other errors are open(2)'s. O_CREAT in `flags` creates the file with `mode`.
inline constexpr int kNotRegularFile = EINVAL;
UniqueFd open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Sets `mode` on the folder or regular file at `path` without following a link
// there: 0, or the errno (ELOOP when `path` is a link, kNotRegularFile when it is
// neither a folder nor a regular file; the folder or file is then left as it is).
int chmod_no_follow(const std::filesystem::path& path, mode_t mode);

// Creates `dir` and any missing parents with mode 0700, so a folder of ours is
// private from its creation: 0, or the errno (ENOTDIR when something that is not a
// folder holds a name on the way). An existing folder is left as it is.
int make_private_dirs(const std::filesystem::path& dir);

// Flushes a folder, so the names just made or replaced in it survive a crash:
// 0 or the errno.
int sync_folder(const std::filesystem::path& folder);

// Renames `from` over `to` (same folder) and flushes that folder: 0 or the errno.
int rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// How durable_replace names and makes its temporary file, always in the target's
// folder (a rename never crosses file systems).
struct ReplaceOptions {
  // A fixed name, for writers that keep each other out with a lock: a leftover of
  // a failed attempt is removed first, then the name is created anew (never
  // opened as it is). Empty: "<temp_prefix><pid>-<n>.tmp", a name that no other
  // writer in this or another process uses.
  std::string fixed_temp;
  std::string temp_prefix = ".tmp-";
  // Mode of the new file (before the umask).
  mode_t mode = 0666;
  // Also set `mode` on the new file, whatever the umask.
  bool force_mode = false;
};

// Replaces `target` whole with `content`: written to a new temporary file beside
// it, flushed to the disk, renamed over it, and the rename flushed through the
// folder. The error is the first failure's text; on failure the temporary file is
// removed and `target` is as it was (unless only the folder's flush failed,
// after the rename).
Result<void> durable_replace(const std::filesystem::path& target, std::string_view content,
                             const ReplaceOptions& options = {});

// The same, with the new content written by `write` to the temporary file's
// descriptor; it answers 0 or an errno.
Result<void> durable_replace_with(const std::filesystem::path& target, const std::function<int(int fd)>& write,
                                  const ReplaceOptions& options = {});

}  // namespace orv
