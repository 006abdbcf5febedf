// orv::Result: a value or the error text, with no third state.
#include "core/result.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace orv {
namespace {

Result<std::optional<std::string>> maybe(bool fail, bool has) {
  if (fail) return Error{"failed"};
  if (!has) return std::nullopt;
  return std::string("text");
}

TEST(Result, HoldsAValueOrAnError) {
  Result<int> v = 7;
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(v.value(), 7);
  EXPECT_EQ(v.error().message, "");

  Result<int> e = Error{"No such file or directory (os error 2)"};
  EXPECT_FALSE(e);
  EXPECT_EQ(e.error().message, "No such file or directory (os error 2)");
  EXPECT_THROW((void)e.value(), std::bad_optional_access);

  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = Error{"busy"};
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "busy");
}

// An empty optional is a value ("no item", "no score"), never an error.
TEST(Result, AnEmptyOptionalIsAValue) {
  const auto none = maybe(false, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  const auto some = maybe(false, true);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some.value(), "text");

  const auto failed = maybe(true, false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "failed");

  const Result<std::optional<int>> made{};
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(made.value().has_value());
}

}  // namespace
}  // namespace orv
