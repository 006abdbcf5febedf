// The script our pages get at document start: it defines window.__ORVELLA_INTERNALS__
// over the "orvella" script message handler.
#pragma once

#include <string>

namespace orv::desktop {

// `token` is this view's private bridge token (hex); `label` the window's label.
std::string bridge_script(const std::string& label, const std::string& token);

// Body of the function the program calls to hand an event to the page; it takes the
// arguments `event` (a string) and `payload` (JSON text).
extern const char* const kDispatchFunction;

// Body of the function the program calls to settle a call of the page: it takes
// `doc` (the mark of the document that made the call), `id` (the call's number),
// `reply` ("1" + the JSON value, or "0" + the error text as a JSON string) and `more`
// (1 on each piece of a long reply but its last, else 0).
extern const char* const kSettleFunction;

}  // namespace orv::desktop
