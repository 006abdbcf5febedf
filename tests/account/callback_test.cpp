// The sign-in callback receiver, over raw loopback sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/callback.h"

namespace orv::account {
namespace {

using namespace std::chrono_literals;

// Used as the default limit of Events::wait_for, as the limit of wait_until and as the receive
// time-out in read_to_end, so a receiver that never answers fails its test after 30 s instead of
// stalling the run.
constexpr auto kGuard = 30s;  // against a hang only; never a measured limit
// The receiver answers a callback at once, whatever else is connected; the slack over
// that is for a loaded machine, and stays below the 5 s read time-out so that only
// serving connections side by side can meet it.
constexpr auto kPromptly = 3s;
// The exact bytes every refused request gets back; round_trip returns the whole reply, so header
// order and the empty body are compared too.
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The events a receiver emits. Its thread may outlive a failed test, so what it
// writes to is kept alive by the sink itself.
struct Events {
  // Held through a shared_ptr so the sink lambda, copied into the receiver's thread, keeps the
  // mutex, condition variable and vector alive after the Events object and its test are gone.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> got;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  // Tests index this only after wait_for has returned true, so the entries they read have already
  // been appended.
  std::vector<std::pair<std::string, std::string>>& got = state->got;

  // The lambda captures the shared_ptr by value, not `this`; each call appends one (name, payload)
  // pair under the lock and wakes every waiter.
  EventSink sink() {
    return [s = state](std::string name, std::string payload) {
      std::lock_guard lock(s->mu);
      s->got.emplace_back(std::move(name), std::move(payload));
      s->cv.notify_all();
    };
  }
  // True once at least n events have arrived, false when `limit` passes first; the predicate form
  // rechecks the count on each wake-up, so an event emitted before the wait began is still
  // counted.
  bool wait_for(std::size_t n, std::chrono::steady_clock::duration limit = kGuard) {
    std::unique_lock lock(state->mu);
    return state->cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(state->mu);
    return got.size();
  }
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may overwrite errno, so connect's error is saved here and restored after the close.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes writing to a closed peer
// return an error instead of raising SIGPIPE, and an error just stops sending, leaving the reply
// to show what happened.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the peer sends until it closes (or resets) the connection.
std::string read_to_end(int fd) {
  // With a receive time-out, a receiver that keeps the connection open without closing makes recv
  // fail with EAGAIN after kGuard instead of blocking forever.
  timeval tv{};
  tv.tv_sec = std::chrono::seconds(kGuard).count();
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  // The marker makes a connection left open show in the compared text instead of passing for a
  // complete or empty reply.
  if (n < 0 && errno == EAGAIN) reply += "<still open>";
  return reply;
}

// Every "PORT" in `text` replaced by the receiver's port.
std::string with_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT", at))
    text.replace(at, 4, std::to_string(port));
  return text;
}

// Sends the bytes ("PORT" standing for the port), ends the sending side, and reads
// the reply to its end.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // A failed connect becomes a text that no expected reply equals, so the comparison fails with a
  // readable message.
  if (fd < 0) return "connect failed";
  // The write side is shut after sending, so the receiver sees end of input; this is what lets a
  // request without a blank line, such as "no version, peer closes", still be judged.
  send_all(fd, with_port(request, port));
  ::shutdown(fd, SHUT_WR);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

// Counts this process's descriptors by listing /proc/self/fd, skipping "." and ".."; the receiver
// runs in this process, so its accepted sockets are counted as well.
int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A slow client: sends `first` at once, then one more byte each `every` until the
// receiver answers or closes, or the test ends.
class Trickler {
 public:
  // The socket and the eventfd are opened before the thread starts, so the thread never sees them
  // unset.
  Trickler(std::uint16_t port, std::string first, std::chrono::milliseconds every)
      : fd_(connect_to(port)), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, first = std::move(first), every] {
      send_all(fd_, first);
      while (true) {
        // poll returns non-zero when the receiver sent data or closed the connection, when stop()
        // signalled the eventfd, or on an error; zero means the interval passed quietly, so one
        // more byte goes out. Any reply is left unread for reply().
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        // Any of those ends the trickle; nothing more is sent on that connection.
        if (::poll(p, 2, static_cast<int>(every.count())) != 0) return;  // answered, closed or stopped
        if (::send(fd_, "x", 1, MSG_NOSIGNAL) != 1) return;
        ++sent_;
      }
    });
  }
  // The thread is joined before both descriptors are closed, so it never polls or sends on a
  // closed descriptor.
  ~Trickler() {
    stop();
    ::close(fd_);
    ::close(stop_);
  }
  bool connected() const { return fd_ >= 0; }
  int trickled() const { return sent_.load(); }
  // Writing 1 makes the eventfd readable, which ends the thread's poll. A second call, such as
  // reply() followed by the destructor, only adds to the counter, and join is skipped once the
  // thread has been joined.
  void stop() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }
  // What the receiver sent before it closed the connection.
  std::string reply() {
    // The thread is stopped first so no byte goes out while the reply is read; an empty string
    // means the receiver closed without answering.
    stop();
    return read_to_end(fd_);
  }

 private:
  int fd_;
  int stop_;
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Checks `done` every 10 ms and returns false only when kGuard passes first.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The listener closes right after the event; allow the thread those few steps.
bool refused_soon(std::uint16_t port) {
  // Up to 3000 tries 10 ms apart, about 30 s; a connect that still succeeds means the listener is
  // open, and that socket is closed before the next try.
  for (int i = 0; i < 3000; ++i) {
    const int fd = connect_to(port);
    if (fd < 0 && errno == ECONNREFUSED) return true;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts a receiver that reports to this Events, with kCallbackWait and the default
// ConnectionLimits unless given; a failed listen is recorded as a test failure with its message.
std::uint16_t listen_or_fail(Events& ev, std::chrono::steady_clock::duration wait = kCallbackWait,
                             ConnectionLimits limits = {}) {
  auto out = ov_account_listen(ev.sink(), wait, limits);
  if (!out) ADD_FAILURE() << out.error().message;
  return out.value();
}

// The whole reply expected for an accepted callback: the fixed page with its byte length as
// Content-Length.
std::string ok_reply() {
  const std::string page(callback_page());
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + page;
}

// The browser's redirect to the receiver, as a plain client sends it.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n"; }

// `request` is sent as is after PORT is replaced; `name` labels the case in failure output.
struct ServedCase {
  std::string name;
  std::string request;
  std::string payload;  // PORT stands for the receiver's port
};

TEST(CallbackReceiver, ServesOneCallbackWithTheQueryValues) {
  // 600 percent-escaped copies of a two-byte UTF-8 character: 600 characters, 1200 bytes once
  // decoded.
  const std::string e600 = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "%C3%A9";
    return s;
  }();
  // The expected value: the same character unescaped 512 times, 1024 bytes, so the cut is counted
  // in characters, not bytes.
  const std::string e512 = [] {
    std::string s;
    for (int i = 0; i < 512; ++i) s += "\xC3\xA9";
    return s;
  }();
  // The expected payloads carry only code, error, port and state, keys in that order; other keys
  // are dropped, the last repeat wins, and bad escapes are kept as written.
  const ServedCase cases[] = {
      {"code and state", get("/callback?code=abc&state=xyz"), R"({"code":"abc","port":PORT,"state":"xyz"})"},
      {"error with state", get("/callback?error=access_denied&state=s1"),
       R"({"error":"access_denied","port":PORT,"state":"s1"})"},
      {"all keys and others", get("/callback?state=3&x=4&error=2&code=1"),
       R"({"code":"1","error":"2","port":PORT,"state":"3"})"},
      {"no query", get("/callback"), R"({"port":PORT})"},
      {"empty query", get("/callback?"), R"({"port":PORT})"},
      {"other keys only", get("/callback?token=t&Code=c"), R"({"port":PORT})"},
      {"repeated key keeps the last", get("/callback?code=a&code=b"), R"({"code":"b","port":PORT})"},
      {"empty pieces skipped", get("/callback?&&code=a&"), R"({"code":"a","port":PORT})"},
      {"bare key", get("/callback?code"), R"({"code":"","port":PORT})"},
      {"empty value", get("/callback?state="), R"({"port":PORT,"state":""})"},
      {"value holds =", get("/callback?code=a=b"), R"({"code":"a=b","port":PORT})"},
      {"escaped key", get("/callback?co%64e=x"), R"({"code":"x","port":PORT})"},
      {"plus and escaped plus", get("/callback?state=a+b%2Bc"), R"({"port":PORT,"state":"a b+c"})"},
      {"bad escape", get("/callback?code=%zz"), R"({"code":"%zz","port":PORT})"},
      {"percent at the end", get("/callback?code=50%"), R"({"code":"50%","port":PORT})"},
      {"short escape", get("/callback?code=%4"), R"({"code":"%4","port":PORT})"},
      {"escape of a quote and a control", get("/callback?code=%22%0A"), R"({"code":"\"\n","port":PORT})"},
      {"escaped invalid UTF-8", get("/callback?code=a%FFb%E2%82"),
       "{\"code\":\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\",\"port\":PORT}"},
      {"600 characters cut to 512", get("/callback?code=" + e600), R"({"code":")" + e512 + R"(","port":PORT})"},
      {"only the first line counts", "GET /callback?code=1 HTTP/1.1\r\nX: GET /callback?code=2\r\n\r\n",
       R"({"code":"1","port":PORT})"},
      {"line without CR", "GET /callback?code=lf HTTP/1.1\n\n", R"({"code":"lf","port":PORT})"},
      {"no version, peer closes", "GET /callback?code=q", R"({"code":"q","port":PORT})"},
      {"runs of blanks", "GET \t  /callback?code=t   HTTP/1.1\r\n\r\n", R"({"code":"t","port":PORT})"},
      {"Unicode blank", "GET\xC2\xA0/callback?code=nb HTTP/1.1\r\n\r\n", R"({"code":"nb","port":PORT})"},
      {"a body is not looked at", "GET /callback?code=h HTTP/1.1\r\nContent-Length: 9\r\n\r\ncode=body",
       R"({"code":"h","port":PORT})"},
      {"localhost by name", "GET /callback?code=n HTTP/1.1\r\nHost: localhost:PORT\r\n\r\n",
       R"({"code":"n","port":PORT})"},
      {"a browser's navigation",
       "GET /callback?code=b&state=s HTTP/1.1\r\nhost:  127.0.0.1:PORT \r\nSec-Fetch-Site: cross-site\r\n"
       "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nUser-Agent: x\r\n\r\n",
       R"({"code":"b","port":PORT,"state":"s"})"},
  };
  // Each case gets its own receiver, since one served callback ends a receiver.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    const std::uint16_t port = listen_or_fail(ev);
    EXPECT_EQ(round_trip(port, c.request), ok_reply());
    // ASSERT stops the test at the first case whose event never arrives, instead of indexing an
    // empty vector.
    ASSERT_TRUE(ev.wait_for(1));
    EXPECT_EQ(ev.got[0].first, "ov-account-callback");
    EXPECT_EQ(ev.got[0].second, with_port(c.payload, port));
  }
}

