#include "Classes/account/social/social_request.h"

#include <gtest/gtest.h>

#include "net/json.h"

namespace {

TEST(SocialRequest, RedirectParametersTable) {
    struct Case {
        std::string text;
        bool firstWins;
        std::string expected;  // the parameters as JSON
    } cases[] = {
        {"", true, "{}"},
        {"access_token=a%20b&expires_in=60", true, R"({"access_token":"a b","expires_in":"60"})"},
        // A name given twice: the first value or the last one.
        {"access_token=good&access_token=evil", true, R"({"access_token":"good"})"},
        {"access_token=good&access_token=evil", false, R"({"access_token":"evil"})"},
        // Pieces without "=" and values that do not decode are passed over.
        {"flag&x=%zz&y=&z=%E7%BE%BD", true, R"({"y":"","z":"羽"})"},
        {"x=%zz&x=1", true, R"({"x":"1"})"},
        {"&&a=1&", false, R"({"a":"1"})"},
    };
    for (const auto& c : cases) {
        auto params = social::parametersOf(c.text, c.firstWins);
        EXPECT_EQ(JSONRepresentation(params).value_or("?"), c.expected) << c.text << " " << c.firstWins;
    }
}

}  // namespace
