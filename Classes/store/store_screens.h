#pragma once
// Registers the shop's screens (shop page, share thread, address map) under
// their layout names, so the lists, the composer and the container create
// them instead of placeholders; opens the share composer for a shop.

#include <memory>
#include <string>

#include "platform/ui/navigation_controller.h"

namespace store {
void registerScreens();
void unregisterScreens();

// The share composer for the shop, pushed onto `nav` (if there is one).
void openShareComposer(const std::shared_ptr<platform::NavigationController>& nav, const std::string& shopId,
                       const std::string& shopName);
}  // namespace store
