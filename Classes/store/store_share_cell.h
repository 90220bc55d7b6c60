#pragma once
// One share on the shop page: it lays itself out from its entry and takes the
// height its content needs. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/widgets/post_cell.h"
#include "platform/foundation/value.h"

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
