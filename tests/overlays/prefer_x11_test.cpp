/*
 * Runs platform::preferX11() under four combinations of platform and display variables, checks its
 * answer, then restores the process's environment for whatever runs next.
 */
#include "platform/overlay/X11Overlay.h"

#include <gtest/gtest.h>
#include <QByteArray>

namespace sv {
namespace {

TEST(PreferX11, OnlyOnWaylandWithXAndNoExplicitChoice) {
    const QByteArray saved[3] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"),
                                 qgetenv("DISPLAY")};
    const struct {
        const char* qpa;
        const char* wayland;
        const char* display;
        bool switched;
    } cases[]{
        {nullptr, "wayland-0", ":0", true},
        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, ":0", false},
        {"wayland", "wayland-0", ":0", false},
    };
    for (const auto& c : cases) {
        // A null value unsets the variable. Each row writes all three, because a switch leaves xcb
        // in QT_QPA_PLATFORM and the next row would inherit it.
        auto put = [](const char* k, const char* v) { v ? qputenv(k, v) : qunsetenv(k); };
        put("QT_QPA_PLATFORM", c.qpa);
        put("WAYLAND_DISPLAY", c.wayland);
        put("DISPLAY", c.display);
        EXPECT_EQ(platform::preferX11(), c.switched);
        if (c.switched) {
            EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
        }
    }
    const char* keys[3] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
    // qgetenv gives a null array only for an unset variable, so isNull, unlike isEmpty, keeps one
    // that was set but empty.
    for (int i = 0; i < 3; ++i) saved[i].isNull() ? qunsetenv(keys[i]) : qputenv(keys[i], saved[i]);
}

}  // namespace
}  // namespace sv
