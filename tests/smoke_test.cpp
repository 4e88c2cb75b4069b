/*
 * Checks that the library links and CreateInstance(2, 0, &out) returns 0.
 */
#include <gtest/gtest.h>
#include <rotpack/rotpack.h>
TEST(Smoke, Builds) { void* out = nullptr; EXPECT_EQ(CreateInstance(2, 0, &out), 0); }
