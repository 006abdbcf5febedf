// The element interface over AT-SPI 2 (libatspi). Runs in the reader's helper process
// only, on its main thread: every call is a synchronous D-Bus call into another
// program, and libatspi and the bulk reader keep state without a lock.
#pragma once

#include <memory>
#include <optional>

#include "reader/atspi_tree.h"
#include "reader/element.h"

namespace orv::reader {

inline constexpr int AX_MESSAGING_TIMEOUT_MS = 800;

// Connects to the accessibility bus and sets the messaging timeout; false when
// there is none.
bool atspi_backend_init();

// Dispatches what libatspi received since the last call (replies it asked for on its
// own), so that nothing piles up between readings.
void atspi_backend_pump();

// The desktop over AT-SPI, with the bulk reader whose kept shape lives as long as it.
class AtspiDesktop final : public Desktop {
 public:
  AtspiDesktop();

  // Brackets one reading: see BulkReader.
  void begin_reading(ReadClock::time_point deadline, int quiet_ms);
  void end_reading();

  std::optional<FrontApp> front_application() override;

 private:
  BulkReader bulk_;
  int last_pid_ = 0;  // the application in front at the last reading
};

}  // namespace orv::reader
