// Time left until a deadline, as poll(2) takes it. Pure; callable from any thread.
#pragma once

#include <chrono>
#include <climits>

namespace orv {

// The whole milliseconds from `now` until `until`, rounded up so that a wait
// never ends before the deadline: 0 once it has passed, at most INT_MAX.
inline int ms_until(std::chrono::steady_clock::time_point until,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace orv
