/*
 * Gives runtime tests a live engine global object for the length of one test, and helpers that
 * convert between std::u16string and the engine's zero-ended 16-bit text.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vstring.h"

namespace mapengine::testing {

// Creates the engine's global object with loaded code pages for one test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(CreateMainGlobalMan(), nullptr);
        ASSERT_EQ(InitCodePages(), 1);
    }
    void TearDown() override { DestroyMainGlobalMan(); }
};

inline std::vector<unsigned short> U(const std::u16string& s) {
    std::vector<unsigned short> v(s.begin(), s.end());
    // The closing zero lets data() be passed as engine text; the vector is one longer than s.
    v.push_back(0);
    return v;
}

inline std::u16string S(const unsigned short* p) {
    std::u16string s;
    // Null reads as empty text, so callers need not check first.
    if (p != nullptr)
        while (*p != 0) s.push_back(static_cast<char16_t>(*p++));
    return s;
}

inline std::u16string S(const CVString& s) { return S(s.GetData()); }

}  // namespace mapengine::testing
