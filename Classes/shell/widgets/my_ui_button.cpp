#include "Classes/shell/widgets/my_ui_button.h"

void MyUIButton::removeAllSubviews() {
    // A copy: removing changes the list being walked.
    auto subviews = this->subviews();
    for (auto& v : subviews) v->removeFromSuperview();
}
