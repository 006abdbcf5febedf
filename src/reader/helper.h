// The reader's helper process: AT-SPI calls are synchronous calls into other
// programs, and one of them can hang, so the readings run in a child process of our
// own that is killed and restarted when a reading takes too long.
#pragma once

#include <string>
#include <vector>

namespace orv::reader {

// The private argument that makes the program run as the reader's helper.
inline constexpr const char* HELPER_ARG = "--orv-reader-helper";

// A reading that has not answered after this long counts as none, and the helper is
// replaced.
inline constexpr int READING_BOUND_MS = 4000;

// The helper's body: answers readings on standard input/output until the input ends.
int helper_main();

// The command that starts the helper; by default this very executable with
// HELPER_ARG. Tests point it at a program of theirs that calls helper_main().
void set_helper_command(std::vector<std::string> argv);

// The running helper's process id, or -1 (tests watch it being replaced).
int helper_pid();

}  // namespace orv::reader
