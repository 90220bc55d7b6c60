#include "Classes/shell/widgets/post_cell.h"

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/image.h"

std::shared_ptr<platform::Label> rowLabel(const platform::Rect& frame, const platform::Font& font, double grey) {
    auto l = std::make_shared<platform::Label>(frame);
    l->setFont(font);
    l->setTextColor(platform::Color::white(grey));
    l->setBackgroundColor(platform::Color::clear());
    return l;
}

PostCell::PostCell(Style style, const std::string& reuseIdentifier, const platform::Font& authorFont,
                   const platform::Font& contentFont)
    : platform::TableViewCell(style, reuseIdentifier) {
    CORVANE_ASSERT_MAIN_THREAD();
    avatarFrame_ = std::make_shared<platform::ImageView>(platform::Image::named("avatar_bg.png"));
    avatarFrame_->setFrame({10, 7, 40, 40});
    avatarFrame_->setBackgroundColor(platform::Color::clear());
    avatarFrame_->layer().cornerRadius = 5;
    avatarFrame_->setClipsToBounds(true);
    avatar_ = std::make_shared<AsyncImageView>(platform::Rect{13, 10, 34, 34});
    avatar_->setBackgroundColor(platform::Color::clear());
    avatar_->layer().cornerRadius = 5;
    avatar_->setClipsToBounds(true);
    avatar_->setDefaultImage("thumbnail.png");
    background_ = std::make_shared<platform::ImageView>(platform::Rect{55, 10, 250, 0});
    line_ = std::make_shared<platform::ImageView>(platform::Rect{60, 0, 3, 12});
    author_ = rowLabel({15, 5, 220, 30}, authorFont, 0.2);
    content_ = rowLabel({15, 0, 220, 0}, contentFont, 0.4);
    timeLabel_ = rowLabel({35, 2, 200, 20}, platform::Font::systemFont(12), 0.6);
    background_->addSubview(author_);
    background_->addSubview(content_);
    background_->addSubview(timeLabel_);
    for (int i = 0; i < 3; ++i) {
        images_[i] = std::make_shared<AsyncImageView>(platform::Rect{15.0 + 71 * i, 40, 70, 70});
        images_[i]->setUserInteractionEnabled(false);
        images_[i]->setHidden(true);
        background_->addSubview(images_[i]);
    }
}

void PostCell::prepareSubviews() {
    // Here rather than in the constructor: a view added to the row before a
    // shared pointer holds the row never learns its superview, so the display
    // pass would never draw it and the snapshot would place it at the window's
    // corner, while the outline still lists it in the row.
    platform::TableViewCell::prepareSubviews();
    addSubview(avatarFrame_);
    addSubview(avatar_);
    addSubview(line_);
    addSubview(background_);
}

PostCell::~PostCell() {
    CORVANE_ASSERT_MAIN_THREAD();
    avatar_->setDelegate({});
    for (auto& image : images_) image->setDelegate({});
}

void PostCell::showViews() {
    for (const auto& v : subviews()) v->setAlpha(1);
}

void PostCell::hideViews() {
    for (const auto& v : subviews()) v->setAlpha(0);
}
