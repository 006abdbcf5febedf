// Operating-system error texts as the program shows them.
#pragma once

#include <string>

namespace orv {

// "{message} (os error {errnum})" with the C locale's message, e.g.
// "No such file or directory (os error 2)". Thread-safe.
std::string os_error_text(int errnum);

}  // namespace orv
