// Random bytes from the operating system. Callable from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace orv {

// Fills `buf` with `len` random bytes from the kernel (getrandom, retrying on
// interruption and short reads; /dev/urandom when getrandom is unavailable).
// The error's text is "... (os error N)", or "failed to fill whole buffer" when the
// source ended early.
Result<void> random_bytes(void* buf, std::size_t len);

// `nbytes` random bytes as 2*nbytes lower-case hex digits.
Result<std::string> random_hex(std::size_t nbytes);

// Lower-case hex of the bytes.
std::string hex_lower(const void* data, std::size_t len);

}  // namespace orv
