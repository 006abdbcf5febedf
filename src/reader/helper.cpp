#include "reader/helper.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core/deadline.h"
#include "core/file_io.h"
#include "reader/atspi_backend.h"
#include "reader/reader.h"
#include "reader/rules.h"

namespace orv::reader {

// The exchange over the socket (host byte order; both ends are this program):
//   at start, parent -> helper: u32 n, then n x i32, the ids already seen;
//   request, parent -> helper:  i32 exclude_pid;
//   reply, helper -> parent:    i32 newly seen id (INT32_MIN: none), u8 has record,
//                               u32 length, the record's bytes.

namespace {

constexpr int kChannelFd = 3;  // the helper's end of the socket
constexpr std::int32_t kNone = INT32_MIN;

bool send_bytes(int fd, const void* data, std::size_t len) {
  return send_all(fd, std::string_view(static_cast<const char*>(data), len), MSG_NOSIGNAL) == 0;
}

// Reads exactly `len` bytes; with a deadline, gives up once it has passed.
bool read_bytes(int fd, void* data, std::size_t len, const std::chrono::steady_clock::time_point* deadline = nullptr) {
  if (!deadline) return read_exact(fd, data, len) == 0;
  char* p = static_cast<char*>(data);
  while (len > 0) {
    const int left = ms_until(*deadline);
    if (left == 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read_some(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- the parent's side ---------------------------------------------------------
// Only the front-text monitor thread reads, so this state needs no lock.

struct Running {
  pid_t pid = -1;
  UniqueFd fd;
};

Running g_helper;
std::vector<std::string> g_command;
std::unordered_set<int> g_seen;

void stop_helper() {
  g_helper.fd.close();
  if (g_helper.pid > 0) {
    kill(g_helper.pid, SIGKILL);
    while (waitpid(g_helper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  g_helper = {};
}

std::vector<std::string> default_command() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return {helper_path_beside(std::string(buf, static_cast<std::size_t>(n))), HELPER_ARG};
}

bool start_helper() {
  std::vector<std::string> cmd = g_command;
  if (cmd.empty()) cmd = default_command();
  // Missing, there is nothing to start: no child that would only fail to exec.
  if (cmd.empty() || access(cmd[0].c_str(), X_OK) != 0) return false;
  std::vector<char*> argv;
  for (auto& a : cmd) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GLib before 2.76 keeps the pages of the small blocks a reading's replies freed in
  // its slice allocator for good; plain malloc gives them back after the reading.
  static char slice_malloc[] = "G_SLICE=always-malloc";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "G_SLICE=", 8) != 0) envp.push_back(*e);
  envp.push_back(slice_malloc);
  envp.push_back(nullptr);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  UniqueFd ours(sv[0]);
  UniqueFd theirs(sv[1]);
  UniqueFd devnull = open_fd("/dev/null", O_RDWR);
  if (!devnull) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the parent has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null_fd = devnull.get();
    if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) _exit(127);
    // dup2 onto itself would keep close-on-exec.
    if (theirs.get() == kChannelFd ? fcntl(kChannelFd, F_SETFD, 0) < 0 : dup2(theirs.get(), kChannelFd) < 0) _exit(127);
    // Nothing of ours beyond the channel: close_range leaves 0..3.
    close_range(kChannelFd + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The helper's end closed here, so its exit reads as the end of the channel.
  theirs.close();
  devnull.close();
  if (pid < 0) return false;
  g_helper = {pid, std::move(ours)};
  std::vector<std::int32_t> seed;
  seed.push_back(static_cast<std::int32_t>(g_seen.size()));
  for (int p : g_seen) seed.push_back(p);
  if (!send_bytes(g_helper.fd.get(), seed.data(), seed.size() * sizeof(std::int32_t))) {
    stop_helper();
    return false;
  }
  return true;
}

char* read_front_via_helper(int exclude_pid) {
  if (g_helper.pid <= 0 && !start_helper()) return nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READING_BOUND_MS);
  std::int32_t req = exclude_pid;
  std::int32_t seen = 0;
  std::uint8_t has = 0;
  std::uint32_t len = 0;
  if (!send_bytes(g_helper.fd.get(), &req, sizeof req) ||
      !read_bytes(g_helper.fd.get(), &seen, sizeof seen, &deadline) ||
      !read_bytes(g_helper.fd.get(), &has, sizeof has, &deadline) ||
      !read_bytes(g_helper.fd.get(), &len, sizeof len, &deadline)) {
    stop_helper();
    return nullptr;
  }
  if (seen != kNone) g_seen.insert(seen);
  char* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(len) + 1));
  if (!out || !read_bytes(g_helper.fd.get(), out, len, &deadline)) {
    std::free(out);
    stop_helper();
    return nullptr;
  }
  out[len] = '\0';
  if (!has) {
    std::free(out);
    return nullptr;
  }
  return out;
}

}  // namespace

std::string helper_path_beside(const std::string& exe) {
  const std::size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/" + HELPER_PROGRAM;
}

void set_helper_command(std::vector<std::string> argv) {
  stop_helper();
  g_command = std::move(argv);
}

int helper_pid() { return g_helper.pid; }

// --- the helper's side ---------------------------------------------------------

int helper_main() {
  const int fd = kChannelFd;
  // The replies of a reading are made on GDBus's own thread; one arena for both
  // threads lets what a reading frees go back to the system after it (below).
  mallopt(M_ARENA_MAX, 1);
  ReaderState state;
  std::int32_t n = 0;
  if (!read_bytes(fd, &n, sizeof n) || n < 0) return 1;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t p = 0;
    if (!read_bytes(fd, &p, sizeof p)) return 1;
    state.seen_pids.insert(p);
  }
  AtspiDesktop desktop;
  while (true) {
    std::int32_t exclude = 0;
    if (!read_bytes(fd, &exclude, sizeof exclude)) return 0;
    const auto cut = std::chrono::steady_clock::now() + std::chrono::milliseconds(READING_CUT_MS);
    std::optional<std::string> record;
    state.newly_seen.reset();
    if (desktop.begin_reading(cut)) record = read_front(desktop, exclude, state, cut);
    // Whatever became of the reading (cut, given up, an application gone quiet), all it
    // held goes now, and the heap's free pages go back to the system.
    desktop.end_reading();
    malloc_trim(0);
    std::int32_t seen = state.newly_seen ? *state.newly_seen : kNone;
    std::uint8_t has = record ? 1 : 0;
    std::uint32_t len = record ? static_cast<std::uint32_t>(record->size()) : 0;
    if (!send_bytes(fd, &seen, sizeof seen) || !send_bytes(fd, &has, sizeof has) || !send_bytes(fd, &len, sizeof len) ||
        (record && !send_bytes(fd, record->data(), record->size())))
      return 0;
  }
}

}  // namespace orv::reader

extern "C" char* orv_ax_read_front(int exclude_pid) { return orv::reader::read_front_via_helper(exclude_pid); }

extern "C" void orv_free(char* text) { std::free(text); }
