// SPDX-License-Identifier: MIT
#pragma once

#include <utility>

#include "base/outcome.h"

namespace korvane {

// The device responder that the hidden Test button starts, as the window sees it. The
// program's entry point builds it with the device side's services; the window owns it.
class IResponderPeer {
public:
    virtual ~IResponderPeer() = default;
    virtual Outcome StartResponder() = 0;
};

// Any responder type with StartResponder, held by value: the entry point names the type, so
// that the window's layer includes nothing of the device side.
template <typename Responder>
class CResponderPeer final : public IResponderPeer {
public:
    template <typename... Args>
    explicit CResponderPeer(Args&&... args) : responder(std::forward<Args>(args)...) {}
    Outcome StartResponder() override { return responder.StartResponder(); }

private:
    Responder responder;
};

}  // namespace korvane
