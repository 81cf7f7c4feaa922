/*
 * Runs a thread that sleeps until the destructor sets done_ or the deadline passes, and aborts the
 * process in the second case. mutex_ guards done_ and step_.
 */
#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace wistrel::test {
namespace {

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "this process";
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

Watchdog::Watchdog(std::chrono::seconds bound)
    : bound_(bound),
      test_(currentTestName()),
      thread_([this, deadline = std::chrono::steady_clock::now() + bound] { watch(deadline); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::step(std::string what) {
    std::lock_guard lock(mutex_);
    step_ = std::move(what);
}

void Watchdog::watch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a done_ set early is not missed, and a spurious
    // wake goes back to waiting. On a timeout the lock is still held, which keeps step_ steady for
    // the message.
    if (changed_.wait_until(lock, deadline, [this] { return done_; })) return;
    std::fprintf(stderr, "%s: still running %lld s after it began, in %s: a call blocked; aborting\n", test_.c_str(),
                 static_cast<long long>(bound_.count()), step_.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace wistrel::test
