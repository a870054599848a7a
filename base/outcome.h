// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// What an operation that can fail did: done, or why not, in words for a person (naming the
// file, key, interface or step concerned). The one way the project reports a failure.
class [[nodiscard]] Outcome {
public:
    static Outcome Done() { return Outcome(); }
    // A failure always says why; an empty reason still counts as a failure.
    static Outcome Failed(std::string reason) {
        Outcome outcome;
        outcome.failed = true;
        outcome.why = std::move(reason);
        return outcome;
    }

    bool done() const { return !failed; }
    explicit operator bool() const { return !failed; }
    // Empty when done.
    const std::string& reason() const { return why; }

private:
    Outcome() = default;
    bool failed = false;
    std::string why;
};

// A value, or why there is none: an Outcome that carries the operation's result when done.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    // From a failed Outcome only. A done one here is a caller's mistake: debug builds stop on it,
    // others fail with a reason rather than silently without one.
    Result(Outcome failure)  // NOLINT(google-explicit-constructor)
        : failure(OnlyFailed(std::move(failure))) {}

    bool done() const { return value_.has_value(); }
    explicit operator bool() const { return done(); }
    // Only when done.
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    // Empty when done.
    const std::string& reason() const { return failure.reason(); }
    Outcome outcome() const { return done() ? Outcome::Done() : failure; }

private:
    static Outcome OnlyFailed(Outcome outcome) {
        assert(!outcome.done() && "a Result made from a done Outcome");
        if (outcome.done()) return Outcome::Failed("done, but without the value it was to give");
        return outcome;
    }

    std::optional<T> value_;
    Outcome failure = Outcome::Failed({});
};

}  // namespace korvane
