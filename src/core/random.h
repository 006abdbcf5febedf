// Random bytes from the operating system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orv {

// Fills `buf` with `len` random bytes from the kernel (getrandom, retrying on
// interruption and short reads; /dev/urandom when getrandom is unavailable).
// On failure returns false and, when `error` is given, sets it to the error's
// text ("... (os error N)", or "failed to fill whole buffer" when the source
// ended early).
bool random_bytes(void* buf, std::size_t len, std::string* error = nullptr);

// `nbytes` random bytes as 2*nbytes lower-case hex digits; nullopt on failure
// (with `error` set as above).
std::optional<std::string> random_hex(std::size_t nbytes, std::string* error = nullptr);

// Lower-case hex of the bytes.
std::string hex_lower(const void* data, std::size_t len);

}  // namespace orv
