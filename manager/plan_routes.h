// SPDX-License-Identifier: MIT
#pragma once
// The ways a plan's rows name: a plan made behind relays is applied through the same ones.

#include <string>
#include <vector>

#include "base/outcome.h"
#include "manager/plan.h"

namespace korvane {

// `named` (the relays given as --via, as typed) followed by each relay that a row of `plan`
// names and `named` does not, each once. Each row's via becomes the relay's text as routes
// name it ("A.B.C.D:PORT"; "" for the local segment, which "-" names too). A via that names no
// relay fails with "line N: via: why".
Result<std::vector<std::string>> PlanRelays(std::vector<PlanRow>& plan,
                                            std::vector<std::string> named);

}  // namespace korvane
