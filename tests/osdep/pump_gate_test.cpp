// The pump's gate: shut by a full pump, opened again by its timer once the
// pump has work (10 ms later) or at once by an incoming event; none while
// the platform is down.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "osdep/os.h"

namespace {

bool opens_within(const std::atomic<int>* gate, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (gate->load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return gate->load() != 0;
}

// Full pumps until nothing is waiting; answers the gate's state just after
// the last. The gate's timer opens it 10 ms after a pump: where this thread
// was kept off the processor longer than that between the pump and the read
// (a loaded machine), or a timer has fired since the pump, an open gate says
// nothing about the pump, and the gate is pumped shut again.
int pump_until_quiet(const std::atomic<int>* gate) {
  int open = gate->load();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(11));
    const auto pumped = std::chrono::steady_clock::now();
    os_handle_events(nullptr, 0);
    open = gate->load();
    const bool timer_may_have_fired =
        !os_pump_gate_timer_armed() || std::chrono::steady_clock::now() - pumped >= std::chrono::milliseconds(10);
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) continue;
    if (!open || !timer_may_have_fired) return open;
  }
  return open;
}

}  // namespace

TEST(PumpGate, AFullPumpShutsItAndTheTimerOrAnEventOpensIt) {
  ASSERT_EQ(os_init(), 0);
  const std::atomic<int>* gate = os_pump_gate();
  ASSERT_NE(gate, nullptr);

  EXPECT_EQ(0, pump_until_quiet(gate));
  EXPECT_TRUE(opens_within(gate, 2000)) << "the timer never opened the gate";

  EXPECT_EQ(0, pump_until_quiet(gate));
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  ASSERT_EQ(1, SDL_PushEvent(&e));
  EXPECT_EQ(1, gate->load()) << "an event must open the gate at once";

  EXPECT_EQ(0, pump_until_quiet(gate));
  os_shutdown();
  EXPECT_EQ(nullptr, os_pump_gate());
}

// Events keep coming while the gate's timer is pending, and full pumps keep
// shutting the gate: whenever the timer fires, even in the middle of such a
// shut, the gate ends up open or the timer armed again. A gate shut with no
// timer left would never open, and the player would stop reading its window
// (close requests included) for good.
TEST(PumpGate, ATimerFiringWhileAPumpShutsItNeverLeavesItShutForGood) {
  ASSERT_EQ(os_init(), 0);
  const std::atomic<int>* gate = os_pump_gate();
  ASSERT_NE(gate, nullptr);
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(1, SDL_PushEvent(&e));
    os_handle_events(nullptr, 0);
    // The timer clears its flag just before it opens the gate: a shut gate
    // without a timer must open at once.
    if (!gate->load() && !os_pump_gate_timer_armed()) {
      ASSERT_TRUE(opens_within(gate, 1000)) << "the gate stayed shut with no timer to open it";
    }
  }
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  os_shutdown();
  EXPECT_EQ(nullptr, os_pump_gate());
}
