// One-shot loopback receiver for the browser's sign-in redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/outcome.h"

namespace orv::account {

// Hands one event (name, JSON payload) to the interface. Called on the receiver's
// thread; it must not wait for the interface.
using EventSink = std::function<void(std::string event, std::string payload_json)>;

inline constexpr std::chrono::seconds kCallbackWait{600};
inline constexpr std::string_view kCallbackEvent = "ov-account-callback";

// Binds 127.0.0.1 on a port the system picks and starts a detached receiver thread
// that emits exactly one "ov-account-callback" through `sink`: the callback's query,
// or a timeout once `wait` has passed. Replies the port, or the OS error text.
Outcome<std::uint16_t> ov_account_listen(EventSink sink,
                                         std::chrono::steady_clock::duration wait = kCallbackWait);

// The receiver's thread body; owns and closes `listener` (non-blocking).
void account_callback_loop(int listener, std::uint16_t port, EventSink sink,
                           std::chrono::steady_clock::duration wait);

// Form-style decoding of one query component: "+" is a space, "%" with two hex
// digits is that byte, any other "%" stays; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view component);

// What the receiver makes of one request head, as received (at most 8,192 bytes):
// nullopt for anything but a GET of "/callback" (answered 404), else the event's
// payload for `port`.
std::optional<std::string> callback_event_for_head(std::string_view head, std::uint16_t port);

// The fixed page sent to the browser after a callback.
std::string_view callback_page();

}  // namespace orv::account
