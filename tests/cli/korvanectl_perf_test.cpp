// SPDX-License-Identifier: MIT
// korvanectl's speed goal against a simulated burst, inside this test process's private network
// namespace: run once, serially, after the functional tests (label perf).
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace {

TEST(KorvanectlPerf, AThousandRepliesAreAllListedWithinOneSecondOfTheRequest) {
    korvane::test::CSimDevice devices(SIM_DEVICE_PATH, {"--burst", "1000"});
    const auto run =
        korvane::test::RunProgram({KORVANECTL_PATH, "search", "--json", "--wait", "2"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    const auto list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 1000u);
    const auto last = list.back()["elapsed_ms"].get<std::int64_t>();
    std::cout << "1000 listed, the last " << last << " ms after the request" << std::endl;
    EXPECT_LT(last, 1000);
}

}  // namespace
