/*
 * Checks the drawing of a desk setup at two levels. The first tests call the functions that map
 * setup units to pixels, place and pick handles, apply a drag and word the value bubble. The later
 * ones paint into a QImage and read pixels back at places found through DeskArt::frame, which only
 * works if size, setup and compact flag match those of the drawing. Setups come from the DeskSetup
 * defaults or switched(), and many expected numbers rest on those starting values.
 */
#include "desk/DeskArt.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QLineF>
#include <QPainter>

namespace sv {
namespace {

using DeskArt::Handle;

// Keeps the order of the handles, which the comparisons below check along with the members.
std::vector<Handle> handleList(const DeskSetup& s, bool live) {
    std::vector<Handle> out;
    for (const auto& [h, at] : DeskArt::handles(s, live)) out.push_back(h);
    return out;
}

TEST(DeskArtFrame, NumbersAndInverse) {
    // The smaller of the two scales wins: 420 / 176.84 = 2.375 for the height against 760 / 190 =
    // 4 for the width.
    const DeskArt::Frame f = DeskArt::frame({760, 420}, DeskSetup(), false);
    EXPECT_NEAR(f.k, 2.37503, 1e-5);
    EXPECT_NEAR(f.ox, 351.4997, 1e-3);
    EXPECT_NEAR(f.oy, 415.2499, 1e-3);
    const DeskArt::Frame wide = DeskArt::frame({600, 300}, DeskSetup(), false);
    EXPECT_NEAR(wide.k, 300 / 176.84, 1e-9);
    EXPECT_NEAR(DeskArt::frame({300, 600}, DeskSetup(), false).k, 300.0 / 190, 1e-9);
    const DeskSetup standing = DeskSetup().switched(DeskKind::standing);
    // These sizes give one pixel per unit; the second is for a compact drawing, which shows a
    // smaller area.
    EXPECT_NEAR(DeskArt::frame({190, 194}, standing, false).k, 1, 1e-9);
    EXPECT_NEAR(DeskArt::frame({165, 180}, standing, true).k, 1, 1e-9);
    for (V2 v : {V2{0, 0}, V2{-30.5, 80}, V2{100, -4}}) {
        const V2 back = f.world(f.p(v));
        EXPECT_NEAR(back.x, v.x, 1e-9);
        EXPECT_NEAR(back.y, v.y, 1e-9);
    }
    const DeskArt::TopFrame t = DeskArt::topFrame({600, 300});
    EXPECT_EQ(t.k, 2);
    EXPECT_EQ(t.oy, 150 + 56);
    EXPECT_EQ(DeskArt::topFrame({400, 450}).k, 2);
}

TEST(DeskArtHandles, PerKindAndLid) {
    using H = Handle;
    const struct {
        DeskKind kind;
        // live takes the tilt handle away where it would set the laptop's lid. With laptopMonitor
        // the handle sets the monitor's tilt instead, so it stays.
        bool live;
        std::vector<Handle> list;
    } cases[] = {
        {DeskKind::laptop, false, {H::screen, H::tilt, H::seat, H::back, H::desk, H::foot}},
        {DeskKind::laptop, true, {H::screen, H::seat, H::back, H::desk, H::foot}},
        {DeskKind::laptopMonitor, true, {H::screen, H::tilt, H::seat, H::back, H::desk, H::foot}},
        {DeskKind::standing, false, {H::screen, H::tilt, H::desk, H::body}},
        {DeskKind::sofa, false, {H::screen, H::tilt, H::seat}},
        {DeskKind::sofa, true, {H::screen, H::seat}},
        {DeskKind::cafe, true, {H::screen, H::seat, H::desk, H::foot}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handleList(DeskSetup().switched(c.kind), c.live), c.list)
            << desk::title(c.kind).toStdString();
    EXPECT_EQ(DeskArt::handleFrom("screen"), Handle::screen);
    EXPECT_FALSE(DeskArt::handleFrom("Screen"));
    EXPECT_FALSE(DeskArt::handleFrom(""));
}

TEST(DeskArtHandles, BackAndTopPositions) {
    DeskSetup s;
    const DeskGeometry g(s);
    const auto at0 = DeskArt::backTop(s, g);
    s.recline = 2;
    EXPECT_EQ(DeskArt::backTop(s, DeskGeometry(s)), at0);  // both drawn at 4 degrees
    s.recline = 10;
    // Leaning further moves the top of the back to a smaller x, away from the desk.
    EXPECT_LT(DeskArt::backTop(s, DeskGeometry(s))->x, at0->x);
    EXPECT_FALSE(DeskArt::backTop(DeskSetup().switched(DeskKind::cafe), g));

    DeskSetup dual = DeskSetup().switched(DeskKind::dualMonitor);
    dual.monitorSize = 27;
    dual.offset = 5;
    EXPECT_EQ(DeskArt::topHandle(dual).x, 5);
    // With primary 1 the handle moves off the shared offset by 31.386 for monitorSize 27, while
    // its y stays the depth.
    dual.primary = 1;
    EXPECT_NEAR(DeskArt::topHandle(dual).x, 5 + 31.386, 1e-3);
    EXPECT_EQ(DeskArt::topHandle(dual).y, dual.depth);
}

TEST(DeskArtGrab, Regions) {
    const DeskSetup s;
    const DeskGeometry g(s);
    EXPECT_EQ(DeskArt::grab(s, {g.seatFront + 1, g.seatTop - 1}), Handle::seat);
    EXPECT_EQ(DeskArt::grab(s, {g.ankle.x, g.footY}), Handle::foot);
    EXPECT_FALSE(DeskArt::grab(s, {50, 150}));
    // A standing setup has no foot handle, so a spot near the floor under the ankle grabs nothing.
    EXPECT_FALSE(DeskArt::grab(DeskSetup().switched(DeskKind::standing), {g.ankle.x, 1}));
    const DeskSetup sofa = DeskSetup().switched(DeskKind::sofa);
    const DeskGeometry sg(sofa);
    EXPECT_EQ(DeskArt::grab(sofa, {sg.hip.x - 25, 10}), Handle::seat);
}

TEST(DeskArtDrag, BoundsAndFlags) {
    const DeskSetup monitor = DeskSetup().switched(DeskKind::monitor);
    // The arguments are the handle, the setup, the movement in setup units and the pointer's
    // position. A desk stops at 95 here but at 130 for standing, and the drag marks its height as
    // known.
    DeskSetup r = DeskArt::drag(Handle::desk, monitor, {0, 50}, {});
    EXPECT_EQ(r.desk, 95);
    EXPECT_EQ(r.deskKnown, true);
    EXPECT_EQ(
        DeskArt::drag(Handle::desk, DeskSetup().switched(DeskKind::standing), {0, 50}, {}).desk,
        130);

    const DeskSetup s;
    // Less than 1 towards the desk leaves the gap alone, so a mostly upward drag changes only the
    // seat, 45 + 3 = 48. From 1 on, the gap shrinks by the movement and counts as known.
    r = DeskArt::drag(Handle::seat, s, {0.9, 3}, {});
    EXPECT_EQ(r.seat, 48);
    EXPECT_EQ(r.gap, s.gap);
    EXPECT_FALSE(r.gapKnown);
    r = DeskArt::drag(Handle::seat, s, {1, 3}, {});
    EXPECT_EQ(r.gap, s.gap - 1);
    EXPECT_EQ(r.gapKnown, true);
    EXPECT_EQ(DeskArt::drag(Handle::seat, s, {0, 100}, {}).seat, 70);

    // The foot has the same threshold of 1: below it the feet stay on the floor, and at 1 a
    // footrest of that height appears.
    EXPECT_EQ(DeskArt::drag(Handle::foot, s, {0, 0.9}, {}).feet, Feet::floor);
    r = DeskArt::drag(Handle::foot, s, {0, 1}, {});
    EXPECT_EQ(r.feet, Feet::footrest);
    EXPECT_EQ(r.footrest, 1);

    DeskSetup known = s;
    // Moving the screen a full unit drops the mark that the gap is known; half a unit keeps it.
    known.gapKnown = true;
    EXPECT_FALSE(DeskArt::drag(Handle::screen, known, {1, 0}, {}).gapKnown);
    EXPECT_EQ(DeskArt::drag(Handle::screen, known, {0.5, 0}, {}).gapKnown, true);
    EXPECT_EQ(DeskArt::drag(Handle::screen, s, {100, 0}, {}).depth, 75);

    const V2 hinge = *DeskGeometry(s).laptopHinge;
    // The lid angle comes from where the pointer lies around the hinge, not from the movement, so
    // this puts the pointer 20 units from the hinge at the given angle. Straight up reads 90 and
    // 30 degrees beyond it 120; 60 would read 150 but stops at 140.
    const auto lidAt = [&](double degFromVertical) {
        const double a = degFromVertical * 3.14159265358979 / 180;
        return DeskArt::drag(Handle::tilt, s, {}, hinge + V2{std::sin(a) * 20, std::cos(a) * 20})
            .lid;
    };
    EXPECT_NEAR(lidAt(0), 90, 1e-9);
    EXPECT_NEAR(lidAt(30), 120, 1e-9);
    EXPECT_NEAR(lidAt(60), 140, 1e-9);
    EXPECT_NEAR(lidAt(-10), 80, 1e-9);
    EXPECT_EQ(DeskArt::drag(Handle::top, s, {10, 10}, {}), s);
}

TEST(DeskArtLabel, Texts) {
    DeskSetup s;
    const struct {
        Handle h;
        // The hint for an upright back covers values below 1, though 0.6 and 0.99 would round to
        // 1; 12.5 rounds up to 13.
        std::function<void(DeskSetup&)> set;
        const char* text;
    } cases[] = {
        {Handle::back, [](DeskSetup& r) { r.recline = 0.6; }, "곧게 · 끌어서 젖히기"},
        {Handle::back, [](DeskSetup& r) { r.recline = 0.99; }, "곧게 · 끌어서 젖히기"},
        {Handle::back, [](DeskSetup& r) { r.recline = 1.0; }, "등받이 1도"},
        {Handle::back, [](DeskSetup& r) { r.recline = 12.5; }, "등받이 13도"},
        {Handle::screen,
         [](DeskSetup& r) {
             // The switch comes first because the assignment replaces the whole record, and fields
             // set before it could be lost. 12.4 shows as 12 and 60.5 as 61.
             r = r.switched(DeskKind::laptopStand);
             r.stand = 12.4;
             r.depth = 60.5;
         },
         "거치대 12센티 · 책상 앞에서 61센티"},
        {Handle::screen, [](DeskSetup& r) { r.depth = 40; }, "책상 앞에서 40센티"},
        {Handle::screen,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::sofa);
             r.stand = 5;
         },
         "무릎 받침 5센티"},
        {Handle::screen, [](DeskSetup& r) { r = r.switched(DeskKind::monitor); },
         "아래끝 10센티 · 책상 앞에서 62센티"},
        {Handle::seat, [](DeskSetup& r) { r.gap = 9.6; }, "의자 45센티 · 책상과 10센티"},
        {Handle::seat,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::cafe);
             r.cushion = 3;
         },
         "방석 3센티"},
        {Handle::tilt,
         [](DeskSetup& r) {
             // A negative tilt keeps its sign in the text, unlike an offset, which turns into left
             // or right.
             r = r.switched(DeskKind::laptopMonitor);
             r.tilt = -5;
         },
         "뒤로 -5도"},
        {Handle::tilt, [](DeskSetup& r) { r.lid = 112.5; }, "덮개 113도"},
        {Handle::foot, [](DeskSetup& r) { r.footrest = 0.5; }, "위로 끌면 발받침"},
        {Handle::foot,
         [](DeskSetup& r) {
             // A footrest height alone is not enough: the text changes from the hint to the height
             // only when feet says footrest.
             r.footrest = 0.5;
             r.feet = Feet::footrest;
         },
         "발받침 1센티"},
        {Handle::top,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::monitor);
             r.offset = 0.4;
         },
         "정면 · 책상 앞에서 62센티"},
        {Handle::top,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::monitor);
             r.offset = -11.5;
         },
         "왼쪽으로 12센티 · 책상 앞에서 62센티"},
        {Handle::top,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::monitor);
             r.offset = -1.0;
         },
         "왼쪽으로 1센티 · 책상 앞에서 62센티"},
        {Handle::top,
         [](DeskSetup& r) {
             r = r.switched(DeskKind::monitor);
             r.offset = 1.4;
         },
         "오른쪽으로 1센티 · 책상 앞에서 62센티"},
        {Handle::desk, [](DeskSetup& r) { r.desk = std::nan(""); }, "책상 0센티"},
    };
    // Each case works on its own copy of the defaults. The last one shows that a NaN height must
    // read as 0.
    for (const auto& c : cases) {
        DeskSetup r = s;
        c.set(r);
        EXPECT_EQ(DeskArt::label(c.h, r), QString::fromUtf8(c.text));
    }
}

