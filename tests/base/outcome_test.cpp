// SPDX-License-Identifier: MIT
#include "base/outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Outcome, DoneHasNoReasonAndAFailureKeepsItsOwn) {
    const Outcome done = Outcome::Done();
    EXPECT_TRUE(done.done());
    // The cast works for an explicit conversion operator too, and it must agree with done().
    EXPECT_TRUE(static_cast<bool>(done));
    // A success reads as an empty reason, so callers have to ask done() and not test the text.
    EXPECT_EQ(done.reason(), "");

    const Outcome failed = Outcome::Failed("eth0: no such device");
    EXPECT_FALSE(failed.done());
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.reason(), "eth0: no such device");
    // A failure without words is still a failure.
    EXPECT_FALSE(Outcome::Failed("").done());
}

TEST(Result, CarriesTheValueOrTheFailure) {
    Result<std::string> value(std::string("10.66.0.7"));
    // The value is read below, which needs a successful result, so a failure ends the test here.
    ASSERT_TRUE(value.done());
    EXPECT_EQ(*value, "10.66.0.7");
    EXPECT_EQ(value->size(), 9u);
    EXPECT_TRUE(value.outcome().done());

    const Result<int> none(Outcome::Failed("registry.ini: permission denied"));
    EXPECT_FALSE(none.done());
    // The same words come back from the result and from its outcome(), so a caller can pass the
    // failure on without its value type.
    EXPECT_EQ(none.reason(), "registry.ini: permission denied");
    EXPECT_EQ(none.outcome().reason(), "registry.ini: permission denied");
}

// A done Outcome gives no value to carry: debug builds stop there, others make it a failure that
// says so, never one without a reason.
TEST(ResultDeathTest, FromADoneOutcomeIsNeverASilentFailure) {
    EXPECT_DEBUG_DEATH(
        {
            const Result<int> none(Outcome::Done());
            EXPECT_FALSE(none.done());
            EXPECT_FALSE(none.outcome().done());
            EXPECT_NE(none.reason(), "");
        },
        "a Result made from a done Outcome");
}

}  // namespace
}  // namespace korvane
