/*
 * Passes as long as the test target builds and links.
 */
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_TRUE(true); }
