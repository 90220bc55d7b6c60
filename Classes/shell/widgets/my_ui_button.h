#pragma once
// A button that carries the copied text fields of one photo record, and can
// drop every subview it holds. Nothing in the application makes one yet.

#include <string>

#include "platform/ui/button.h"

class MyUIButton : public platform::Button {
public:
    std::string className() const override { return "MyUIButton"; }
    void removeAllSubviews();

    std::string photoid, userid, username, userphotourl, shootdate, shootplace, desc, blessnum, smallphotourl,
        bigphotourl, difftime, likeNum, viewNum, source, size_width, size_height, babyname, uploadflg, status, mobile;
};
