#pragma once
// The row of the browsing screens: a shop of the home list and the keyword
// search (name and address; the list screens fill it with fillShopCell).
// Main thread only.

#include <memory>
#include <string>

#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/post_cell.h"
#include "platform/foundation/value.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

class CorvaneAppDelegate;

class ShopCell : public platform::TableViewCell {
public:
    static constexpr double kHeight = 70;
    ShopCell();
    std::string className() const override { return "ShopCell"; }
    // A new row with the reuse identifier "ShopCell": the two labels, the
    // separator and the disclosure indicator (the row opens the shop page).
    static std::shared_ptr<ShopCell> cell();

    std::shared_ptr<platform::Label> lblShopName() const { return lblShopName_.lock(); }
    std::shared_ptr<platform::Label> lblAddress() const { return lblAddress_.lock(); }
    // Places the list screens fill; the row makes none of them, so it shows
    // only the name and the address.
    std::shared_ptr<AsyncImageView> asyImagelogo() const { return asyImagelogo_.lock(); }
    std::shared_ptr<platform::Label> lblPhoneNumber() const { return lblPhoneNumber_.lock(); }
    std::shared_ptr<platform::Label> lblDistance() const { return lblDistance_.lock(); }
    std::shared_ptr<platform::ImageView> img() const { return img_.lock(); }

private:
    std::weak_ptr<platform::Label> lblShopName_, lblAddress_, lblPhoneNumber_, lblDistance_;
    std::weak_ptr<AsyncImageView> asyImagelogo_;
    std::weak_ptr<platform::ImageView> img_;
};

// Fills a shop row from a shop list entry, as both list screens do.
void fillShopCell(ShopCell& cell, const platform::Value& entry, const CorvaneAppDelegate& app);
