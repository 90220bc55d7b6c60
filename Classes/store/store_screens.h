#pragma once
// Registers the shop's screens (shop page, share thread, address map) under
// their layout names, so the lists, the composer and the container create
// them instead of placeholders.

namespace store {
void registerScreens();
void unregisterScreens();
}  // namespace store
