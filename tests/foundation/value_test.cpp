#include <gtest/gtest.h>

#include "platform/foundation/value.h"

TEST(ValueTest, Builds) { SUCCEED(); }
