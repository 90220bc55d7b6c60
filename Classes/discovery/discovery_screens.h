#pragma once
// Registers the discovery screens (home list, keyword search, city
// switching) under their layout names, so the container and the other
// screens create them instead of placeholders.

namespace discovery {
void registerScreens();
void unregisterScreens();
}  // namespace discovery
