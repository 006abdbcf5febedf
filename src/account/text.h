// Small text helpers shared by the account commands. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::account {

// The first `n` characters (scalar values) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace orv::account
