// Results of the account commands: a value or the error text the page receives.
#pragma once

#include <string>
#include <variant>

namespace orv::account {

struct Failure {
  std::string message;
};

template <class T>
using Outcome = std::variant<T, Failure>;

}  // namespace orv::account
