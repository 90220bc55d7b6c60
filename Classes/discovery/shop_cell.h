#pragma once
// The rows of the browsing screens: a shop of the home list and the keyword
// search (name and address; the list screens fill it with fillShopCell), and
// one share on the shop page, which lays itself out from its entry and takes
// the height its content needs. Main thread only.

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
    // A new row with the reuse identifier "ShopCell": the two labels and the separator.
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

class StoreShareCell : public PostCell {
public:
    StoreShareCell(Style style, const std::string& reuseIdentifier);
    std::string className() const override { return "StoreShareCell"; }

    // Shows a shop share entry and sets the row's frame to (0, 0, 320, height).
    void reloadData(const platform::Value& post);
    // The size of a text in the system font of `size`, wrapped within `width`,
    // at most 50 points high; (0, 0) for no text.
    static platform::Size lableSize(const std::optional<std::string>& text, double size, double width);

    void setDelegate(std::weak_ptr<void> d) { delegate_ = std::move(d); }

private:
    std::weak_ptr<void> delegate_;
};
