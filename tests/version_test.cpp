#include <gtest/gtest.h>

#include <cstring>

#include "zevdi.h"

TEST(LibVersion, IsOneStaticRecord) {
    const LibVersion* v = zevdiGetLibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, zevdiGetLibVersion());
    EXPECT_EQ(v->major, 7);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->patch, 0);
    EXPECT_EQ(v->revision, 36264);
    EXPECT_EQ(0, std::memcmp(v->targetCode, "w7\0\0", 4));
    EXPECT_STREQ(v->name, "zevDI SSE2 (w7)");
    EXPECT_STREQ(v->version, "7.1.0 (r36264)");
    EXPECT_STREQ(v->buildDate, "Jul 23 2012");
}
