#include <brvtag/dj/Rekordbox.h>
#include <gtest/gtest.h>
TEST(Rekordbox, Builds) { SUCCEED(); }