TEST(CallbackReceiver, AnswersOtherRequestsWith404AndKeepsWaiting) {
  // Another or lower-case method, a longer path or one with a trailing slash, an absolute URI, a
  // request line broken by CR LF, a leading empty line, and no bytes at all.
  const std::string not_found[] = {
      "POST /callback?code=a HTTP/1.1\r\n\r\n",
      "get /callback?code=a HTTP/1.1\r\n\r\n",
      "GET /callback/?code=a HTTP/1.1\r\n\r\n",
      "GET /callbacks?code=a HTTP/1.1\r\n\r\n",
      "GET /other HTTP/1.1\r\n\r\n",
      "GET http://127.0.0.1/callback?code=a HTTP/1.1\r\n\r\n",
      "GET\r\n/callback?code=a\r\n\r\n",
      "GET\r\n\r\n",
      "\r\nGET /callback?code=a HTTP/1.1\r\n\r\n",
      "",
  };
  // A single receiver serves every case: a 404 must leave it listening, which the real callback at
  // the end confirms.
  Events ev;
  const std::uint16_t port = listen_or_fail(ev);
  for (const auto& req : not_found) {
    SCOPED_TRACE(req);
    EXPECT_EQ(round_trip(port, req), k404);
    EXPECT_EQ(ev.count(), 0u);
  }
  EXPECT_EQ(round_trip(port, get("/callback?code=z")), ok_reply());
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ(ev.got[0].second, with_port(R"({"code":"z","port":PORT})", port));
}

