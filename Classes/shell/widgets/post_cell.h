#pragma once
// What the rows of a shop's shares and of a share thread's comments have in
// common: the author's avatar in its frame on the left, and on the right a
// bubble (`background`) with the name, the text, the time and up to three
// photos, a thin line behind it. Each row fills them from its own entry and
// sizes itself. Main thread only.

#include <memory>
#include <string>

#include "Classes/shell/widgets/async_image_view.h"
#include "platform/foundation/value.h"
#include "platform/ui/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

// A label of the list rows: `font`, text in the grey `grey`, no background.
std::shared_ptr<platform::Label> rowLabel(const platform::Rect& frame, const platform::Font& font, double grey);

class PostCell : public platform::TableViewCell {
public:
    ~PostCell() override;

    void showViews();
    void hideViews();

    std::shared_ptr<AsyncImageView> avatar() const { return avatar_; }
    std::shared_ptr<platform::ImageView> background() const { return background_; }
    std::shared_ptr<platform::ImageView> line() const { return line_; }
    std::shared_ptr<platform::Label> author() const { return author_; }
    std::shared_ptr<platform::Label> content() const { return content_; }
    std::shared_ptr<platform::Label> timeLabel() const { return timeLabel_; }
    std::shared_ptr<AsyncImageView> image(int i) const { return images_[i]; }
    const platform::Value& post() const { return post_; }

protected:
    // The name in `authorFont`, the text in `contentFont`.
    PostCell(Style style, const std::string& reuseIdentifier, const platform::Font& authorFont,
             const platform::Font& contentFont);
    // Puts the views made by the constructor into the row.
    void prepareSubviews() override;

    std::shared_ptr<platform::ImageView> avatarFrame_, background_, line_;
    std::shared_ptr<AsyncImageView> avatar_;
    std::shared_ptr<platform::Label> author_, content_, timeLabel_;
    std::shared_ptr<AsyncImageView> images_[3];
    platform::Value post_;
};
