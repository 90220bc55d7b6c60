#pragma once
// The tips data: rotating texts, sentences with a link, and the animated
// picture with its page; archived under the property names.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

struct VoxAdLinks {
    std::string allText, linkText, linkUrl;
    bool operator==(const VoxAdLinks&) const = default;
};

struct VoxAnimationImage {
    std::string link, imageName;
};

struct VoxAdvertiseData {
    std::string version;
    std::vector<VoxAdLinks> adLinksArray;
    std::vector<std::string> lsTextsArray;
    VoxAnimationImage animationImage;

    platform::Value archived() const;
    static std::shared_ptr<VoxAdvertiseData> unarchived(const platform::Value& v);
};