// Only the browser's own redirect ends a sign-in: a top-level navigation to this
// host and port. A web page that found the port (a fetch, an image, a name rebound
// to the loopback address) gets the 404, and the receiver waits on for the browser.
TEST(CallbackReceiver, RefusesCallersOtherThanTheBrowsersRedirect) {
  // The accepted request line; each case adds headers that a plain navigation to this host and
  // port would not send.
  const std::string line = "GET /callback?code=c0de&state=s1 HTTP/1.1\r\n";
  // The request line runs past 8,192 bytes: the headers after it are never seen.
  const std::string padded = "GET /callback?code=c0de&state=s1&pad=" + std::string(8192, 'p') +
                             " HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nOrigin: https://evil.example\r\n\r\n";
  // The test expects a refusal for a Host that is missing, repeated or names another host or port,
  // for any Origin header (even "null" or empty), and for a destination that is an image or a
  // frame.
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"another site's fetch", line + "Host: evil.example\r\nOrigin: https://evil.example\r\n\r\n"},
      {"a name rebound to us", line + "Host: evil.example:PORT\r\n\r\n"},
      {"a fetch to our address", line + "Host: 127.0.0.1:PORT\r\nOrigin: https://evil.example\r\n\r\n"},
      {"an opaque origin", line + "Host: 127.0.0.1:PORT\r\norigin: null\r\n\r\n"},
      {"an empty origin", line + "ORIGIN:\r\nHost: 127.0.0.1:PORT\r\n\r\n"},
      {"no port", line + "Host: 127.0.0.1\r\n\r\n"},
      {"another port", line + "Host: 127.0.0.1:1\r\n\r\n"},
      {"a second host", line + "Host: 127.0.0.1:PORT\r\nHost: evil.example\r\n\r\n"},
      {"an image", line + "Host: 127.0.0.1:PORT\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n\r\n"},
      {"a frame", line + "Host: 127.0.0.1:PORT\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n\r\n"},
      {"a head cut before its headers", padded},
  };
  Events ev;
  const std::uint16_t port = listen_or_fail(ev);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = round_trip(port, c.request);
    // The cut head is answered before all of it was read: the reply may come with a reset.
    if (c.request != padded || !reply.empty()) {
      EXPECT_EQ(reply, k404);
    }
    EXPECT_EQ(ev.count(), 0u);
  }
  // The real redirect after all the refusals shows that none of them ended the receiver or emitted
  // an event.
  EXPECT_EQ(round_trip(port, get("/callback?code=real&state=s1")), ok_reply());
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ(ev.got[0].second, with_port(R"({"code":"real","port":PORT,"state":"s1"})", port));
}

