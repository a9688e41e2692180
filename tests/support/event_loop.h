// Waiting in the event loop: the engine takes its bus messages there, and the window its
// input and timers, so a test that waits for either lets events in meanwhile.
#pragma once

#include <chrono>
#include <functional>

// Turns the event loop until done() holds or `limit` has passed; false when it has passed.
// The loop sleeps while nothing happens, and wakes every few milliseconds to ask done()
// again (for what other threads change without an event).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Turns the event loop for `span`, whatever happens meanwhile.
void PumpFor(std::chrono::milliseconds span);
