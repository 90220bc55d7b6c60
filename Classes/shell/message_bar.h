#pragma once
// The thin message line that the main container shows under the home list.
// Screens reach it through their containment (parent or presenting screen),
// never through the application delegate.

#include <string>

class MessageBar {
public:
    virtual ~MessageBar() = default;
    virtual void showMessage(const std::string& text) = 0;
    virtual void hideMessage() = 0;
};
