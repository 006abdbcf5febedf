// A window's elements read in bulk over D-Bus, for the walk of the reader's rules.
//
// libatspi asks for each child, role, state set and text in a call of its own, each a
// round trip to the application, and GTK answers "child at index" by walking its
// child list. Here the children of an element come in one GetChildren reply, the
// roles and interfaces of a level of the tree in calls sent together (one round trip
// for the level), and the texts the walk is about to read in calls sent ahead of it.
// GTK 3 answers GetChildren (and every bulk call) by walking its child list once for
// each child too, so the shape of the front window (children, roles, interfaces,
// child counts, the multi-line state) is kept between readings, as libatspi keeps
// what it has been sent. It is dropped for an element when the application reports a
// change, when the element's child count changed (checked at every reading in one
// round trip: GTK 3 does not report every change) or one of its children is gone, and
// for the whole window after a minute. Texts are asked for at every reading and freed
// after it.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/element.h"

namespace orv::reader {

using ReadClock = std::chrono::steady_clock;

// The reader's role for an AT-SPI role; `multi_line` is asked only for text and entry.
Role role_from_atspi(AtspiRole r, bool multi_line);
bool role_needs_multi_line(AtspiRole r);

// A container that keeps its text itself (web content) shows it as runs between its
// embedded objects, each U+FFFC standing for the next child; runs of white space
// alone are left out.
std::vector<std::unique_ptr<Element>> mix_text_runs(std::string_view own, std::vector<std::unique_ptr<Element>> real);

// Opens our own connection to the accessibility bus; false when there is none (the
// walk then goes through libatspi, one call at a time).
bool bulk_init();

// Starts a reading that must be over by `deadline`: the calls sent in bulk are given
// up once it has passed, and once the application has answered none of them for
// `quiet_ms`.
void bulk_begin_reading(ReadClock::time_point deadline, int quiet_ms);

// An accessibility event: the kept shape of its source is dropped where the event
// says it changed (children, role, multi-line state).
void bulk_note_event(const AtspiEvent* event);

// The element for the window `window` with its elements fetched in bulk, or null when
// bulk reading is off. `self` answers for the window's own title and selection.
std::unique_ptr<Element> bulk_window(AtspiAccessible* window, std::unique_ptr<Element> self);

}  // namespace orv::reader
