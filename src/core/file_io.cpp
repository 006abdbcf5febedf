#include "core/file_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "core/os_error.h"

namespace orv {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close is interrupted: never retry it.
  const int rc = ::close(release());
  return rc != 0 && errno != EINTR ? errno : 0;
}

UniqueFd open_fd(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a regular file never takes nothing; do not spin
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int send_all(int fd, std::string_view data, int flags) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EPIPE;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ssize_t read_some(int fd, void* buf, std::size_t len) {
  ssize_t n;
  do n = ::read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pread_some(int fd, void* buf, std::size_t len, off_t offset) {
  ssize_t n;
  do n = ::pread(fd, buf, len, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t recv_some(int fd, void* buf, std::size_t len, int flags) {
  ssize_t n;
  do n = ::recv(fd, buf, len, flags);
  while (n < 0 && errno == EINTR);
  return n;
}

int read_exact(int fd, void* buf, std::size_t len) {
  char* p = static_cast<char*>(buf);
  while (len > 0) {
    const ssize_t n = read_some(fd, p, len);
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

int read_all(int fd, std::string& out) {
  // One allocation for the whole file, read straight into it: regrowing a large
  // buffer costs more in page faults than the reading itself.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) {
      const std::size_t had = out.size(), expected = static_cast<std::size_t>(st.st_size - at);
      out.resize(had + expected);
      std::size_t got = 0;
      while (got < expected) {
        const ssize_t n = read_some(fd, out.data() + had + got, expected - got);
        if (n < 0) {
          const int err = errno;
          out.resize(had + got);
          return err;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      out.resize(had + got);
      if (got < expected) return 0;  // it shrank meanwhile: that was all
    }
  }
  // What is left: a file that grew meanwhile, or one whose length says nothing.
  char buf[65536];
  for (;;) {
    const ssize_t n = read_some(fd, buf, sizeof buf);
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int lock_fd(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

UniqueFd listen_loopback(std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const auto fail = [&fd] {
    const int err = errno;
    fd.close();
    errno = err;
    return std::move(fd);
  };
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
  if (::listen(fd.get(), 128) != 0) return fail();
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail();
  port = ntohs(addr.sin_port);
  return fd;
}

UniqueFd open_regular(const fs::path& path, int flags, mode_t mode) {
  UniqueFd fd = open_fd(path, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, mode);
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    fd.close();
    errno = err;
    return fd;
  }
  if (!S_ISREG(st.st_mode)) {
    fd.close();
    errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    return fd;
  }
  // Reads and writes of a regular file never wait anyway; drop the flag so that
  // nothing downstream mistakes a short count for EAGAIN.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int chmod_no_follow(const fs::path& path, mode_t mode) {
  // O_PATH opens without reading anything (no FIFO waits, no device wakes up).
  UniqueFd fd = open_fd(path, O_PATH | O_NOFOLLOW);
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return kNotRegularFile;
  // A descriptor opened with O_PATH takes no fchmod; its /proc name reaches the very
  // file that was opened, whatever has been renamed into `path` since.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(self.c_str(), mode) != 0) return errno;
  return 0;
}

int make_private_dirs(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir)
    if (const int err = make_private_dirs(parent)) return err;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int sync_folder(const fs::path& folder) {
  UniqueFd fd = open_fd(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return errno;
  if (const int err = sync_fd(fd.get())) return err;
  return fd.close();
}

int rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return sync_folder(to.parent_path().empty() ? fs::path(".") : to.parent_path());
}

namespace {

// A new temporary file per the options; the path it got in `temp`.
UniqueFd create_temp(const fs::path& folder, const ReplaceOptions& o, fs::path& temp) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  if (!o.fixed_temp.empty()) {
    temp = folder / o.fixed_temp;
    // A leftover of a failed attempt. When it cannot go, why is the better answer
    // than the "exists" that the exclusive create then gives.
    const int removed = ::unlink(temp.c_str()) == 0 ? 0 : errno;
    UniqueFd fd = open_fd(temp, flags, o.mode);
    if (!fd && errno == EEXIST && removed != 0 && removed != ENOENT) errno = removed;
    return fd;
  }
  static std::atomic<std::uint64_t> counter{0};
  for (;;) {
    temp = folder / (o.temp_prefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
    UniqueFd fd = open_fd(temp, flags, o.mode);
    if (fd || errno != EEXIST) return fd;  // EEXIST: left by a copy that died; take the next name
  }
}

}  // namespace

Result<void> durable_replace(const fs::path& target, std::string_view content, const ReplaceOptions& options) {
  return durable_replace_with(
      target, [content](int fd) { return write_all(fd, content); }, options);
}

Result<void> durable_replace_with(const fs::path& target, const std::function<int(int fd)>& write,
                                  const ReplaceOptions& options) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp;
  UniqueFd fd = create_temp(folder, options, temp);
  if (!fd) return os_error(errno);
  int err = 0;
  if (options.force_mode && ::fchmod(fd.get(), options.mode) != 0) err = errno;
  if (err == 0) err = write(fd.get());
  if (err == 0) err = sync_fd(fd.get());
  if (const int closed = fd.close(); err == 0) err = closed;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_error(err);
  }
  if (const int synced = sync_folder(folder)) return os_error(synced);
  return {};
}

}  // namespace orv
