#pragma once
// Golden pictures: a drawn picture compared with FOLDER/NAME.png pixel by
// pixel (2 levels of rounding allowed). CORVANE_UPDATE_GOLDEN=1 writes the
// golden; a mismatch writes the drawn picture beside it as NAME.actual.png,
// so a person can look at both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/image.h"

namespace testsupport {

inline void writePNG(const platform::Image& image, const std::string& path) {
    auto png = platform::imagePNGRepresentation(image);
    ASSERT_TRUE(png) << path;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

inline void expectGolden(const platform::Image& drawn, const std::string& folder, const std::string& name) {
    const std::string golden = folder + "/" + name + ".png";
    const std::string actual = folder + "/" + name + ".actual.png";
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") writePNG(drawn, golden);
    auto expected = platform::Image::fromFile(golden);
    if (!expected) {
        writePNG(drawn, actual);
        FAIL() << "no golden " << golden << "; the drawn one is " << actual;
    }
    bool same = expected->pixelWidth() == drawn.pixelWidth() && expected->pixelHeight() == drawn.pixelHeight();
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; same && i < drawn.pixels().size(); ++i) {
        const int d = std::abs(static_cast<int>(drawn.pixels()[i]) - static_cast<int>(expected->pixels()[i]));
        worst = std::max(worst, d);
        differing += d > 2 ? 1 : 0;
    }
    if (!same || worst > 2) {
        writePNG(drawn, actual);
        ADD_FAILURE() << name << " differs from " << golden << " (" << drawn.pixelWidth() << "x" << drawn.pixelHeight()
                      << ", " << differing << " channel values off by up to " << worst << "); the drawn one is "
                      << actual;
    } else {
        std::remove(actual.c_str());
    }
}

}  // namespace testsupport
