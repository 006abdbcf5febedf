// The browser-extension bridge: a small HTTP/1.1 server on the IPv4 loopback that
// takes page text from the companion extension.
//
// Threads: the bridge serves on one thread of its own (started by the shell), one
// connection at a time; every function here blocks and is meant for that thread
// (tests call them from theirs). What it shares is the ExtSnapshotSlot, under its
// mutex. Answers: GET "/v1/ping" {"ok":true,"app":"Orvella"}; POST "/v1/text" with
// a payload {"ok":true}; 403 when the Host, origin or token checks fail, 400 for a
// payload that does not read, 404 for anything else (a body over EXT_BODY_LIMIT
// too); {"ok":false} with each. A head that is too long, not UTF-8 or cut short
// gets no reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ext/snapshot.h"

namespace orv::ext {

inline constexpr std::size_t EXT_BODY_LIMIT = 262144;
// Beyond this the request head is dropped without a reply: without a bound one
// endless header line would hold the one-at-a-time bridge.
inline constexpr std::size_t EXT_HEAD_LIMIT = 16384;
inline constexpr std::size_t EXT_READ_BUFFER = 8192;

struct ExtServerOptions {
  std::uint16_t port = EXT_PORT;       // port to bind; tests use 0
  std::uint16_t host_port = EXT_PORT;  // port the Host header must name
  NowFn now;                           // empty: the monotonic clock
  // Longest wait for more bytes from the client.
  std::chrono::milliseconds receive_timeout{3000};
  // A whole connection, head to close: a client that trickles a byte now and then
  // must not hold the bridge (and the extension behind it) for longer.
  std::chrono::milliseconds connection_deadline{10000};
  // After a reply: how long to read what the client still sends before closing,
  // so that unread bytes do not turn the close into a reset that loses the reply.
  std::chrono::milliseconds drain_time{500};
  int error_fd = 2;  // where the "port busy" line goes
};

// The reply's exact bytes: status line, three headers, the JSON body.
std::string json_reply(std::string_view status, std::string_view body);

// Writes json_reply(status, body) to `fd`; write errors are ignored (the peer may be gone).
void write_json_reply(int fd, std::string_view status, std::string_view body);

// A listening socket on 127.0.0.1:port with address reuse (never port sharing, so a
// second copy of the program cannot bind), backlog 128, close-on-exec. Its error is
// the OS error text; errno is kept.
Result<int> open_ext_listener(std::uint16_t port);

// Serves one accepted connection (any stream socket) to its end, then closes it.
void serve_extension_connection(int fd, const std::string& token, ExtSnapshotSlot& slot,
                                const ExtServerOptions& options = {});

// Serves connections on `listener` one at a time; returns once the listener is
// shut down or closed.
void serve_extension(int listener, const std::string& token, ExtSnapshotSlot& slot,
                     const ExtServerOptions& options = {});

// Binds the bridge's port (options.port). When it cannot, writes "Orvella: extension
// port {port} busy; extension channel off" to options.error_fd and answers the OS
// error text.
Result<int> bind_extension_port(const ExtServerOptions& options);

// Binds, then serves until the process ends; returns at once when the port cannot be
// bound (bind_extension_port says so).
void extension_server_loop(std::string token, std::shared_ptr<ExtSnapshotSlot> slot, ExtServerOptions options = {});

}  // namespace orv::ext