TEST(CallbackReceiver, ClosesTheListenerAfterTheCallback) {
  Events ev;
  const std::uint16_t port = listen_or_fail(ev);
  EXPECT_EQ(round_trip(port, get("/callback?code=once")), ok_reply());
  ASSERT_TRUE(ev.wait_for(1));
  // After its one callback the port refuses connections, and no second event follows.
  EXPECT_TRUE(refused_soon(port));
  EXPECT_EQ(ev.count(), 1u);
}

// Calling the two receivers in reverse order checks that each sink gets only the callback sent to
// its own port.
TEST(CallbackReceiver, TwoReceiversRunSideBySide) {
  Events a, b;
  const std::uint16_t pa = listen_or_fail(a);
  const std::uint16_t pb = listen_or_fail(b);
  ASSERT_NE(pa, pb);
  EXPECT_EQ(round_trip(pb, get("/callback?state=second")), ok_reply());
  EXPECT_EQ(round_trip(pa, get("/callback?state=first")), ok_reply());
  ASSERT_TRUE(a.wait_for(1));
  ASSERT_TRUE(b.wait_for(1));
  EXPECT_EQ(a.got[0].second, with_port(R"({"port":PORT,"state":"first"})", pa));
  EXPECT_EQ(b.got[0].second, with_port(R"({"port":PORT,"state":"second"})", pb));
}

