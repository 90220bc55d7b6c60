#pragma once
// A progress bar: a track with the part done filled from the left.

#include "platform/ui/view.h"

namespace platform {

class ProgressView : public View {
public:
    explicit ProgressView(const Rect& frame);
    std::string className() const override { return "ProgressView"; }
    // 0 to 1; other values are held to that range (not a number is 0).
    void setProgress(double progress);
    double progress() const { return progress_; }
    void drawRect(const Rect& rect) override;

private:
    double progress_ = 0;
};

}  // namespace platform
