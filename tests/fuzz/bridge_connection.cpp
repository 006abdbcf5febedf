// One connection to the extension bridge over a socket pair: the input is all the
// client sends before closing its side; the reply must be one of the bridge's five,
// and only a 200 to a post may touch the snapshot.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "ext/server.h"
#include "fuzz_check.h"

using namespace orv;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Sends what it can of `bytes`, dropping what was sent; stops when the bridge closed
// early, or (with MSG_DONTWAIT) when the socket's buffer is full.
void send_bytes(int fd, std::string_view& bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const ext::Clock::time_point before{1s}, now{2s};

  ext::ExtSnapshotSlot slot;
  ext::ExtSnapshot old;
  old.hash = "h1";
  old.bundle = "chrome-extension";
  old.kind = "page";
  old.at = before;
  slot.snapshot = old;

  ext::ExtServerOptions o;
  o.now = [now] { return now; };
  o.receive_timeout = 1000ms;
  o.connection_deadline = 5000ms;
  o.drain_time = 100ms;

  // What fits in the socket's buffer is sent before serving; only the rest needs a
  // thread of its own.
  std::string_view rest = fuzz::as_text(data, size);
  send_bytes(fds[0], rest, MSG_DONTWAIT);
  auto finish = [fd = fds[0], &rest] {
    send_bytes(fd, rest, 0);
    ::shutdown(fd, SHUT_WR);
  };
  std::thread client;
  if (rest.empty()) {
    finish();
  } else {
    client = std::thread(finish);
  }
  ext::serve_extension_connection(fds[1], kToken, slot, o);
  if (client.joinable()) client.join();
  const std::string reply = read_all(fds[0]);
  ::close(fds[0]);

  const std::string ok_text = ext::json_reply("200 OK", R"({"ok":true})");
  const bool allowed = reply.empty() || reply == ok_text ||
                       reply == ext::json_reply("200 OK", R"({"ok":true,"app":"Orvella"})") ||
                       reply == ext::json_reply("400 Bad Request", R"({"ok":false})") ||
                       reply == ext::json_reply("403 Forbidden", R"({"ok":false})") ||
                       reply == ext::json_reply("404 Not Found", R"({"ok":false})");
  FUZZ_CHECK(allowed);

  FUZZ_CHECK(slot.snapshot.has_value());
  const ext::ExtSnapshot& s = *slot.snapshot;
  const bool untouched =
      s.hash == old.hash && s.kind == old.kind && s.site.empty() && s.title.empty() && s.text.empty() && s.at == before;
  if (reply != ok_text) FUZZ_CHECK(untouched);
  FUZZ_CHECK(s.bundle == "chrome-extension" && s.pid == 0 && !s.kind.empty());
  FUZZ_CHECK(s.at == before || s.at == now);
  return 0;
}
