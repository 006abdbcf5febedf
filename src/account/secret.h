// The account secret: one item per allowed app identifier in the desktop's keyring
// (Secret Service), and nowhere else.
//
// Threads: the three commands block on D-Bus (an unlock may wait for the user), so
// the dispatcher runs them through run_secret_job, one at a time in the order
// given; that worker is the only caller. Each fails with "unknown app" for an
// identifier that is not ours, else with the keyring's own error text.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::account {

// The maker's products that share the account service; "orvella" is ours.
inline constexpr std::array<std::string_view, 6> kAccountApps = {
    "orvella", "quillmark", "tallybook", "lumenpad", "fernsheet", "driftnote",
};

inline constexpr std::string_view kAccountService = "com.maplewick.account";
inline constexpr std::size_t kMaxSecretBytes = 4096;

// "unknown app" unless the identifier is one of kAccountApps, byte for byte.
Result<void> check_account_app(std::string_view app_id);

// The stored text, or nullopt when there is no item.
Result<std::optional<std::string>> ov_account_get_secret(std::string_view app_id);
Result<void> ov_account_set_secret(std::string_view app_id, std::string_view value);
// Succeeds also when there was no item.
Result<void> ov_account_delete_secret(std::string_view app_id);

// Runs secret jobs one at a time, in the order given, on a thread of their own:
// keyring calls block (an unlock may wait for the user) and must neither hold the
// interface nor overlap. Any thread.
void run_secret_job(std::function<void()> job);

}  // namespace orv::account
