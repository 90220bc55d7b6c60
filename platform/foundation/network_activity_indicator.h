#pragma once
// The status bar's network activity indicator: whether it shows. The
// application object reads and sets it; the request layer shows it from
// whichever thread starts a connection, so it lives here, thread-safe, below
// both. Nothing is drawn: a person at the terminal and the tests read it.

#include <cstdint>

namespace platform {

class NetworkActivityIndicator {
public:
    static bool isVisible();
    static void setVisible(bool visible);
    // How many times it went from visible to hidden (tests check that it never blinked).
    static std::uint64_t timesHidden();
};

}  // namespace platform