TEST(CallbackReceiver, ReportsATimeoutAndClosesThePort) {
  Events ev;
  // With a 300 ms wait and no request, the one event is a timeout that carries the port, and the
  // listener is then closed.
  const std::uint16_t port = listen_or_fail(ev, 300ms);
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ(ev.got[0].second, with_port(R"({"error":"timeout","port":PORT})", port));
  EXPECT_TRUE(refused_soon(port));
  EXPECT_EQ(ev.count(), 1u);
}

TEST(CallbackReceiver, AnswersTheCallbackAtOnceWhileSlowClientsTrickle) {
  Events ev;
  const std::uint16_t port = listen_or_fail(ev);
  std::vector<std::unique_ptr<Trickler>> slow;
  // Three clients each send "G" and then one byte a second, never completing a request line.
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Trickler>(port, "G", 1s));
    ASSERT_TRUE(slow.back()->connected());
  }
  // Every slow client is connected and under way before the browser comes.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& t : slow)
      if (t->trickled() < 1) return false;
    return true;
  }));

  // The browser comes while all three trickle. kPromptly (3 s) is below the 5 s read time-out, so
  // the callback can only meet it by being served beside the slow clients rather than after them.
  const int browser = connect_to(port);
  ASSERT_GE(browser, 0);
  send_all(browser, with_port(get("/callback?code=c&state=s"), port));
  ::shutdown(browser, SHUT_WR);
  ASSERT_TRUE(ev.wait_for(1, kPromptly)) << "the callback waited for the slow clients";
  EXPECT_EQ(read_to_end(browser), ok_reply());
  ::close(browser);
  EXPECT_EQ(ev.got[0].second, with_port(R"({"code":"c","port":PORT,"state":"s"})", port));
  // The receiver is done: the slow clients are let go without a reply.
  for (const auto& t : slow) EXPECT_EQ(t->reply(), "");
  EXPECT_TRUE(refused_soon(port));
  EXPECT_EQ(ev.count(), 1u);
}

TEST(CallbackReceiver, TheDeadlineEndsItWhileASlowClientIsConnected) {
  Events ev;
  // A 1.5 s wait with a client that sent an unfinished request line and keeps trickling: the
  // timeout must arrive within kPromptly of the deadline, not when the client stops.
  const auto wait = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  const std::uint16_t port = listen_or_fail(ev, wait);
  Trickler slow(port, "GET /callback?code=", 1s);
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(ev.wait_for(1, wait + kPromptly)) << "the deadline waited for the slow client";
  // The timeout may not be reported before the wait has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, wait);
  EXPECT_EQ(ev.got[0].second, with_port(R"({"error":"timeout","port":PORT})", port));
  EXPECT_EQ(slow.reply(), "");
  EXPECT_TRUE(refused_soon(port));
  EXPECT_EQ(ev.count(), 1u);
}