TEST(DeskArtPaint, BubbleStaysInsideAndKnobColours) {
    const QRectF box =
        DeskArt::bubbleRect(QStringLiteral("의자 45센티 · 책상과 12센티"), {10, 100}, {400, 300});
    // The bubble keeps 6 pixels from the edges: its left is at 6 for a knob at x = 10, its right
    // at 400 - 6 = 394 for one at 398.
    EXPECT_DOUBLE_EQ(box.left(), 6);
    const QRectF right = DeskArt::bubbleRect(QStringLiteral("책상 72센티"), {398, 10}, {400, 300});
    EXPECT_DOUBLE_EQ(right.right(), 394);
    EXPECT_DOUBLE_EQ(right.top(), 6);

    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&img);
        DeskArt::knob(p, {20, 20}, true);
    }
    EXPECT_EQ(img.pixelColor(20, 20).rgb(), Theme::blue().rgb());
    EXPECT_EQ(img.pixelColor(20, 12).rgb(), QColor(Qt::white).rgb());  // the white rim inside r = 9
}

// The value bubble says what is being changed. A label of the drawing that it would cover
// gives way while it shows, rather than peek out beside it; labels it leaves clear stay.
TEST(DeskArtPaint, LabelsGiveWayToTheValueBubble) {
    const QSize size(827, 364);  // the page's canvas in the window's first size
    // Draws the same setup with or without a held handle, so the two pictures differ only through
    // that handle.
    const auto drawn = [&](const DeskSetup& s, std::optional<Handle> active) {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        DeskArt::SideInputs in;
        in.setup = s;
        in.report = DeskReport(s);
        in.active = active;
        DeskArt::drawSide(p, img.size(), in);
        return img;
    };
    struct Case {
        const char* name;
        Handle handle;
        double lid;
        bool givesWay;
    };
    const Case cases[] = {
        // "덮개 95도" over the end of the eye-to-screen distance.
        {"the lid raised to 95 degrees", Handle::tilt, 95, true},
        {"the desk's height", Handle::desk, 110, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskSetup s;
        s.lid = c.lid;
        const QImage plain = drawn(s, std::nullopt), shown = drawn(s, c.handle);
        // Has to match the size and the non-compact view drawn above, or the bubble and knobs
        // would be looked for in the wrong place.
        const DeskArt::Frame f = DeskArt::frame(size, s, false);
        QRectF bubble;
        std::vector<QPointF> knobs;
        for (const auto& [h, at] : DeskArt::handles(s, false)) {
            knobs.push_back(f.p(at));
            if (h == c.handle) bubble = DeskArt::bubbleRect(DeskArt::label(h, s), f.p(at), size);
        }
        ASSERT_FALSE(bubble.isEmpty());
        // What changed away from the bubble and the knobs (the held one grows) is a label
        // that gave way.
        int changed = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QPointF q(x + 0.5, y + 0.5);
                if (bubble.adjusted(-1, -1, 1, 1).contains(q)) continue;
                bool nearKnob = false;
                // 14 pixels leave room for the knob that is drawn larger while held.
                for (const QPointF& k : knobs) nearKnob |= QLineF(k, q).length() < 14;
                if (!nearKnob && plain.pixel(x, y) != shown.pixel(x, y)) ++changed;
            }
        EXPECT_EQ(changed > 0, c.givesWay) << changed;
    }
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// The side view of a record drawn on a white canvas (compact: no overlays).
struct Drawn {
    QImage img;
    DeskArt::Frame f;
    // Takes a point in setup units, with y upwards from the floor, and cuts its position down to a
    // whole pixel. The point has to lie inside the canvas.
    QColor at(double x, double y) const {
        const QPointF q = f.p(x, y);
        return img.pixelColor(int(q.x()), int(q.y()));
    }
    // Walks along one height in steps of 0.25 and accepts a colour less than 24 off in each
    // channel, since a thin smoothed line need not show its exact colour.
    bool anyNear(const QColor& c, double x0, double x1, double y) const {
        for (double x = x0; x <= x1; x += 0.25) {
            const QColor p = at(x, y);
            if (std::abs(p.red() - c.red()) < 24 && std::abs(p.green() - c.green()) < 24 &&
                std::abs(p.blue() - c.blue()) < 24)
                return true;
        }
        return false;
    }
};

Drawn draw(const DeskSetup& s, bool compact = true, std::optional<DeskSetup> ghost = std::nullopt) {
    Drawn d{QImage(950, 900, QImage::Format_ARGB32_Premultiplied), {}};
    d.img.fill(Qt::white);
    QPainter p(&d.img);
    DeskArt::SideInputs in;
    in.setup = s;
    in.compact = compact;
    in.ghost = ghost;
    DeskArt::drawSide(p, d.img.size(), in);
    // Computed from the same size, setup and flag as the drawing, so that at() finds the places
    // drawn.
    d.f = DeskArt::frame(d.img.size(), s, compact);
    return d;
}

bool same(const QColor& a, const QColor& b) { return a.rgb() == b.rgb(); }

TEST(DeskArtDraw, ConditionalFurniture) {
    DeskSetup st = DeskSetup().switched(DeskKind::standing);
    EXPECT_TRUE(same(draw(st).at(7.7, 50), DeskArt::metalDark()));
    st.desk = 4;
    const Drawn low = draw(st);
    EXPECT_TRUE(same(low.at(7.7, 50), Qt::white));          // no legs
    EXPECT_TRUE(same(low.at(3, 1), DeskArt::metalDark()));  // the foot plates stay

    DeskSetup rest;
    rest.feet = Feet::footrest;
    rest.footrest = 10;
    const DeskGeometry g(rest);
    EXPECT_TRUE(same(draw(rest).at(g.ankle.x + 18, 5), colorHex(0x9CA6B6)));
    // With feet unset, a leftover height of 0.5 must not be drawn; the probe sits at half that
    // height, where a footrest would be seen.
    rest.footrest = 0.5;
    rest.feet.reset();
    EXPECT_FALSE(same(draw(rest).at(g.ankle.x + 18, 0.25), colorHex(0x9CA6B6)));

    const DeskSetup monitor = DeskSetup().switched(DeskKind::monitor);
    const DeskGeometry mg(monitor);
    // A monitor setup shows key colour at this offset from the keyboard point; a laptop at the
    // same offset must not.
    EXPECT_TRUE(same(draw(monitor).at(mg.keyboard.x + 9.5, mg.keyboard.y - 0.9), DeskArt::keys()));
    const DeskGeometry lg{DeskSetup()};
    EXPECT_FALSE(
        same(draw(DeskSetup()).at(lg.keyboard.x + 9.5, lg.keyboard.y - 0.9), DeskArt::keys()));

    DeskSetup sofa = DeskSetup().switched(DeskKind::sofa);
    const DeskGeometry sg(sofa);
    EXPECT_TRUE(same(draw(sofa, false).at(sg.hip.x - 20, 12), DeskArt::sofaDark()));
    // With the seat lowered to 8 the dark part is gone even at height 1.
    sofa.seat = 8;
    EXPECT_FALSE(same(draw(sofa, false).at(sg.hip.x - 20, 1), DeskArt::sofaDark()));
}

TEST(DeskArtDraw, SightLineColourFollowsTheGazeCheck) {
    const DeskSetup s;  // its gaze check is bad
    const DeskGeometry g(s);
    // A point on the sight line, 70 percent of the way from the eye to the middle of the screen.
    const V2 at = g.eye + (g.screenCenter() - g.eye) * 0.7;
    const auto colourAt = [&](DeskReport r) {
        Drawn d{QImage(950, 900, QImage::Format_ARGB32_Premultiplied), {}};
        d.img.fill(Qt::white);
        QPainter p(&d.img);
        DeskArt::SideInputs in;
        in.setup = s;
        in.report = r;
        DeskArt::drawSide(p, d.img.size(), in);
        d.f = DeskArt::frame(d.img.size(), s, false);
        return d.at(at.x, at.y);
    };
    EXPECT_TRUE(same(colourAt(DeskReport(s)), Theme::red()));
    DeskReport none(s);
    // With no checks there is no bad gaze result, and the line falls back to green.
    none.checks.clear();
    EXPECT_TRUE(same(colourAt(none), Theme::green()));
}

TEST(DeskArtDraw, GhostBeyondOneAndAHalf) {
    const DeskSetup s;
    DeskSetup ghost = s;
    // The ghost shows only when it differs by more than 1.5. Its desk is searched for along the
    // ghost's own height, between x = 40 and 95.
    ghost.desk = s.desk + 1.5;
    EXPECT_FALSE(draw(s, false, ghost).anyNear(Theme::green(), 40, 95, ghost.desk));
    ghost.desk = s.desk + 1.6;
    EXPECT_TRUE(draw(s, false, ghost).anyNear(Theme::green(), 40, 95, ghost.desk));
    // A compact drawing carries no overlays at all.
    ghost.desk = s.desk + 10;
    EXPECT_FALSE(draw(s, true, ghost).anyNear(Theme::green(), 40, 95, ghost.desk));
}

}  // namespace
}  // namespace sv
