/*
 * Builds the row shown for a shop and fills it from a shop list entry. The content view owns the
 * labels while the cell only watches them, so filling skips a label that a row does not have.
 */
#include "Classes/discovery/shop_cell.h"

#include "Classes/shell/app_delegate.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"

// --- shop row

ShopCell::ShopCell() : platform::TableViewCell(Style::Default, "ShopCell") { CORVANE_ASSERT_MAIN_THREAD(); }

std::shared_ptr<ShopCell> ShopCell::cell() {
    auto cell = std::make_shared<ShopCell>();
    auto name = rowLabel({15, 12, 270, 18}, platform::Font::systemFont(16), 0.2);
    auto address = rowLabel({20, 37, 300, 15}, platform::Font::systemFont(14), 0.4);
    auto line = std::make_shared<platform::ImageView>(platform::Image::named("list_line.png"));
    line->setFrame({0, 69, 320, 1});
    auto content = cell->contentView();
    content->addSubview(name);
    content->addSubview(address);
    content->addSubview(line);
    // The cell holds these weakly, so from here the content view's subviews are what keep the
    // labels alive; removing one there makes its accessor return null.
    cell->lblShopName_ = name;
    cell->lblAddress_ = address;
    // Both lists open the shop's page from the row: it says so, as the
    // picker's rows do.
    cell->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
    return cell;
}

void fillShopCell(ShopCell& cell, const platform::Value& entry, const CorvaneAppDelegate& app) {
    if (auto name = cell.lblShopName()) name->setText(entry["shopName"].stringValue());
    if (auto address = cell.lblAddress()) {
        // Text and frame are both set on every fill because rows are reused: a row filled while
        // location was off has its address at x 20 and must move back to 15.
        address->setText(entry["address"].stringValue());
        // Located anywhere, the address lines up with the name.
        address->setFrame(app.checkLocationService() ? platform::Rect{15, 37, 300, 15}
                                                     : platform::Rect{20, 37, 300, 15});
    }
    if (auto logo = cell.asyImagelogo()) logo->loadImage(entry["shopLogo"].stringValue());
    if (auto phone = cell.lblPhoneNumber()) phone->setText(entry["tel"].stringValue());
}
