// The element interface over AT-SPI 2, in the reader's helper process only, on its
// main thread: every call goes to another program, and the bulk reader keeps state
// without a lock.
#pragma once

#include <optional>

#include "reader/atspi_tree.h"
#include "reader/element.h"

namespace orv::reader {

// How long an application may leave our calls unanswered before they count as failed.
inline constexpr int AX_MESSAGING_TIMEOUT_MS = 800;

// The desktop over AT-SPI; the shape of the front window it keeps lives as long as it.
class AtspiDesktop final : public Desktop {
 public:
  AtspiDesktop();

  // Brackets one reading (see BulkReader); begin_reading is false when there is no
  // accessibility bus.
  bool begin_reading(ReadClock::time_point deadline);
  void end_reading();

  std::optional<FrontApp> front_application() override;

 private:
  BulkReader bulk_;
};

}  // namespace orv::reader
