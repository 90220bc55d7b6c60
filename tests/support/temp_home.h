#pragma once

// A fresh application home for one test.
//
// While a TempHome lives, CORVANE_HOME points at a new empty folder under the
// system's temporary folder (in a death test's child: under its parent's
// home, which the parent removes), and every object that caches something read from
// the home (user defaults, credential store, device identifier, string table
// overlay) starts over from it. When it is destroyed those objects are reset
// again, CORVANE_HOME gets its previous value back and the folder is removed.
// Both ends stop the process's owners first (platform::stopProcessOwners), so
// no thread they started reads the environment while it changes.
// Homes do not nest; create one per test (TempHomeTest does).

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // `relative` joined to the home folder.
    std::string file(const std::string& relative) const;

    // Drops every cached home-dependent object so the next use reads the home
    // again from disk, as a restarted process would.
    static void resetSingletons();

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A GoogleTest fixture that gives each test its own home.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home_;
};

}  // namespace testsupport
