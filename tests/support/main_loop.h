#pragma once

// Runs the main run loop until a condition holds.

#include <chrono>
#include <functional>

namespace testsupport {

// Some conditions change on another thread (the network thread, a server's)
// without waking the main loop; a short ticker makes the loop look again.
// False when `limit` passed first.
bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
