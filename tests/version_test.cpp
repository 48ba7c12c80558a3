// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifdef ZEVDI_TEST_SONAME
#include <dlfcn.h>
#endif

#include "zevdi.h"

// Pins the library's version record to exact values, then checks that the header's macros and,
// when a SONAME is configured, the loaded library's file name agree with it.
TEST(LibVersion, IsOneStaticRecord) {
    const LibVersion* v = zevdiGetLibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, zevdiGetLibVersion());
    EXPECT_EQ(v->major, 7);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->patch, 0);
    EXPECT_EQ(v->revision, 36264);
    // Compares all four bytes, since a string comparison would stop at the first zero.
    EXPECT_EQ(0, std::memcmp(v->targetCode, "w7\0\0", 4));
    EXPECT_STREQ(v->name, "zevDI SSE2 (w7)");
    EXPECT_STREQ(v->version, "7.1.0 (r36264)");
    EXPECT_STREQ(v->buildDate, "Jul 23 2012");
}

TEST(LibVersion, HeaderMacrosAgreeWithTheRecordAndTheSoname) {
    const LibVersion* v = zevdiGetLibVersion();
    EXPECT_EQ(ZEVDI_VERSION_MAJOR, v->major);
    EXPECT_EQ(ZEVDI_VERSION_MINOR, v->minor);
    EXPECT_EQ(ZEVDI_VERSION_PATCH, v->patch);
#ifdef ZEVDI_TEST_SONAME
    std::string soname = "libzevdi.so.";
    soname += std::to_string(ZEVDI_VERSION_MAJOR);
    EXPECT_EQ(soname, ZEVDI_TEST_SONAME);
    // The loader found the library by the name recorded at link time, its SONAME.
    Dl_info info{};
    // dladdr returns 0 on failure, so nonzero is success here.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&zevdiGetLibVersion), &info));
    ASSERT_NE(nullptr, info.dli_fname);
    const std::string loaded = info.dli_fname;
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "/lib/libzevdi.so.7" gives
    // "libzevdi.so.7".
    EXPECT_EQ(soname, loaded.substr(loaded.find_last_of('/') + 1));
#else
    GTEST_SKIP() << "a static build has no SONAME to compare";
#endif
}
