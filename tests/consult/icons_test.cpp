/*
 * Asks the icon table about a list of symbol names and prints the name of each one that has no
 * icon.
 */
#include "ui/Icons.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(ConsultIcons, EverySymbolTheConsultDrawsIsMapped) {
    // The list is written out by hand, so a symbol newly used on a consult screen has to be added
    // here too or its missing icon goes unnoticed. Order does not matter, and a name listed twice
    // is merely checked twice.
    for (const char* s : {"stethoscope",
                          "arrow.up.right",
                          "arrow.down.right",
                          "chevron.down",
                          "cross.vial.fill",
                          "chair.fill",
                          "play.fill",
                          "chevron.left",
                          "xmark",
                          "arrow.left",
                          "arrow.right",
                          "arrow.left.and.right",
                          "circle.hexagongrid.fill",
                          "bolt.fill",
                          "waveform.path.ecg",
                          "chair.fill",
                          "sunrise.fill",
                          "arrow.triangle.2.circlepath",
                          "clock.fill",
                          "figure.cooldown",
                          "magnifyingglass",
                          "house.fill",
                          "cross.case.fill",
                          "arrow.up"})
        EXPECT_TRUE(ui::hasIcon(s)) << s;
}

}  // namespace
}  // namespace sv
