#include "platform/foundation/process_owners.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/no_destructor.h"

namespace {

TEST(ProcessOwners, StopsRunNewestFirstAndARepeatedNameReplacesItsStop) {
    std::vector<std::string> ran;
    platform::registerProcessOwner("test.first", [&] { ran.push_back("first"); });
    platform::registerProcessOwner("test.second", [&] { ran.push_back("second"); });
    platform::registerProcessOwner("test.first", [&] { ran.push_back("first again"); });
    platform::stopProcessOwners();
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first again"}));
    // The registrations stay: a restarted owner is stopped again next time.
    ran.clear();
    platform::stopProcessOwners();
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first again"}));
    platform::registerProcessOwner("test.first", nullptr);
    platform::registerProcessOwner("test.second", nullptr);
}

struct CountsDestruction {
    static inline int destroyed = 0;
    int value;
    explicit CountsDestruction(int v) : value(v) {}
    ~CountsDestruction() { ++destroyed; }
};

TEST(NoDestructor, ConstructsInPlaceAndNeverDestroys) {
    {
        platform::NoDestructor<CountsDestruction> held(7);
        EXPECT_EQ(held->value, 7);
        EXPECT_EQ((*held).value, 7);
    }
    EXPECT_EQ(CountsDestruction::destroyed, 0);
    static_assert(std::is_trivially_destructible_v<platform::NoDestructor<std::string>>);
}

}  // namespace
