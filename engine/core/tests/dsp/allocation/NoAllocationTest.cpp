#include <gtest/gtest.h>
TEST(DspAllocation, Placeholder) {}
