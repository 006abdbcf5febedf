// One-shot loopback receiver for the browser's sign-in redirect.
//
// Threads: ov_account_listen is called on the main thread (the command of the same
// name); the receiver then runs on a detached thread of its own, owns its socket,
// and reaches the page only through the sink. The pure steps below are callable
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::account {

// Hands one event (name, JSON payload) to the interface. Called on the receiver's
// thread; it must not wait for the interface.
using EventSink = std::function<void(std::string event, std::string payload_json)>;

inline constexpr std::chrono::seconds kCallbackWait{600};
inline constexpr std::string_view kCallbackEvent = "ov-account-callback";

// A request head is judged on at most this many bytes.
inline constexpr std::size_t kHeadLimit = 8192;
// Connections served at once; more wait in the listener's backlog.
inline constexpr std::size_t kMaxConnections = 16;

// How long one connection may hold a slot before its head is judged on what
// arrived: `read_timeout` without a byte, or `connection_bound` after it was
// accepted, whichever comes first. Tests shorten them.
struct ConnectionLimits {
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(5);
  std::chrono::steady_clock::duration connection_bound = std::chrono::seconds(10);
};

// Binds 127.0.0.1 on a port the system picks and starts a detached receiver thread
// that emits exactly one "ov-account-callback" through `sink`: the callback's query,
// or a timeout once `wait` has passed. Replies the port, or the OS error text.
Result<std::uint16_t> ov_account_listen(EventSink sink, std::chrono::steady_clock::duration wait = kCallbackWait,
                                        ConnectionLimits limits = {});

// The receiver's thread body; owns and closes `listener` (non-blocking). Serves up
// to kMaxConnections side by side; the first valid callback or the deadline ends it.
void account_callback_loop(int listener, std::uint16_t port, EventSink sink, std::chrono::steady_clock::duration wait,
                           ConnectionLimits limits = {});

// The pure steps of one request, in the order the receiver takes them.

// Whether the bytes received so far end the head: a blank line anywhere in them, or
// kHeadLimit bytes.
bool head_complete(std::string_view received);

// The query of a GET "/callback" request line (the head's first line), or false for
// any other request.
bool callback_query(std::string_view head, std::string& query);

// Whether the head's header lines are those of the browser's own redirect: no
// Origin header, every Host header "127.0.0.1:<port>" or "localhost:<port>" (a
// head without one is taken as it is), a Sec-Fetch-Mode of "navigate" and a
// Sec-Fetch-Dest of "document" when the browser sends them (names in any letter
// case, white space around names and values dropped). A head cut at kHeadLimit
// before its blank line is refused: what it hides might be any of these.
bool caller_allowed(std::string_view received, std::uint16_t port);

// The kept keys ("code", "state", "error") of a query, each value percent-decoded
// and cut to 512 characters; a later piece replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query);

// The event's payload: the kept keys and `port`, in byte order of the keys.
std::string callback_payload(const std::map<std::string, std::string>& kept, std::uint16_t port);

// Form-style decoding of one query component: "+" is a space, "%" with two hex
// digits is that byte, any other "%" stays; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view component);

// What the receiver does with one received head: the reply's bytes, and the event's
// payload when the head was a callback from an allowed caller (which ends the
// receiver); anything else gets the 404 and the receiver waits on.
struct CallbackAnswer {
  std::string reply;
  std::optional<std::string> payload;
};
CallbackAnswer answer_head(std::string_view received, std::uint16_t port);

// The fixed page sent to the browser after a callback.
std::string_view callback_page();

}  // namespace orv::account
