#pragma once
// Waiting on calls that run on another thread, so that a hang shows as a failure instead of
// a stuck test run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

// A bound for waiting on events that take milliseconds.
constexpr std::chrono::seconds kGenerous{20};

// A call that never returns cannot be taken back: the run ends here with the failure.
template <class Result>
Result Within(std::future<Result>& call, const char* what) {
    if (call.wait_for(kGenerous) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return call.get();
}

// Polls the condition until it holds or kGenerous has passed; its last answer.
template <class Condition>
bool Eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
