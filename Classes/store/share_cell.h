#pragma once
// One comment row of a share thread: the author's avatar in its frame on the
// left, and on the right a bubble with the name, the time, up to three photos
// and the whole text, a thin line behind it. The row sizes itself: after
// reloadData its frame height is the row height. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/post_cell.h"
#include "platform/foundation/value.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

// Kept for the row's owner; the row sends it nothing.
class ShareCellDelegate {
public:
    virtual ~ShareCellDelegate() = default;
};

class ShareCell : public PostCell {
public:
    ShareCell(Style style, const std::string& reuseIdentifier);
    std::string className() const override { return "ShareCell"; }

    // Shows a comment entry (`message`, `smallAvatar`, `thumbUrl`, `author`,
    // `timepast` or `createdAt`) and sets the frame to (0, 0, 320, height).
    void reloadData(const platform::Value& post);
    // The size of a text in the system font of `size`, wrapped within
    // `width`, of any height; (0, 0) for no text.
    static platform::Size lableSize(const std::optional<std::string>& text, double size, double width);

    std::shared_ptr<ShareCellDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ShareCellDelegate> d) { delegate_ = std::move(d); }

private:
    std::weak_ptr<ShareCellDelegate> delegate_;
};
