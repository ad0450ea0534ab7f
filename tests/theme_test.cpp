/*
 * Holds one test with an empty body, which passes whenever it runs.
 */
#include <gtest/gtest.h>
#include "framework/harness.h"
TEST(Input, Placeholder) {}
