// SPDX-License-Identifier: MIT
// Built without NDEBUG: dereferencing a Result that holds an error stops the
// program with that error's text, where it would otherwise read a null code.
#include <gtest/gtest.h>

#ifdef NDEBUG
#error "debug_test.cpp checks the assertions of a debug build"
#endif

#include "zevdi.hpp"

namespace {

TEST(DebugBuild, DereferencingAFailedResultAsserts) {
    EXPECT_DEATH((void)(*zevdi::Code::make(255, 255)).n(), "dereferenced \\(k = 255 must be below n = 255\\)");
    EXPECT_DEATH((void)zevdi::Code::make(300, 223)->n(), "dereferenced \\(n = 300 is outside 2..255");
    EXPECT_DEATH((void)*zevdi::Field::make(9, 0x211), "m = 9 is not a field size");
    EXPECT_EQ(223, zevdi::Code::make(255, 223)->k());
}

}  // namespace
