// The computer's name, as the sign-in shows it to the account service. Reads files
// only; callable from any thread (the command runs on the main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::account {

inline constexpr const char* kMachineInfo = "/etc/machine-info";

// The host name the system reports, nullopt when it cannot.
std::optional<std::string> system_host_name();

// PRETTY_HOSTNAME of the machine-info file, else the host name; without white space
// at the ends, invalid UTF-8 replaced, at most 80 characters; "Linux" when empty.
std::string ov_account_device_name(const std::filesystem::path& machine_info = kMachineInfo,
                                   const std::function<std::optional<std::string>()>& host_name = system_host_name);

}  // namespace orv::account
