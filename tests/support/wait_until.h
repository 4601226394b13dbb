// Waiting on a condition instead of on time: a test polls what it needs
// until a deadline long enough for a loaded machine and the sanitizer build,
// so that a slow run takes longer instead of failing.
#pragma once

#include <chrono>
#include <thread>

namespace vxtest {

// The wall-clock time a test gives a player or a server to get somewhere.
constexpr int kPatientMs = 60000;

// The longest a run that ends by itself may take before a test calls it
// hung. It guards against a hang only and measures no speed: a loaded
// machine or the sanitizer build makes a run slow, not wrong.
constexpr double kHangSeconds = 120.0;

// Asks `ready` every poll_ms until it answers true or timeout_ms of wall
// time have passed; true when it did. The deadline is measured on the
// clock, not by counting polls, so slow polls do not stretch it.
template <typename Ready>
bool wait_until(Ready&& ready, int timeout_ms = kPatientMs, int poll_ms = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
}

}  // namespace vxtest
