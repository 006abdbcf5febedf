#include "account/callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "account/text.h"
#include "core/deadline.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/thread.h"
#include "core/utf.h"

namespace orv::account {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while suspended

constexpr std::size_t kValueChars = 512;
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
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

void emit(const EventSink& sink, std::string payload) {
  try {
    sink(std::string(kCallbackEvent), std::move(payload));
  } catch (...) {
    // A failed emit changes nothing: the receiver has served its one callback.
  }
}

// One accepted connection: its head so far and when its time is up.
struct Connection {
  UniqueFd fd;
  std::string head;
  Clock::time_point idle_until;  // the read time-out, from the last byte
  Clock::time_point bound;       // the whole connection's limit
  Clock::time_point due() const { return std::min(idle_until, bound); }
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

std::string_view callback_page() { return kPage; }

bool head_complete(std::string_view received) {
  return received.size() >= kHeadLimit || received.find("\r\n\r\n") != std::string_view::npos;
}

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

std::string percent_decode(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(component[i]);
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < component.size() && hex_digit_value(component[i + 1]) >= 0 &&
               hex_digit_value(component[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit_value(component[i + 1]) * 16 + hex_digit_value(component[i + 2]));
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return lossy_utf8(bytes);
}

bool caller_allowed(std::string_view received, std::uint16_t port) {
  const std::string head = lossy_utf8(received.substr(0, kHeadLimit));
  const std::string ours_by_address = "127.0.0.1:" + std::to_string(port);
  const std::string ours_by_name = "localhost:" + std::to_string(port);
  std::string_view rest = head;
  bool first = true;
  bool ended = false;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    if (line.empty()) {
      ended = true;
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    // Only what the browser's redirect to us sends: a top-level navigation (no
    // Origin; when it names its kind, a document's navigation) to this very host
    // and port. A page's fetch carries an Origin, and a rebound name its own Host.
    if (equals_ascii_folded(name, "origin")) return false;
    if (equals_ascii_folded(name, "host") && value != ours_by_address && value != ours_by_name) return false;
    if (equals_ascii_folded(name, "sec-fetch-mode") && !equals_ascii_folded(value, "navigate")) return false;
    if (equals_ascii_folded(name, "sec-fetch-dest") && !equals_ascii_folded(value, "document")) return false;
  }
  // A head cut at the limit may hide any of these further on.
  return ended || received.size() < kHeadLimit;
}

CallbackAnswer answer_head(std::string_view received, std::uint16_t port) {
  const std::string head = lossy_utf8(received.substr(0, kHeadLimit));
  std::string query;
  if (!callback_query(head, query) || !caller_allowed(received, port)) return {std::string(kNotFound), std::nullopt};
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(kPage.size()) + "\r\n\r\n";
  reply += kPage;
  return {std::move(reply), callback_payload(parse_query(query), port)};
}

void account_callback_loop(int listener, std::uint16_t port, EventSink sink, Clock::duration wait,
                           ConnectionLimits limits) {
  const UniqueFd owned(listener);
  const Clock::time_point deadline = Clock::now() + wait;
  std::vector<Connection> conns;
  conns.reserve(kMaxConnections);
  Clock::time_point accept_after{};  // a pause after an accept failure other than would-block
  std::vector<pollfd> fds;

  // Answers the connection at `i` and closes it; true when that was the callback.
  auto serve = [&](std::size_t i) {
    const CallbackAnswer answer = answer_head(conns[i].head, port);
    // The replies are under 1 KB and each goes to a fresh connection, whose send
    // buffer always has room for them: a non-blocking send never has to wait here.
    // A failure means the browser went away: nothing to do about it.
    (void)send_all(conns[i].fd.get(), answer.reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (answer.payload) emit(sink, *answer.payload);
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
    return answer.payload.has_value();
  };

  while (true) {
    Clock::time_point now = Clock::now();
    if (now > deadline) {
      JsonWriter w;
      w.begin_object().key("error").value("timeout").key("port").value(port).end_object();
      emit(sink, w.take());
      return;
    }
    // A connection whose time is up is judged on what arrived, as when it closes.
    for (std::size_t i = 0; i < conns.size();) {
      if (now < conns[i].due()) {
        ++i;
      } else if (serve(i)) {
        return;
      }
    }

    Clock::time_point wake = deadline;
    for (const Connection& c : conns) wake = std::min(wake, c.due());
    const bool room = conns.size() < kMaxConnections;
    const bool accepting = room && now >= accept_after;
    if (room && !accepting) wake = std::min(wake, accept_after);

    fds.clear();
    for (const Connection& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
    if (accepting) fds.push_back({listener, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), ms_until(wake, now)) < 0) continue;  // EINTR
    now = Clock::now();

    // Reads first: each connection's bytes go to its own head, up to the limit.
    for (std::size_t i = 0, k = 0; i < conns.size(); ++k) {
      if (fds[k].revents == 0) {
        ++i;
        continue;
      }
      Connection& c = conns[i];
      const std::size_t before = c.head.size();
      c.head.resize(kHeadLimit);
      const ssize_t n = recv_some(c.fd.get(), c.head.data() + before, kHeadLimit - before);
      c.head.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++i;
        continue;
      }
      if (n > 0) c.idle_until = now + limits.read_timeout;
      if (n > 0 && !head_complete(c.head)) {
        ++i;
        continue;
      }
      // The end of the head, the peer's close or a failed receive.
      if (serve(i)) {
        return;
      }
    }

    if (accepting && (fds.back().revents & POLLIN)) {
      while (conns.size() < kMaxConnections) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          conns.push_back({UniqueFd(fd), {}, now + limits.read_timeout, now + limits.connection_bound});
          continue;
        }
        if (errno == EINTR) continue;
        // Out of descriptors and the like: try again a little later rather than spin.
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_after = now + kAcceptPause;
        break;
      }
    }
  }
}

Result<std::uint16_t> ov_account_listen(EventSink sink, Clock::duration wait, ConnectionLimits limits) {
  std::uint16_t port = 0;
  UniqueFd fd = listen_loopback(port);
  if (!fd) return os_error(errno);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return os_error(errno);
  start_detached(account_callback_loop, fd.release(), port, std::move(sink), wait, limits);
  return port;
}

}  // namespace orv::account
