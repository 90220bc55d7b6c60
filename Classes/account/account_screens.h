#pragma once
// Registers the account screens (login, registration, more menu, about page,
// recommended apps, invitations, phone-book contacts, community friends,
// mobile binding, feedback) under their layout names, so the container and the
// login routing create them instead of placeholders.

namespace account {
void registerScreens();
void unregisterScreens();
}  // namespace account
