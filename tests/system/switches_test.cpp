/*
 * Checks that hasSwitch matches a whole argument with exact case: with only "--probex" and
 * "--PROBE" after the program name, "--probe" is not found.
 */
#include "system/Switches.h"

#include <gtest/gtest.h>

TEST(Switches, OnlyWholeArgumentsCount) {
    char a0[] = "sorvelimak", a1[] = "--probe", a2[] = "--probex", a3[] = "--PROBE";
    char* both[] = {a0, a2, a1};
    char* prefix[] = {a0, a2, a3};
    EXPECT_TRUE(sv::hasSwitch(3, both, "--probe"));
    EXPECT_FALSE(sv::hasSwitch(3, prefix, "--probe"));
    char* self[] = {a1};  // the program name is not an argument
    EXPECT_FALSE(sv::hasSwitch(1, self, "--probe"));
}
