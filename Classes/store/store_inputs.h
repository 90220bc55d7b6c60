#pragma once
// What the shop's own screens take from each other before they are pushed
// (the contracts other features use are in Classes/shell/screen_inputs.h).
//
//   "AddressViewController"      AddressMapInput     the shop's address on a map

#include <string>

namespace store {

class AddressMapInput {
public:
    virtual ~AddressMapInput() = default;
    virtual void setShopId(const std::string& shopId) = 0;
    virtual void setShopName(const std::string& shopName) = 0;
    virtual void setAddress(const std::string& address) = 0;
};

}  // namespace store
