// The extension bridge over real loopback sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ext/payload.h"
#include "ext/server.h"

namespace orv::ext {
namespace {

using namespace std::chrono_literals;

// The token the server is started with. Rows in the request table show it is matched byte for
// byte: a case change or a 31-byte prefix gets 403.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Replies are compared byte for byte, so each header here must match the server exactly. The
// Content-Length of 27 is the byte count of the JSON body that follows.
const std::string kPing =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
    "{\"ok\":true,\"app\":\"Orvella\"}";
// Content-Length 11 is the byte count of the JSON body that follows.
const std::string kStored =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    "{\"ok\":true}";
// Content-Length 12 is the byte count of the JSON body that follows. The 403 and 404 replies below
// share the same body.
const std::string k400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "{\"ok\":false}";
const std::string k403 =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "{\"ok\":false}";
const std::string k404 =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "{\"ok\":false}";

// These headers pass all three checks. Host names port 47613 even though the test server listens
// on an ephemeral port. The "host with other port" row shows the check compares against that fixed
// number, not the listener's real port.
const std::string kGood =
    "Host: 127.0.0.1:47613\r\nOrigin: chrome-extension://abcdefghijklmnop\r\nx-orv-token: " + kToken + "\r\n";

// The trailing empty line ends the head. Callers pass headers that already end in CRLF.
std::string get_ping(const std::string& headers = kGood) { return "GET /v1/ping HTTP/1.1\r\n" + headers + "\r\n"; }

std::string post(const std::string& body, const std::string& headers = kGood) {
  // Content-Length is taken from body.size(), which counts bytes. Multi-byte UTF-8 in a body is
  // therefore counted correctly.
  return "POST /v1/text HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Counts this process's open descriptors by listing /proc/self/fd, which is Linux only, and skips
// "." and "..". The count includes the descriptor that opendir itself holds. That descriptor is
// present in every call, so before/after comparisons stay valid.
int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A client socket connected to the bridge; every wait is bounded.
class Client {
 public:
  // A failed connect is only recorded, not asserted. The 30 s send and receive time-outs make a
  // silent server fail a test instead of hanging it.
  explicit Client(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval guard{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  // Loops because send may write only part of the data. MSG_NOSIGNAL makes a write to a connection
  // the server has closed return false instead of raising SIGPIPE in the test process.
  bool send_all(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Half-closes the connection. The server sees end of stream while this side can still read the
  // reply.
  void close_write() { shutdown(fd_, SHUT_WR); }

  // Everything until the server closes (a reset or the guard ends it too).
  std::string read_all() {
    // Returns on end of stream, on a reset, or when the 30 s receive time-out expires. An empty
    // result therefore means the server closed without writing anything.
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True once the server has closed its side (end of stream or reset).
  bool closed_by_server() {
    // Uses a zero poll time-out, so the check never blocks. If the socket is readable, a peek
    // tells data (not closed) from end of stream or error (closed). The peeked byte stays queued
    // for read_all.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n <= 0;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Runs the real server on a thread against an ephemeral-port listener. Tests call start once, then
// talk to port_ through fresh Client connections.
class BridgeTest : public ::testing::Test {
 protected:
  void start(ExtServerOptions opts = {}) {
    // The port is forced to 0 and the clock is replaced by now_, so tests set time explicitly. The
    // options are copied into opts_ because the server thread reads them after start returns.
    opts.port = 0;
    opts.now = [this] { return now_.load(); };
    opts_ = opts;
    const auto listener = open_ext_listener(0);
    listener_ = listener ? *listener : -1;
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Reads back the port the kernel assigned to the port-0 listener.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    server_ = std::thread([this] { serve_extension(listener_, kToken, *slot_, opts_); });
  }

  // The listener is shut down before join, because join waits for serve_extension to return. It is
  // closed only after the join, so the descriptor number cannot be reused while the thread may
  // still hold it.
  void TearDown() override {
    if (listener_ >= 0) {
      shutdown(listener_, SHUT_RDWR);
      server_.join();
      close(listener_);
    }
  }

  // Uses one connection per request. The reply is every byte until the server closes, so "" means
  // the server closed without replying.
  std::string exchange(const std::string& request, bool close_write = false) {
    Client c(port_);
    EXPECT_TRUE(c.connected());
    c.send_all(request);
    if (close_write) c.close_write();
    return c.read_all();
  }

  // The server thread writes the slot, so reads take its mutex.
  std::optional<ExtSnapshot> snapshot() {
    std::lock_guard lock(slot_->mu);
    return slot_->snapshot;
  }

  ExtServerOptions opts_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread server_;
  std::shared_ptr<ExtSnapshotSlot> slot_ = std::make_shared<ExtSnapshotSlot>();
  // The server's only clock. Tests record it as t0 and move it forward to check the snapshot's
  // time stamp.
  std::atomic<Clock::time_point> now_{Clock::time_point{} + 1000s};
};

struct Case {
  const char* name;
  std::string request;
  std::string reply;  // empty: closed without a reply
  bool close_write = false;
  std::optional<std::string> stored_text = std::nullopt;  // the snapshot's text after a stored post
};

TEST_F(BridgeTest, AnswersTheRequestTable) {
  ExtServerOptions o;
  // The default receive time-out is 3 s, so this keeps each silent row to about 300 ms.
  o.receive_timeout = 300ms;  // the cases that end in silence
  start(o);
  const std::string origin = "Origin: chrome-extension://abcdefghijklmnop\r\n";
  const std::string tok = "x-orv-token: " + kToken + "\r\n";
  const std::string host = "Host: 127.0.0.1:47613\r\n";
  const std::string upper_token = "0123456789ABCDEF0123456789ABCDEF";
  const std::string body = R"({"hash":"h1","text":"page words"})";
  // The fixed part {"hash":"h","text":""} is 22 bytes. Subtracting 22 makes at_limit exactly
  // EXT_BODY_LIMIT bytes long, which the assert confirms.
  const std::string big_text(EXT_BODY_LIMIT - 22, 'w');  // {"hash":"h","text":"…"} at the limit
  const std::string at_limit = R"({"hash":"h","text":")" + big_text + "\"}";
  ASSERT_EQ(at_limit.size(), EXT_BODY_LIMIT);
  // A head of exactly the limit: the padding header fills what the rest leaves.
  auto head_of = [&](std::size_t total) {
    const std::string start = "GET /v1/ping HTTP/1.1\r\n" + kGood + "X-Pad: ";
    // The 4 is the "\r\n\r\n" that ends both the padding header and the head. For example,
    // head_of(EXT_HEAD_LIMIT) returns exactly EXT_HEAD_LIMIT bytes, terminator included.
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };

  // Rows run in order against one server, each on its own connection. Host, Origin and token are
  // checked before any route, so an unknown method without a token gets 403. An Origin is accepted
  // from 19 bytes on, since "chrome-extension:/" at 18 bytes fails. A declared body over the limit
  // gets 404 rather than 400. An empty reply means the server closes without writing, either at
  // end of stream or after the receive time-out.
  const Case cases[] = {
      // the three checks, in order, before any route
      {"ping", get_ping(), kPing},
      {"localhost host", get_ping("Host: localhost:47613\r\n" + origin + tok), kPing},
      {"no token", get_ping(host + origin), k403},
      {"wrong token", get_ping(host + origin + "x-orv-token: " + std::string(32, 'a') + "\r\n"), k403},
      {"token in other case", get_ping(host + origin + "x-orv-token: " + upper_token + "\r\n"), k403},
      {"token prefix", get_ping(host + origin + "x-orv-token: " + kToken.substr(0, 31) + "\r\n"), k403},
      {"host without port", get_ping("Host: localhost\r\n" + origin + tok), k403},
      {"host in capitals", get_ping("Host: LOCALHOST:47613\r\n" + origin + tok), k403},
      {"host with other port", get_ping("Host: 127.0.0.1:47614\r\n" + origin + tok), k403},
      {"host with padded port", get_ping("Host: 127.0.0.1:047613\r\n" + origin + tok), k403},
      {"no host", get_ping(origin + tok), k403},
      {"origin of 18 bytes", get_ping(host + "Origin: chrome-extension:/\r\n" + tok), k403},
      {"origin of the prefix alone", get_ping(host + "Origin: chrome-extension://\r\n" + tok), kPing},
      {"web origin", get_ping(host + "Origin: https://example.com\r\n" + tok), k403},
      {"no origin", get_ping(host + tok), k403},
      {"checks before route", "DELETE /nowhere HTTP/1.1\r\n" + host + origin + "\r\n", k403},
      {"empty stream", "", k403, true},
      // header names in any case, white space (Unicode's) around names and values
      {"header case and blanks",
       get_ping(" HoSt \t:  127.0.0.1:47613 \r\nORIGIN:chrome-extension://x\r\n  X-ORV-TOKEN :\t" + kToken + "   \r\n"),
       kPing},
      {"unicode blanks", get_ping(host + origin + "x-orv-token:\u00a0" + kToken + "\u3000\r\n"), kPing},
      {"later header wins", get_ping(host + origin + "x-orv-token: nope\r\n" + tok), kPing},
      {"line without colon skipped", get_ping(host + "just words\r\n" + origin + tok), kPing},
      {"bare line feeds",
       "GET /v1/ping HTTP/1.1\nHost: 127.0.0.1:47613\nOrigin: chrome-extension://ab\nx-orv-token: " + kToken + "\n\n",
       kPing},
      {"tab and no-break space in the request line", "GET\t/v1/ping\u00a0HTTP/1.1\r\n" + kGood + "\r\n", kPing},
      {"head ended by the end of the stream", "GET /v1/ping HTTP/1.1\r\n" + kGood, kPing, true},
      // routes once the checks pass
      {"GET text", "GET /v1/text HTTP/1.1\r\n" + kGood + "\r\n", k404},
      {"POST ping", "POST /v1/ping HTTP/1.1\r\n" + kGood + "Content-Length: 0\r\n\r\n", k404},
      {"ping with a query", "GET /v1/ping?x=1 HTTP/1.1\r\n" + kGood + "\r\n", k404},
      {"HEAD ping", "HEAD /v1/ping HTTP/1.1\r\n" + kGood + "\r\n", k404},
      {"method in lower case", "get /v1/ping HTTP/1.1\r\n" + kGood + "\r\n", k404},
      {"body one over the limit", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 262145\r\n\r\n", k404},
      {"body at the limit", post(at_limit), kStored, false, big_text},
      // content length
      {"no content length", "POST /v1/text HTTP/1.1\r\n" + kGood + "\r\n" + body, k400},
      {"negative content length", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: -5\r\n\r\n", k400},
      {"non-numeric content length", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 1e2\r\n\r\n", k400},
      {"lone plus", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: +\r\n\r\n", k400},
      {"content length beyond 64 bits",
       "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 18446744073709551616\r\n\r\n", k400},
      {"plus sign and blanks",
       "POST /v1/text HTTP/1.1\r\n" + kGood + "content-LENGTH:  +" + std::to_string(body.size()) + " \r\n\r\n" + body,
       kStored, false, "page words"},
      {"short body then silence", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 100\r\n\r\n" + body, ""},
      {"short body then end of stream", "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 100\r\n\r\n" + body, "",
       true},
      {"nothing, left open", "", ""},
      {"header never ended", "GET /v1/ping HTTP/1.1\r\n" + kGood, ""},
      // the head: UTF-8 and its size
      {"request line not UTF-8", "GET /v1/\xff HTTP/1.1\r\n" + kGood + "\r\n", ""},
      {"header not UTF-8", get_ping(kGood + "X-Junk: \xc3\x28\r\n"), ""},
      {"head at the limit", head_of(EXT_HEAD_LIMIT), kPing},
      {"head one over the limit", head_of(EXT_HEAD_LIMIT + 1), ""},
      // bodies
      {"object in another order", post(R"({"text":"t","kind":"k","hash":"h","site":"s","title":"x"})"), kStored, false,
       "t"},
      {"unknown keys skipped, even twice", post(R"({"hash":"h","x":[1,{"a":1,"a":2}],"x":null,"text":"u"})"), kStored,
       false, "u"},
      {"array of one", post(R"(["h"])"), kStored, false, ""},
      {"array of six", post(R"(["h",false,"k","s","t","six"])"), kStored, false, "six"},
      {"trailing JSON white space", post("{\"hash\":\"h\",\"text\":\"w\"} \t\r\n"), kStored, false, "w"},
      {"no hash", post(R"({"text":"t"})"), k400},
      {"duplicate key", post(R"({"hash":"h","kind":"a","kind":"b"})"), k400},
      {"null kind", post(R"({"hash":"h","kind":null})"), k400},
      {"number hash", post(R"({"hash":1})"), k400},
      {"text after the object", post(R"({"hash":"h"} x)"), k400},
      {"two objects", post(R"({"hash":"h"}{"hash":"h"})"), k400},
      {"empty array", post("[]"), k400},
      {"array of seven", post(R"(["h",false,"k","s","t","x","y"])"), k400},
      {"array with a wrong type", post(R"(["h","yes"])"), k400},
      {"a string", post(R"("h")"), k400},
      {"body not UTF-8", post("{\"hash\":\"\xff\"}"), k400},
  };
  for (const auto& c : cases) {
    // Labels any failure with the row's name.
    SCOPED_TRACE(c.name);
    {
      // The slot is cleared first, so the stored-text check sees only this row's effect.
      std::lock_guard lock(slot_->mu);
      slot_->snapshot.reset();
    }
    EXPECT_EQ(exchange(c.request, c.close_write), c.reply);
    auto snap = snapshot();
    // A row without stored_text must leave the slot empty. A mismatch stops the test, because the
    // next line would otherwise dereference an empty optional.
    ASSERT_EQ(snap.has_value(), c.stored_text.has_value());
    if (snap) {
      EXPECT_EQ(snap->text, *c.stored_text);
    }
  }
}

TEST_F(BridgeTest, StoresAndKeepsAliveTheSnapshot) {
  start();
  // All time stamps below are measured from this instant.
  const auto t0 = now_.load();
  // A keep-alive before any post: answered, nothing stored.
  EXPECT_EQ(exchange(post(R"({"hash":"h1","keepalive":true,"text":"x"})")), kStored);
  // A keep-alive before any post is answered with the stored reply but stores nothing, even though
  // it carries text.
  EXPECT_FALSE(snapshot().has_value());

  // Shows how a post is stored: the text is kept verbatim with its blanks, an empty kind becomes
  // "page", bundle is fixed, pid is 0, and the time is the injected clock at the moment of the
  // post.
  EXPECT_EQ(exchange(post(R"({"hash":"h1","kind":"","site":"news.example","title":"A title","text":"  as posted\n"})")),
            kStored);
  auto s = snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hash, "h1");
  EXPECT_EQ(s->bundle, "chrome-extension");
  EXPECT_EQ(s->kind, "page");
  EXPECT_EQ(s->site, "news.example");
  EXPECT_EQ(s->title, "A title");
  EXPECT_EQ(s->text, "  as posted\n");
  EXPECT_EQ(s->pid, 0);
  EXPECT_EQ(s->at, t0);

  // A keep-alive for another hash changes nothing; one for this hash renews only the instant.
  now_ = t0 + 2s;
  // Keep-alive for a hash other than the stored one: the time stays t0.
  EXPECT_EQ(exchange(post(R"({"hash":"h2","keepalive":true})")), kStored);
  EXPECT_EQ(snapshot()->at, t0);
  now_ = t0 + 3s;
  // Keep-alive for the stored hash moves only the time to t0+3s. Its kind and text are ignored.
  EXPECT_EQ(exchange(post(R"({"hash":"h1","keepalive":true,"kind":"article","text":"other"})")), kStored);
  s = snapshot();
  EXPECT_EQ(s->at, t0 + 3s);
  EXPECT_EQ(s->text, "  as posted\n");
  EXPECT_EQ(s->kind, "page");

  // Refused requests leave it alone; a new post replaces it, an empty text included.
  EXPECT_EQ(exchange(post(R"({"hash":"h3"})", kGood.substr(0, kGood.size() - 4) + "x\r\n")), k403);
  // A null text is refused with 400, and the stored h1 snapshot survives both refusals.
  EXPECT_EQ(exchange(post(R"({"hash":"h3","text":null})")), k400);
  EXPECT_EQ(snapshot()->hash, "h1");
  now_ = t0 + 4s;
  // A new post replaces every field. Site was not sent, so it becomes empty, and the empty text is
  // stored as is.
  EXPECT_EQ(exchange(post(R"({"hash":"h3","kind":"selection","text":""})")), kStored);
  s = snapshot();
  EXPECT_EQ(s->hash, "h3");
  EXPECT_EQ(s->kind, "selection");
  EXPECT_EQ(s->text, "");
  EXPECT_EQ(s->site, "");
  EXPECT_EQ(s->at, t0 + 4s);
}

TEST_F(BridgeTest, AReplyArrivesWholeWhenTheClientSentMoreThanWasRead) {
  start();
  // The body of an over-long post is never read, and neither is what follows a ping.
  // A small send buffer keeps these clients sending while the reply is written: a
  // close with unread bytes would reset the connection under them.
  const std::string over = "POST /v1/text HTTP/1.1\r\n" + kGood + "Content-Length: 262145\r\n\r\n";
  // Both requests carry bytes the server never reads: the declared over-long body after its 404,
  // and 200000 bytes after a complete ping.
  const std::pair<std::string, std::string> cases[] = {
      {over + std::string(262145, 'x'), k404},
      {get_ping() + std::string(200000, 'y'), kPing},
  };
  for (const auto& [request, reply] : cases) {
    Client c(port_);
    const int small = 4096;
    setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    EXPECT_TRUE(c.send_all(request));
    // The whole reply must arrive. A reset would cut it short or leave it empty.
    EXPECT_EQ(c.read_all(), reply);
  }
}

TEST_F(BridgeTest, SlowOrEndlessClientsDoNotHoldTheBridge) {
  ExtServerOptions o;
  o.connection_deadline = 1s;  // the receive time-out stays at its 3 s
  start(o);

  // A client that sends a byte of its head every 200 ms, for at most 30 s.
  std::promise<std::pair<bool, std::string>> trickled;
  // Sends 150 single bytes at 200 ms intervals, at most 30 s: the head one byte at a time, then
  // 'a'. It stops early once a send fails or the server has closed.
  std::thread trickler([&] {
    Client c(port_);
    bool cut_off = false;
    const std::string head = "GET /v1/ping HTTP/1.1\r\nX-Slow: ";
    for (int i = 0; i < 150 && !cut_off; ++i) {
      if (!c.send_all(i < static_cast<int>(head.size()) ? head.substr(i, 1) : "a")) cut_off = true;
      std::this_thread::sleep_for(200ms);
      cut_off = cut_off || c.closed_by_server();
    }
    // The trickler expects nothing written to it before the close.
    trickled.set_value({cut_off, c.read_all()});
  });
  std::this_thread::sleep_for(300ms);  // let the trickler be the connection in service

  // A client whose head never ends.
  std::thread endless([&] {
    Client c(port_);
    c.send_all("GET /v1/ping HTTP/1.1\r\nX-Endless: ");
    const std::string chunk(4096, 'e');
    for (int i = 0; i < 1024 && c.send_all(chunk); ++i) {
    }
    EXPECT_EQ(c.read_all(), "");
  });

  // The bridge serves one connection at a time, so this ping returns only after the trickler ahead
  // of it has been dropped by the 1 s connection deadline.
  EXPECT_EQ(exchange(get_ping()), kPing);
  auto [cut_off, got] = trickled.get_future().get();
  EXPECT_TRUE(cut_off) << "the trickling client was served to the end";
  EXPECT_EQ(got, "");
  trickler.join();
  endless.join();
  // The bridge still answers after both slow clients are gone.
  EXPECT_EQ(exchange(get_ping()), kPing);
}

TEST_F(BridgeTest, ManyRequestsLeaveNoDescriptorOpen) {
  ExtServerOptions o;
  o.receive_timeout = 1s;
  start(o);
  // requests[1] has only Host, so it gets 403. The "{" body gets 400. requests[4] has a non-UTF-8
  // request line and no headers, so the server closes with no reply.
  const std::string requests[] = {
      get_ping(), get_ping("Host: 127.0.0.1:47613\r\n"), post(R"({"hash":"h","text":"t"})"),
      post("{"),  "GET /\xff HTTP/1.1\r\n\r\n",          "GET /v1/other HTTP/1.1\r\n" + kGood + "\r\n",
  };
  const std::string replies[] = {kPing, k403, kStored, k400, "", k404};
  // A connection closed without a reply is closed before its client sees the end, and
  // the bridge serves one at a time: after one, every earlier connection is closed.
  auto settle = [&] { EXPECT_EQ(exchange(requests[4], true), ""); };
  settle();
  // Counted after a settle, so earlier connections are already closed.
  const int before = open_fds();
  int wrong = 0;
  for (int i = 0; i < 10000; ++i) {
    const int k = i % 6;
    // Row 4 half-closes so it ends at end of stream rather than the 1 s receive time-out.
    // Mismatches are tallied instead of asserted, which keeps output short over 10000 requests.
    wrong += exchange(requests[k], k == 4) != replies[k];
  }
  EXPECT_EQ(wrong, 0);
  settle();
  // Any descriptor leaked by the server thread would show up in this process's count.
  EXPECT_EQ(open_fds(), before);
}

TEST(BridgePort, ASecondCopyCannotBindAndSaysSo) {
  // The program's own port: this is what is under test. Whoever holds it already
  // (a running copy, or the first listener here), a second bridge must not share it.
  const auto first = open_ext_listener(EXT_PORT);
  // If another process already holds the port, first fails and the duplicate-bind check is
  // skipped. The loop below still meets a busy port.
  if (first) {
    const auto second = open_ext_listener(EXT_PORT);
    EXPECT_FALSE(second.ok());
    // 98 is EADDRINUSE on Linux.
    EXPECT_EQ(second.error().message, "Address already in use (os error 98)");
  }
  // The pipe captures what the loop writes to error_fd.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  ExtServerOptions o;
  o.error_fd = pipefd[1];
  auto slot = std::make_shared<ExtSnapshotSlot>();
  // The loop must return by itself because its port is busy.
  auto done = std::async(std::launch::async, [=] { extension_server_loop(kToken, slot, o); });
  // Bounded at 30 s. Not being ready means the second bridge bound the port and is serving.
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the second bridge is serving";
  // Closing the write end is needed so read reaches end of stream if fewer bytes were written.
  close(pipefd[1]);
  char buf[256];
  const ssize_t n = read(pipefd[0], buf, sizeof buf);
  close(pipefd[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
            "Orvella: extension port 47613 busy; extension channel off\n");
  // Released only after the loop has seen the port busy.
  if (first) close(*first);
}

}  // namespace
}  // namespace orv::ext
