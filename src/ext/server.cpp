#include "ext/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/deadline.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf.h"
#include "ext/payload.h"

namespace orv::ext {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kFailBody = R"({"ok":false})";

// One accepted connection: buffered reads bounded by the receive time-out and the
// connection's overall deadline.
class Connection {
 public:
  enum class Read { ok, error, too_long };

  Connection(int fd, const ExtServerOptions& o) : fd_(fd), opts_(o), deadline_(Clock::now() + o.connection_deadline) {}

  // Bytes up to and including the first "\n", or all that is left before the end of
  // the stream (empty once it has ended). Counts against the head limit.
  Read read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        Read r = fill();
        if (r != Read::ok) return r;
        if (len_ == 0) return Read::ok;  // end of stream
      }
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(memchr(start, '\n', len_ - pos_));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : len_ - pos_;
      head_bytes_ += take;
      if (head_bytes_ > EXT_HEAD_LIMIT) return Read::too_long;
      line.append(start, take);
      pos_ += take;
      if (nl) return Read::ok;
    }
  }

  // Exactly `n` bytes; false when the stream ends early or a read fails.
  bool read_exact(std::string& out, std::size_t n) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == len_) {
        if (fill() != Read::ok || len_ == 0) return false;
      }
      const std::size_t take = std::min(n - out.size(), len_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

  void reply(std::string_view status, std::string_view body) { write_json_reply(fd_, status, body); }

  // Ends the sending side, reads briefly what the client still sends, then closes:
  // a client that sent more than was read still gets the reply rather than a reset.
  void close_gracefully() {
    ::shutdown(fd_, SHUT_WR);
    const auto until = std::min(Clock::now() + opts_.drain_time, deadline_);
    char scratch[4096];
    std::size_t drained = 0;
    while (drained < (std::size_t{1} << 20)) {
      const int wait = ms_until(until);
      if (wait <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const ssize_t n = recv_some(fd_, scratch, sizeof scratch);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }

 private:
  // Refills the buffer: len_ bytes at pos_ 0, len_ 0 at the end of the stream.
  Read fill() {
    pos_ = len_ = 0;
    for (;;) {
      const auto until = std::min(Clock::now() + opts_.receive_timeout, deadline_);
      const int wait = ms_until(until);
      if (wait <= 0) return Read::error;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return Read::error;  // time-out, or poll failed
      const ssize_t n = recv_some(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EAGAIN) continue;
      if (n < 0) return Read::error;
      len_ = static_cast<std::size_t>(n);
      return Read::ok;
    }
  }

  int fd_;
  const ExtServerOptions& opts_;
  Clock::time_point deadline_;
  char buf_[EXT_READ_BUFFER];
  std::size_t pos_ = 0, len_ = 0;
  std::size_t head_bytes_ = 0;
};

struct Head {
  std::string method, target, host, origin, token;
  std::uint64_t content_length = 0;
};

// Unsigned decimal with one optional leading "+"; anything else reads as 0.
std::uint64_t parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

void parse_header(std::string_view line, Head& h) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(trim_white_space(line.substr(0, colon)));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view value = trim_white_space(line.substr(colon + 1));
  if (name == "host") {
    h.host = value;
  } else if (name == "origin") {
    h.origin = value;
  } else if (name == "x-orv-token") {
    h.token = value;
  } else if (name == "content-length") {
    h.content_length = parse_content_length(value);
  }
}

// Same length and same bytes, without stopping at the first difference.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool passes_checks(const Head& h, const std::string& token, const ExtServerOptions& o) {
  const std::string port = std::to_string(o.host_port);
  if (h.host != "127.0.0.1:" + port && h.host != "localhost:" + port) return false;
  constexpr std::string_view kPrefix = "chrome-extension://";
  if (h.origin.size() < kPrefix.size() || !h.origin.starts_with(kPrefix)) return false;
  return same_token(h.token, token);
}

