// SPDX-License-Identifier: MIT
// korvanectl's speed goal against a simulated burst, inside this test process's private network
// namespace: run once, serially, after the functional tests (label perf).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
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

// A hostile segment answers with ever new MAC texts for as long as the search listens: the list
// stops at its bound and the peak memory stays small.
TEST(KorvanectlPerf, AFloodOfNewMacTextsListsTheBoundWithinASmallPeak) {
    korvane::test::CSimDevice flood(SIM_DEVICE_PATH, {"--flood", "10"});
    const auto run =
        korvane::test::RunProgram({KORVANECTL_PATH, "search", "--csv", "--wait", "10"});
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 65536 + 1);
    EXPECT_NE(run.err.find("further replies with new MAC texts dropped"), std::string::npos)
        << run.err;
    const long peakMb = usage.ru_maxrss / 1024;
    std::cout << "korvanectl, flood of new MAC texts for 10 s: 65536 listed, peak resident "
              << peakMb << " MB; " << run.err << std::flush;
    EXPECT_LT(peakMb, 200);
}

}  // namespace
