/*
 * Checks SessionMode's stored string and that parsing rejects the case name.
 */
#include "Models/Studio.h"
#include <gtest/gtest.h>

TEST(SessionModeTest, RawValues)
{
    EXPECT_EQ(rawValue(SessionMode::group), "Group Recording");
    EXPECT_FALSE(fromRawValue<SessionMode>("group").has_value());
}
