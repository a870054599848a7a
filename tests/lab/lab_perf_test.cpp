// SPDX-License-Identifier: MIT
// 250 real devices in the lab (root only), one search from the manager host: every device
// listed, and the last row soon after the request. A speed goal, so label perf
// (bench/lab-search measures the same with more searches and the idle cost).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tests/support/process.h"

namespace {

using korvane::test::RunShell;

TEST(LabPerf, TwoHundredFiftyDevicesAreListedSoonAfterTheRequest) {
    if (geteuid() != 0) GTEST_SKIP() << "the lab needs root";
    const std::string env =
        "KORVANE_LAB_ID=p" + std::to_string(getpid()) + " KORVANECTL=" KORVANECTL_PATH " ";
    int status = 0;
    const std::string up = RunShell(env + LAB_SCRIPT " up 250 2>&1", &status);
    ASSERT_EQ(status, 0) << up;
    std::int64_t worst = 0;
    std::size_t fewest = 250;
    for (int run = 0; run < 3; ++run) {
        const auto list = nlohmann::json::parse(
            RunShell(env + LAB_SCRIPT " search --json --count 250 --wait 20"), nullptr, false);
        std::set<std::string> macs;
        std::int64_t last = 0;
        if (list.is_array()) {
            for (const auto& row : list) {
                macs.insert(row.value("mac", ""));
                last = std::max(last, row.value("elapsed_ms", std::int64_t{0}));
            }
        }
        std::cout << "search " << run + 1 << ": " << macs.size() << " of 250 listed, the last "
                  << last << " ms after the request" << std::endl;
        worst = std::max(worst, last);
        fewest = std::min(fewest, macs.size());
    }
    RunShell(env + LAB_SCRIPT " down 2>&1");
    EXPECT_EQ(fewest, 250u);
    // The goal is 100 ms; a loaded CI machine wakes 250 processes more slowly than that.
    EXPECT_LT(worst, 500);
}

}  // namespace
