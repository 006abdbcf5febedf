// The reader's helper process: AT-SPI calls are synchronous calls into other
// programs, and one of them can hang, so the readings run in a child process of our
// own that is killed and restarted when a reading takes too long. It is started by
// the thread that reads (the front-text monitor, which lives as long as the program)
// and gets the kill signal when that thread ends. The helper is a small program of
// its own (HELPER_PROGRAM, beside the program's executable): it maps only the core,
// GIO and ICU (AT-SPI is spoken over D-Bus, libatspi's headers give only its
// constants), not GTK and WebKit, so an idle program costs less memory.
#pragma once

#include <string>
#include <vector>

namespace orv::reader {

// The helper's file name, in the folder of the program's own executable.
inline constexpr const char* HELPER_PROGRAM = "orvella-reader";

// The private argument the helper is started with; without it, it refuses to run.
inline constexpr const char* HELPER_ARG = "--orv-reader-helper";

// A reading that has not answered after this long counts as none, and the helper is
// replaced: only a helper stuck beyond its own cut below gets there.
inline constexpr int READING_BOUND_MS = 8000;

// The helper stops walking this long after a request came in and answers with the
// text collected so far, as when a walk reaches its visit bound. What can still
// follow the cut (a call in flight and the application's name, each bounded by the
// messaging timeout) fits below READING_BOUND_MS.
inline constexpr int READING_CUT_MS = READING_BOUND_MS - 2000;

// The helper's body: answers readings on standard input/output until the input ends.
int helper_main();

// HELPER_PROGRAM in the folder of `exe` (the running program's executable; an
// executable replaced while running reads "… (deleted)", whose folder still holds).
std::string helper_path_beside(const std::string& exe);

// The command that starts the helper; by default HELPER_PROGRAM beside this
// process's executable, with HELPER_ARG. Tests and benchmarks set their own.
void set_helper_command(std::vector<std::string> argv);

// The running helper's process id, or -1 (tests watch it being replaced).
int helper_pid();

}  // namespace orv::reader
