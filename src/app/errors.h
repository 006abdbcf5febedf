// The exact texts of command argument errors, as the page receives them.
// Thread contract: pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "invalid type: {found}, expected {expected}"
std::string invalid_type_reason(std::string_view found, std::string_view expected);

}  // namespace orv::app