// Everything one connection gets; returns true when a reply was written.
bool serve_connection(Connection& c, const std::string& token, ExtSnapshotSlot& slot, const ExtServerOptions& o) {
  Head h;
  std::string line;
  if (c.read_line(line) != Connection::Read::ok || !is_valid_utf8(line)) return false;
  {
    auto words = split_words(line);
    if (!words.empty()) h.method = words[0];
    if (words.size() > 1) h.target = words[1];
  }
  for (;;) {
    if (c.read_line(line) != Connection::Read::ok) return false;
    if (line.empty() || line == "\n" || line == "\r\n") break;
    if (!is_valid_utf8(line)) return false;
    parse_header(line, h);
  }

  if (!passes_checks(h, token, o)) {
    c.reply(kForbidden, kFailBody);
    return true;
  }
  if (h.method == "GET" && h.target == "/v1/ping") {
    c.reply(kOk, R"({"ok":true,"app":"Orvella"})");
    return true;
  }
  if (h.method != "POST" || h.target != "/v1/text" || h.content_length > EXT_BODY_LIMIT) {
    c.reply(kNotFound, kFailBody);
    return true;
  }

  std::string body;
  if (!c.read_exact(body, static_cast<std::size_t>(h.content_length))) return false;
  auto payload = read_payload(body);
  if (!payload) {
    c.reply(kBadRequest, kFailBody);
    return true;
  }
  const Clock::time_point now = o.now ? o.now() : Clock::now();
  std::lock_guard lock(slot.mu);
  if (payload->keepalive) {
    if (slot.snapshot && slot.snapshot->hash == payload->hash) slot.snapshot->at = now;
  } else {
    ExtSnapshot s;
    s.hash = std::move(payload->hash);
    s.bundle = "chrome-extension";
    s.kind = payload->kind.empty() ? "page" : std::move(payload->kind);
    s.site = std::move(payload->site);
    s.title = std::move(payload->title);
    s.text = std::move(payload->text);
    s.pid = 0;
    s.at = now;
    slot.snapshot = std::move(s);
  }
  // Answered under the lock: once the client sees 200 the monitor finds the text.
  c.reply(kOk, R"({"ok":true})");
  return true;
}

}  // namespace

std::string json_reply(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

void write_json_reply(int fd, std::string_view status, std::string_view body) {
  (void)send_all(fd, json_reply(status, body), MSG_NOSIGNAL);
}

Result<int> open_ext_listener(std::uint16_t port) {
  UniqueFd fd = listen_loopback(port);
  if (!fd) {
    const int e = errno;
    Error error = os_error(e);
    errno = e;
    return error;
  }
  return fd.release();
}

void serve_extension(int listener, const std::string& token, ExtSnapshotSlot& slot, const ExtServerOptions& options) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EBADF || e == EINVAL || e == ENOTSOCK) return;  // the listener is gone
      // Out of descriptors or memory: give the system a moment instead of spinning.
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        std::this_thread::sleep_for(milliseconds(100));
      }
      continue;
    }
    serve_extension_connection(fd, token, slot, options);
  }
}

void serve_extension_connection(int fd, const std::string& token, ExtSnapshotSlot& slot,
                                const ExtServerOptions& options) {
  const UniqueFd owned(fd);
  // The reply is a few dozen bytes, but a peer that never reads must not stall us.
  const timeval send_timeout{static_cast<time_t>(options.receive_timeout.count() / 1000),
                             static_cast<suseconds_t>(options.receive_timeout.count() % 1000 * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  {
    Connection c(fd, options);
    if (serve_connection(c, token, slot, options)) c.close_gracefully();
  }
}

Result<int> bind_extension_port(const ExtServerOptions& options) {
  auto listener = open_ext_listener(options.port);
  if (!listener) {
    const std::string line =
        "Orvella: extension port " + std::to_string(options.port) + " busy; extension channel off\n";
    (void)write_all(options.error_fd, line);
  }
  return listener;
}

void extension_server_loop(std::string token, std::shared_ptr<ExtSnapshotSlot> slot, ExtServerOptions options) {
  const auto listener = bind_extension_port(options);
  if (!listener) return;
  const UniqueFd owned(*listener);
  serve_extension(*listener, token, *slot, options);
}

}  // namespace orv::ext
