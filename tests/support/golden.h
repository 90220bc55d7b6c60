#pragma once
// Golden pictures: a drawn picture compared with FOLDER/NAME.png pixel by
// pixel (2 levels of rounding allowed). CORVANE_UPDATE_GOLDEN=1 writes the
// golden; a mismatch writes the drawn picture beside it as NAME.actual.png,
// so a person can look at both.
//
// A golden is a picture of a settled window: nothing it shows is still on its
// way (a map's tiles, a picture behind its spinner, a page loading), so the
// same test draws the same picture on every run, however fast the loads are.
// What counts as on its way is what `wait while busy` waits for at the
// terminal (platform::ViewQuery::busy). A picture of a window that is not
// settled fails at once, naming what is still busy, and is neither compared
// nor written as a golden: the test must wait for the window first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/outline.h"
#include "platform/ui/outline_item.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

namespace testsupport {

inline void writePNG(const platform::Image& image, const std::string& path) {
    auto png = platform::imagePNGRepresentation(image);
    ASSERT_TRUE(png) << path;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// The elements shown in `root`'s tree that are still on their way, one line
// each, as the outline names them. `pictured` are busy elements the picture
// is of (a spinner drawn for its own sake); they do not count.
inline std::vector<std::string> stillBusy(const std::shared_ptr<platform::View>& root,
                                          const std::vector<std::shared_ptr<platform::View>>& pictured = {}) {
    std::vector<std::string> busy;
    if (!root) return busy;
    const platform::ViewQuery query = platform::ViewQuery::busy();
    platform::forEachView(root, [&](const std::shared_ptr<platform::View>& v) {
        if (std::find(pictured.begin(), pictured.end(), v) != pictured.end()) return;
        if (!query.matches(*v) || platform::visibleRectInWindow(*v).isEmpty()) return;
        std::string line;
        if (auto item = platform::outlineItemFor(*v)) {
            line = item->text + " (busy)";
        } else if (auto web = std::dynamic_pointer_cast<platform::WebView>(v)) {
            // The address is the page shown, none while the first one loads.
            line = "a page loading in the WebView" + (web->url().empty() ? "" : " " + platform::quotedText(web->url()));
        } else {
            auto holder = v->superview();
            line = "a spinner" + (holder ? " in the " + holder->className() : std::string());
            if (holder && !platform::elementText(*holder).empty())
                line += " " + platform::quotedText(platform::elementText(*holder));
        }
        busy.push_back(line);
    });
    return busy;
}

// Why a picture called `name` cannot be taken yet: empty when nothing is busy.
inline std::string notSettled(const std::string& name, const std::vector<std::string>& busy) {
    if (busy.empty()) return {};
    std::string out = name + " pictures a window that is not settled; still busy:";
    for (const auto& line : busy) out += "\n  " + line;
    return out + "\nwait until nothing is on its way before taking the picture";
}

// `drawn` is a picture of `pictured` (a window, or a view drawn on its own).
inline void expectGolden(const platform::Image& drawn, const std::shared_ptr<platform::View>& pictured,
                         const std::string& folder, const std::string& name,
                         const std::vector<std::shared_ptr<platform::View>>& busyOnPurpose = {}) {
    const std::string golden = folder + "/" + name + ".png";
    const std::string actual = folder + "/" + name + ".actual.png";
    if (const auto why = notSettled(name, stillBusy(pictured, busyOnPurpose)); !why.empty()) FAIL() << why;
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

// A picture of the application's windows (the key window and any other): each
// must be settled. Prefer the form above, which names the tree pictured.
inline void expectGolden(const platform::Image& drawn, const std::string& folder, const std::string& name) {
    std::vector<std::string> busy;
    for (const auto& window : platform::Application::shared().windows())
        for (auto& line : stillBusy(window)) busy.push_back(std::move(line));
    if (const auto why = notSettled(name, busy); !why.empty()) FAIL() << why;
    expectGolden(drawn, nullptr, folder, name);
}

}  // namespace testsupport
