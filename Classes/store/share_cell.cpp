/*
 * Fills a post's cell and computes its layout by hand. reloadData() measures the message first,
 * sets pictures, name and time, and then derives the bubble, the side line and the cell's own
 * height from the same few heights.
 */
#include "Classes/store/share_cell.h"

#include <algorithm>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/text.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"

ShareCell::ShareCell(Style style, const std::string& reuseIdentifier)
    : PostCell(style, reuseIdentifier, platform::Font::systemFont(17), platform::Font::systemFont(15)) {
    CORVANE_ASSERT_MAIN_THREAD();
}

platform::Size ShareCell::lableSize(const std::optional<std::string>& text, double size, double width) {
    if (!text) return {0, 0};
    return platform::sizeWithFont(*text, platform::Font::systemFont(size), {width, 0});
}

void ShareCell::reloadData(const platform::Value& post) {
    post_ = post;
    // A and P are heights the subviews already have. This method changes only the author's width
    // and leaves the thumbnails' frames alone, so neither height drifts when a cell is filled
    // again.
    const double A = author_->frame().size.height;
    const double P = images_[0]->frame().size.height;

    // 1. The post's text, as tall as it needs.
    const platform::Value& message = post["message"];
    // A message that is not a string measures as zero high and shows as empty text.
    std::optional<std::string> text = message.isString() ? std::optional(message.asString()) : std::nullopt;
    const double h = lableSize(text, 15, 220).height;
    content_->setText(text.value_or(""));
    content_->setNumberOfLines(0);
    content_->setFrame({15, A + 5, 220, h});

    // 2, 3.
    background_->setImage(platform::Image::named("userBackground.png"));
    background_->setUserInteractionEnabled(true);
    avatar_->loadImage(post["smallAvatar"].stringValue());

    // 4. Up to three thumbnails.
    for (auto& image : images_) image->setHidden(true);
    const platform::Value& thumbs = post["thumbUrl"];
    // Five thumbnails give 3, one gives 1; the images beyond that stay hidden, so none is left
    // over from an earlier post.
    const size_t photos = std::min<size_t>(3, thumbs.size());
    for (size_t i = 0; i < photos; ++i) {
        images_[i]->loadImage(thumbs.at(i).stringValue());
        images_[i]->setHidden(false);
    }

    // 5. The author's name, as wide as it needs.
    author_->setText(post["author"].stringValue());
    auto authorFrame = author_->frame();
    authorFrame.size.width = lableSize(author_->text(), 17, 300).width;
    author_->setFrame(authorFrame);

    // 6. A text shorter than the cut is shown whole.
    timeLabel_->setTextAlignment(platform::TextAlignment::Right);
    if (post.contains("timepast") && !post["timepast"].isNull()) {
        const std::string shown = platform::utf16Prefix(post["timepast"].stringValue(), 10);
        timeLabel_->setFont(platform::Font::systemFont(12));
        timeLabel_->setText(shown);
        const double w = platform::sizeWithFont(shown, platform::Font::systemFont(12), {120, 30}).width;
        // Keeps the right edge at x 240: a text 50 wide starts at 190.
        timeLabel_->setFrame({240 - w, 8, w, 30});
    } else {
        timeLabel_->setFont(platform::Font::systemFont(10));
        timeLabel_->setText(platform::utf16Prefix(post["createdAt"].stringValue(), 16));
        timeLabel_->setFrame({45, 9, 200, 20});
    }

    // 7. The bubble and the time line, taller with photos.
    double bubble = 0;
    // With h 40, A 20 and P 70, photos move the text from y 25 to y 100 and give a bubble of 140
    // and a line of 150; without photos these are 70 and 80. Either way the line is 10 taller than
    // the bubble, which equals the cell's height set below.
    if (photos > 0) {
        content_->setFrame({15, A + 80, 220, h});
        bubble = h + A + 10 + P;
        line_->setFrame({60, 0, 3, h + A + 20 + P});
    } else {
        bubble = h + A + 10;
        line_->setFrame({60, 0, 3, h + A + 20});
    }
    background_->setFrame({55, 10, 250, bubble});

    // 8. The cell's height follows the bubble.
    setFrame({0, 0, 320, bubble + 10});
}
