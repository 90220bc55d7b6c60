#pragma once

// A parsed reply for one test, freed with it.

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "map/engine/search/search_parser.h"

namespace mapengine::testing {

struct JsonDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Parses a reply written in UTF-8; fails the test when it is not JSON.
inline Json Reply(const std::string& text) {
    int error = 0;
    Json root(CSearchParser::ParseReplyBody(text.data(), static_cast<int>(text.size()), error));
    EXPECT_NE(root, nullptr) << text;
    return root;
}

}  // namespace mapengine::testing
