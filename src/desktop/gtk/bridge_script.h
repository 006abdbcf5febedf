// The script our pages get at document start: it defines window.__ORVELLA_INTERNALS__
// over the "orvella" script message handler.
// Thread contract: pure (constant texts and a function of its arguments); any thread.
#pragma once

#include <string>

namespace orv::desktop {

// `token` is this view's private bridge token (hex); `label` the window's label.
std::string bridge_script(const std::string& label, const std::string& token);

// Body of the function the program calls to hand an event to the page; it takes the
// arguments `event` (a string) and `payload` (JSON text).
extern const char* const kDispatchFunction;

// What a piece of an outcome is, passed as `more` to the settle function; the
// script is given the same numbers.
enum class ReplyPiece : int {
  last = 0,  // the whole outcome, or the last piece of a long one
  text = 1,  // a piece of a long outcome's text: more follow
  run = 2,   // a run of a long array's elements, itself an array: more follow
};

// Body of the function the program calls to settle a call of the page: it takes
// `doc` (the mark of the document that made the call), `id` (the call's number),
// `reply` ("1" + the JSON value, or "0" + the error text as a JSON string) and `more`
// (a ReplyPiece).
extern const char* const kSettleFunction;

}  // namespace orv::desktop
