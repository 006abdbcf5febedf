// The element interface over AT-SPI 2 (libatspi). Runs in the reader's helper process
// only: every call is a synchronous D-Bus call into another program.
#pragma once

#include <memory>

#include "reader/element.h"

namespace orv::reader {

inline constexpr int AX_MESSAGING_TIMEOUT_MS = 800;

// Connects to the accessibility bus and sets the messaging timeout; false when
// there is no accessibility bus.
bool atspi_backend_init();

// Dispatches the accessibility events that arrived since the last call, so that
// what libatspi keeps is current before a reading.
void atspi_backend_pump();

std::unique_ptr<Desktop> make_atspi_desktop();

}  // namespace orv::reader
