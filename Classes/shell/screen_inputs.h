#pragma once
// What a screen of one feature takes from an opener in another feature before
// it is pushed. Screens are made by layout name (ScreenRegistry::make); the
// opener casts the screen to one of these and sets its fields, so a screen
// that is not built yet (a placeholder) is pushed as it is. Keeping them here
// lets the features open each other's screens without including each other.
//
//   "StoreDetailViewController"  ShopPageInput       the page of one shop
//   "ShareViewController"        ShareComposerInput  writing a share about a shop
//   "ShareDetailViewController"  ShareThreadInput    the thread of one share

#include <string>

#include "platform/foundation/value.h"

// The shop page: its fields as a list entry holds them.
class ShopPageInput {
public:
    virtual ~ShopPageInput() = default;
    virtual void setPingtotal(const platform::Value&) {}
    virtual void setHotDegree(const platform::Value&) {}
    virtual void setShoplogo(const platform::Value&) {}
    virtual void setShopId(const platform::Value&) {}
    virtual void setShopName(const platform::Value&) {}
};

class ShareComposerInput {
public:
    virtual ~ShareComposerInput() = default;
    virtual void setStoreid(const std::string& storeId) = 0;
    virtual void setStoreName(const std::string& storeName) = 0;
};

class ShareThreadInput {
public:
    virtual ~ShareThreadInput() = default;
    virtual void setShopId(const std::string& shopId) = 0;
    // The composer opens a thread without the shop's name; it stays empty.
    virtual void setShopname(const std::string& shopname) = 0;
    virtual void setTid(const std::string& tid) = 0;
};
