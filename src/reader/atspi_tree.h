// A window's elements read in bulk over D-Bus, for the walk of the reader's rules.
//
// libatspi asks for each child, role, state set and text in a call of its own, each a
// round trip to the application. Here the roles and interfaces of a level of the tree
// go in calls sent together (one round trip for the level), and the texts the walk is
// about to read in calls sent ahead of it.
//
// No call may keep the application busy for long. GTK 3 answers GetChildren by
// building its child list once for each child (1.1 s for a box of 5,000 labels, and
// four times that per doubling), so only containers of a few hundred children are
// listed in one call; larger ones are asked a child at a time, several calls in flight,
// each one short, and only as far as a walk can go (its visit bound). A listing cut by
// the reading's time bound goes on from where it stopped at the next reading, and the
// walk reads the children it has, so a window too large for one reading gives the
// beginning of its text.
//
// Since a window's shape costs the application that much to list, the shape of the
// front window (children, roles, interfaces, child counts, the multi-line state) is
// kept between readings. It is dropped for an element when its child count or its last
// kept child changed (checked at every reading in one round trip: we listen for no
// events) or one of its children is found gone, and for the whole window after a
// minute. Texts are asked for at every reading and let go as the walk takes them.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <optional>

#include "reader/element.h"

namespace orv::reader {

using ReadClock = std::chrono::steady_clock;

// The front application and its window read over our own connection to the
// accessibility bus, which also keeps the front window's shape between readings and
// holds the reading in progress. libatspi is not used: it asks every application it
// meets for its bridge's whole cache (GTK lists each container's children once for
// each child to answer that: minutes for a window of 50,000 labels).
//
// One lives as long as the helper, on its main thread: nothing here may be used from
// another thread. The replies to its calls are handled on a main context of its own,
// only while one of its calls waits for them.
class BulkReader {
 public:
  BulkReader();
  ~BulkReader();
  BulkReader(const BulkReader&) = delete;
  BulkReader& operator=(const BulkReader&) = delete;

  // Opens the connection (again, after the bus went away); false when there is none.
  bool connect();

  // Starts a reading that must be over by `deadline`: calls are given up once it has
  // passed, and once the application has answered none of those in flight for
  // `quiet_ms`. False when there is no accessibility bus to read from.
  bool begin_reading(ReadClock::time_point deadline, int quiet_ms);

  // Ends the reading: whatever it asked for is answered or given up, and everything it
  // held but the kept shape is freed. Elements it gave out must be gone by then.
  void end_reading();

  // The application with an active window, or nullopt.
  std::optional<FrontApp> front_application();

  struct State;  // only atspi_tree.cpp knows it

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orv::reader
