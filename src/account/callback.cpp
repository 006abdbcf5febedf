#include "account/callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "account/text.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/utf.h"

namespace orv::account {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while suspended

constexpr std::size_t kHeadLimit = 8192;
constexpr std::size_t kValueChars = 512;
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Maplewick</title></head>"
    "<body style=\"font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;background:#f4f6f8;"
    "color:#1c2430;margin:0;padding:64px 24px\">"
    "<div style=\"max-width:520px;margin:0 auto;background:#fff;border-radius:22px;padding:32px\">"
    "<p style=\"font-size:12px;font-weight:700;letter-spacing:.12em;text-transform:uppercase;"
    "color:#0f7b6c;margin:0 0 8px\">Maplewick</p>"
    "<h1 style=\"margin:0 0 12px;color:#0b1f3a\">You can go back to the app.</h1>"
    "<p style=\"color:#5c6b7e;line-height:1.6\">This window can be closed.</p>"
    "</div></body></html>";

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: nothing to do about it
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Up to the end of the head, the buffer's size, the peer's close or a failed
// receive (the 5 s time-out included), whichever comes first.
std::string read_head(int fd) {
  std::vector<char> buf(kHeadLimit, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::string_view(buf.data(), got).find("\r\n\r\n") != std::string_view::npos) break;
  }
  return std::string(buf.data(), got);
}

// The query of a GET "/callback" request line, or false for anything else.
bool callback_query(std::string_view head, std::string& query) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.size() < head.size() && line.ends_with('\r')) line.remove_suffix(1);
  const auto words = split_words(line);
  if (words.size() < 2 || words[0] != "GET") return false;
  const std::string_view target = words[1];
  const std::size_t q = target.find('?');
  if (target.substr(0, q) != "/callback") return false;
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  return true;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> kept;  // ordered by byte: the payload's key order
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string key = percent_decode(piece.substr(0, eq));
      if (key == "code" || key == "state" || key == "error") {
        const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        kept[key] = std::string(first_chars(percent_decode(raw), kValueChars));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return kept;
}

std::string callback_payload(const std::map<std::string, std::string>& kept, std::uint16_t port) {
  JsonWriter w;
  w.begin_object();
  bool port_written = false;
  for (const auto& [key, value] : kept) {
    if (!port_written && key > "port") {
      w.key("port").value(port);
      port_written = true;
    }
    w.key(key).value(value);
  }
  if (!port_written) w.key("port").value(port);
  return w.end_object().take();
}

void emit(const EventSink& sink, std::string payload) {
  try {
    sink(std::string(kCallbackEvent), std::move(payload));
  } catch (...) {
    // A failed emit changes nothing: the receiver has served its one callback.
  }
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view callback_page() { return kPage; }

std::optional<std::string> callback_event_for_head(std::string_view head, std::uint16_t port) {
  std::string query;
  if (!callback_query(lossy_utf8(head), query)) return std::nullopt;
  return callback_payload(parse_query(query), port);
}

std::string percent_decode(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(component[i]);
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < component.size() &&
               hex_digit(component[i + 1]) >= 0 &&
               hex_digit(component[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(component[i + 1]) * 16 + hex_digit(component[i + 2]));
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return lossy_utf8(bytes);
}

void account_callback_loop(int listener, std::uint16_t port, EventSink sink, Clock::duration wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (true) {
    if (Clock::now() > deadline) {
      JsonWriter w;
      w.begin_object().key("error").value("timeout").key("port").value(port).end_object();
      emit(sink, w.take());
      ::close(listener);
      return;
    }
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // sleep_for carries on after a signal for the rest of its time.
      const bool idle = errno == EAGAIN || errno == EWOULDBLOCK;
      std::this_thread::sleep_for(std::chrono::milliseconds(idle ? 100 : 200));
      continue;
    }
    const int flags = ::fcntl(conn, F_GETFL);
    if (flags >= 0) (void)::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = 5;
    (void)::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    const std::string head = lossy_utf8(read_head(conn));
    std::string query;
    if (!callback_query(head, query)) {
      write_all(conn, kNotFound);
      ::close(conn);
      continue;
    }
    const auto kept = parse_query(query);
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(kPage.size()) + "\r\n\r\n";
    reply += kPage;
    write_all(conn, reply);
    emit(sink, callback_payload(kept, port));
    ::close(conn);
    ::close(listener);
    return;
  }
}

Outcome<std::uint16_t> ov_account_listen(EventSink sink, Clock::duration wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure{os_error_text(errno)};
  auto fail = [fd](int err) {
    ::close(fd);
    return Failure{os_error_text(err)};
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd, 128) != 0) return fail(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno);
  const std::uint16_t port = ntohs(addr.sin_port);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  try {
    std::thread(account_callback_loop, fd, port, std::move(sink), wait).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().value());
  }
  return port;
}

}  // namespace orv::account
