/*
 * Turns one share entry into a laid-out row: text, up to three photos, author and time, with a
 * background and a vertical line sized to fit. Three heights drive the layout: the author label's,
 * the measured message's and the first photo's. reloadData() sets the contents first, then the
 * frames, and last the row's own height, which it takes from the background.
 */
#include "Classes/store/store_share_cell.h"

#include <algorithm>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"

StoreShareCell::StoreShareCell(Style style, const std::string& reuseIdentifier)
    : PostCell(style, reuseIdentifier, platform::Font::systemFont(16), platform::Font::withName("Helvetica", 15)) {
    CORVANE_ASSERT_MAIN_THREAD();
}

platform::Size StoreShareCell::lableSize(const std::optional<std::string>& text, double size, double width) {
    if (!text) return {0, 0};
    return platform::sizeWithFont(*text, platform::Font::systemFont(size), {width, 50});
}

void StoreShareCell::reloadData(const platform::Value& post) {
    post_ = post;
    const platform::Value& message = post["message"];
    // A message that is missing or not a string measures as height 0 and shows as empty text.
    std::optional<std::string> text = message.isString() ? std::optional(message.asString()) : std::nullopt;
    const double A = author_->frame().size.height;
    const double C = lableSize(text, 15, 300).height;
    const double P = images_[0]->frame().size.height;

    content_->setNumberOfLines(2);
    content_->setText(text.value_or(""));
    avatar_->loadImage(post["smallAvatar"].stringValue());
    // All photos are hidden first, so a row filled again with fewer photos shows none from its
    // earlier entry.
    for (auto& image : images_) image->setHidden(true);
    const auto& thumbs = post["thumbUrl"];
    const size_t photos = std::min<size_t>(3, thumbs.size());
    for (size_t i = 0; i < photos; ++i) {
        images_[i]->loadImage(thumbs.at(i).stringValue());
        images_[i]->setHidden(false);
    }

    author_->setText(post["author"].stringValue());
    auto authorFrame = author_->frame();
    authorFrame.size.width = platform::sizeWithFont(author_->text(), platform::Font::systemFont(17), {300, 0}).width;
    author_->setFrame(authorFrame);

    timeLabel_->setTextAlignment(platform::TextAlignment::Right);
    if (post.contains("timepast") && !post["timepast"].isNull()) {
        // A shorter text is shown whole; the cut never runs past its end.
        std::string shown = platform::utf16Prefix(post["timepast"].stringValue(), 10);
        timeLabel_->setText(shown);
        double w = platform::sizeWithFont(shown, platform::Font::systemFont(12), {120, 30}).width;
        // The right edge stays at x = 240: a text 50 wide starts at 190.
        timeLabel_->setFrame({240 - w, 8, w, 30});
    } else {
        timeLabel_->setFont(platform::Font::systemFont(10));
        timeLabel_->setText(platform::utf16Prefix(post["createdAt"].stringValue(), 16));
        timeLabel_->setFrame({45, 9, 200, 20});
    }

    if (photos > 0) {
        content_->setFrame({15, A + 90, 220, C});
        background_->setFrame({55, 10, 250, C + A + 30 + P});
        // The line is as tall as the row. With C = 40, A = 20 and P = 70 the background is 160
        // high, and both line and row are 170.
        line_->setFrame({55, 0, 3, C + A + 40 + P});
    } else {
        content_->setFrame({15, A + 5, 220, C});
        background_->setFrame({55, 10, 250, C + A + 20});
        line_->setFrame({60, 0, 3, C + A + 30});
    }
    background_->setImage(platform::Image::named("userBackground.png"));
    background_->setUserInteractionEnabled(true);
    setFrame({0, 0, 320, background_->frame().size.height + 10});
}
