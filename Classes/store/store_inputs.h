#pragma once
// What the shop's screens take from their opener before they are pushed.
// Screens are made by layout name (ScreenRegistry::make); the opener casts
// the screen to one of these and sets its fields, so a screen that is not
// built yet (a placeholder) is pushed as it is.
//
//   "ShareDetailViewController"  ShareThreadInput    the thread of one share
//   "ShareViewController"        ShareComposerInput  writing a share about a shop
//   "AddressViewController"      AddressMapInput     the shop's address on a map
//   "StoreDetailViewController"  discovery::ShopPageInput

#include <string>

namespace store {

class ShareThreadInput {
public:
    virtual ~ShareThreadInput() = default;
    virtual void setShopId(const std::string& shopId) = 0;
    // The composer opens a thread without the shop's name; it stays empty.
    virtual void setShopname(const std::string& shopname) = 0;
    virtual void setTid(const std::string& tid) = 0;
};

class ShareComposerInput {
public:
    virtual ~ShareComposerInput() = default;
    virtual void setStoreid(const std::string& storeId) = 0;
    virtual void setStoreName(const std::string& storeName) = 0;
};

class AddressMapInput {
public:
    virtual ~AddressMapInput() = default;
    virtual void setShopId(const std::string& shopId) = 0;
    virtual void setShopName(const std::string& shopName) = 0;
    virtual void setAddress(const std::string& address) = 0;
};

}  // namespace store