TEST(CallbackReceiver, JudgesAConnectionOnWhatArrivedWhenItsTimeIsUp) {
  const std::string line = "GET /callback?code=t HTTP/1.1\r\n";
  struct Case {
    const char* name;
    // The first field is the read time-out, the second the bound on the whole connection, as the
    // case names and the wait below use them.
    ConnectionLimits limits;
    std::string first;
    std::chrono::milliseconds every;  // a byte each `every` after `first`
  };
  // In the first case nothing follows within 300 ms; in the second a byte every 50 ms keeps the 5
  // s read time-out from ever passing, so only the 600 ms bound ends it. Either way the request
  // line already read is a callback with code t.
  const Case cases[] = {
      {"silent after the request line: the read time-out", {300ms, 10s}, line, 60s},
      {"a header that never ends: the bound on the connection", {5s, 600ms}, line + "X-Pad: ", 50ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    const std::uint16_t port = listen_or_fail(ev, kCallbackWait, c.limits);
    Trickler client(port, c.first, c.every);
    ASSERT_TRUE(client.connected());
    // kPromptly plus the larger limit, e.g. 3 s + 10 s = 13 s for the first case.
    ASSERT_TRUE(ev.wait_for(1, kPromptly + std::max(c.limits.read_timeout, c.limits.connection_bound)));
    EXPECT_EQ(ev.got[0].second, with_port(R"({"code":"t","port":PORT})", port));
    EXPECT_EQ(client.reply(), ok_reply());
  }
}

TEST(CallbackReceiver, ServesSixteenConnectionsAtOnceAndTheRestInTurn) {
  Events ev;
  // A 3 s read time-out, so each silent connection is answered with a 404 about 3 s after the
  // receiver takes it.
  const std::uint16_t port = listen_or_fail(ev, kCallbackWait, {3s, 10s});
  const int before = open_fds();
  std::vector<int> idle;
  // Twenty connections, four more than kMaxConnections.
  for (std::size_t i = 0; i < kMaxConnections + 4; ++i) {
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back(), 0);
  }
  // Our ends of all of them, and the receiver's ends of the first sixteen.
  const int held = before + static_cast<int>(idle.size() + kMaxConnections);
  ASSERT_TRUE(wait_until([&] { return open_fds() >= held; }));
  // A further 300 ms gives a receiver that took more than sixteen the time to show it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(open_fds(), held) << "more connections were taken than the receiver serves at once";
  // Each says nothing and is judged on that when its read time-out passes; the later
  // ones are served once earlier ones are done.
  for (int fd : idle) {
    // With a 3 s time-out, the first sixteen are answered after about 3 s and the last four after
    // about 6 s, well within read_to_end's 30 s limit.
    EXPECT_EQ(read_to_end(fd), k404);
    ::close(fd);
  }
  // Silent connections are never taken as a callback.
  EXPECT_EQ(ev.count(), 0u);
  EXPECT_EQ(round_trip(port, get("/callback?code=last")), ok_reply());
  ASSERT_TRUE(ev.wait_for(1));
  EXPECT_EQ(ev.got[0].second, with_port(R"({"code":"last","port":PORT})", port));
}

TEST(CallbackReceiver, PageIsTheFixedDocument) {
  const std::string_view page = callback_page();
  // Only markers of the page are checked: its doctype, charset, title, heading and closing
  // paragraph.
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  for (const char* part : {"<meta charset=\"utf-8\">", "<title>Maplewick</title>", ">You can go back to the app.</h1>",
                           ">This window can be closed.</p>"})
    EXPECT_NE(page.find(part), std::string_view::npos) << part;
}

TEST(CallbackReceiver, FailedEmitStillEndsTheReceiver) {
  std::atomic<int> calls{0};
  // The sink throws on each call; the client must still get the page, the port must close, and the
  // sink must be called exactly once.
  auto out = ov_account_listen([&](std::string, std::string) {
    ++calls;
    throw std::runtime_error("no window");
  });
  ASSERT_TRUE(out.ok());
  const auto port = out.value();
  EXPECT_EQ(round_trip(port, get("/callback?code=x")), ok_reply());
  EXPECT_TRUE(refused_soon(port));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace orv::account
