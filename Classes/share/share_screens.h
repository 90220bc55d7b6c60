#pragma once
// Registers the share flow's screens (shop picker, shop creation, composer,
// friend picker) under their layout names.

namespace share {
void registerScreens();
void unregisterScreens();
}  // namespace share
