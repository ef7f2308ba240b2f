// The room character's drawing, probed pixel by pixel.
#include "rooms/MateArt.h"

#include "support/ManualTime.h"
#include "ui/FrameTicker.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QWindow>
#include <set>

using namespace sv;
using namespace sv::rooms;
using cloud::MateLook;
using cloud::MateState;

namespace {

QImage render(MateState s, MateLook look = MateLook(), QSize size = {200, 200}, double t = 0,
              bool book = true) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return img;  // nothing to paint on (a zero size)
    img.fill(Qt::transparent);
    QPainter p(&img);
    MateArt::draw(p, QSizeF(size), look, s, book, t);
    return img;
}

// The canvas point of a scene point (x, y) for a square canvas of side 200 (u = 2).
QPoint at(double x, double y) { return QPoint(int(100 + 2 * x), int(200 + 2 * y)); }

bool near(QColor a, uint32_t hex, int tol = 6) {
    const QColor b = colorHex(hex);
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace

TEST(MateFigureArt, HeadAnchorsAndTiltsOfAStillFigure) {
    struct Case {
        MateState state;
        double anchor;
        double tilt;
    } cases[] = {{MateState::focus, 72, 0},   {MateState::desk, 74, 0},
                 {MateState::turtle, 62, 0},  {MateState::drowsy, 68.5, -14},
                 {MateState::stretch, 76, 0}, {MateState::slouch, 62, 6},
                 {MateState::phone, 71, 0},   {MateState::offline, 74, 0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(MateArt::anchor(c.state, 0), c.anchor) << int(c.state);
        EXPECT_DOUBLE_EQ(MateArt::pose(c.state, 0).tilt, c.tilt) << int(c.state);
        // The face colour sits at the anchor: skin 1 is 0xF3C9A6 (the phone's glow tints it).
        if (c.state != MateState::phone && c.state != MateState::offline) {
            EXPECT_TRUE(near(render(c.state).pixelColor(at(0, -c.anchor + 11)), 0xF3C9A6))
                << int(c.state);
        }
    }
}

TEST(MateFigureArt, BlinksOnlyWhenAnimated) {
    EXPECT_FALSE(MateArt::shut(MateState::desk, 0));
    EXPECT_TRUE(MateArt::shut(MateState::desk, 4.2 * 10 + 0.05));
    EXPECT_FALSE(MateArt::shut(MateState::desk, 4.2 * 10 + 0.13));
    EXPECT_TRUE(MateArt::shut(MateState::drowsy, 0));
    EXPECT_TRUE(MateArt::shut(MateState::stretch, 0));
    // An open round eye is ink at its centre; a shut one leaves skin above the lid line.
    const QPoint eye = at(5.6, -74 + 2.0 + 0.9);
    EXPECT_TRUE(near(render(MateState::desk).pixelColor(eye), 0x2B2B33, 20));
    EXPECT_TRUE(
        near(render(MateState::desk, MateLook(), {200, 200}, 42.05).pixelColor(eye), 0xF3C9A6, 20));
}

TEST(MateFigureArt, AwayIsAnEmptyChairAndOfflineIsFaded) {
    const QImage away = render(MateState::away);
    EXPECT_TRUE(near(away.pixelColor(at(-10, -35.5)), 0x4A5261));  // the seat edge
    EXPECT_TRUE(near(away.pixelColor(at(0, -45)), 0x3A404C));      // chair where the torso would be
    const QImage desk = render(MateState::desk);
    EXPECT_TRUE(near(desk.pixelColor(at(0, -45)), MateLook::shirts()[0]));
    const QImage offline = render(MateState::offline);
    EXPECT_NEAR(offline.pixelColor(at(0, -20)).alphaF(), 0.45, 0.02);  // the desk front too
    EXPECT_NEAR(desk.pixelColor(at(0, -20)).alphaF(), 1.0, 0.01);
}

TEST(MateFigureArt, StripesFollowTheChestLine) {
    MateLook stripes;
    stripes.top = 3;
    auto count = [&](MateState s, double T) {
        const QImage img = render(s, stripes, {400, 400});
        int bands = 0;
        bool inside = false;
        for (int y = 400 - 4 * 30; y > 400 - 4 * (T - 0.5); --y) {
            const QColor c = img.pixelColor(200, y);
            const bool light = c.lightness() > colorHex(MateLook::shirts()[0]).lightness() + 20;
            if (light && !inside) ++bands;
            inside = light;
        }
        return bands;
    };
    // Scan the torso between the desk top and the neck.
    EXPECT_EQ(count(MateState::desk, 54), 5);
    EXPECT_EQ(count(MateState::slouch, 49), 4);
    EXPECT_EQ(count(MateState::turtle, 51), 4);
}

TEST(MateFigureArt, ScalesByTheSmallerSideAndCentres) {
    const QImage wide = render(MateState::desk, MateLook(), {200, 100});
    // u = 1: the desk top spans x from 52 to 148 at y = 100 - 29.
    EXPECT_TRUE(near(wide.pixelColor(100, 71), 0xE6D5BD));
    EXPECT_TRUE(near(wide.pixelColor(53, 71), 0xE6D5BD));
    EXPECT_EQ(wide.pixelColor(50, 71).alpha(), 0);
    EXPECT_EQ(wide.pixelColor(150, 71).alpha(), 0);
    const QImage none = render(MateState::desk, MateLook(), {0, 100});
    EXPECT_TRUE(none.isNull() || none.size().isEmpty());
    QImage tiny(10, 10, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    QPainter p(&tiny);
    MateArt::draw(p, QSizeF(0, 10), MateLook(), MateState::desk, true, 0);
    p.end();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(tiny.pixelColor(x, y).alpha(), 0);
}

TEST(MateFigureArt, OutOfRangeLooksAreClampedWhenDrawn) {
    MateLook wild;
    wild.skin = 99;
    wild.hairColor = -4;
    wild.shirt = 40;
    wild.hair = 77;
    const QImage img = render(MateState::desk, wild);
    EXPECT_TRUE(near(img.pixelColor(at(0, -45)), MateLook::shirts()[11]));
    EXPECT_TRUE(near(img.pixelColor(at(0, -74 + 11)), MateLook::skins()[5]));
    EXPECT_EQ(wild.shirt, 40);  // the look itself is unchanged
}

TEST(MateFigureArt, FocusPropsByBook) {
    const QImage book = render(MateState::focus, MateLook(), {200, 200}, 0, true);
    const QImage laptop = render(MateState::focus, MateLook(), {200, 200}, 0, false);
    // The pencil at p = 6 runs from (6, -34) to (11, -41); its middle is gold only with the book.
    EXPECT_TRUE(near(book.pixelColor(at(8.5, -37.5)), 0xF5B82E, 30));
    EXPECT_TRUE(near(laptop.pixelColor(at(0, -40)), 0x9AA3AF));
}

namespace {

// Records the parts of a widget each paint reached; goes with the widget.
class Paints : public QObject {
public:
    explicit Paints(QWidget* w) : QObject(w) { w->installEventFilter(this); }
    std::vector<QRegion> seen;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

struct Seat {
    test::VirtualTime vt;
    QWidget window;
    MateFigure* figure;
    Paints* paints;
    explicit Seat(MateState state) {
        window.resize(240, 240);
        figure = new MateFigure(MateLook(), state, true, true, &window);
        figure->setGeometry(10, 10, 110, 110);
        paints = new Paints(figure);
        window.show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // Runs `seconds` a frame at a time; the paints meanwhile.
    std::vector<QRegion> over(double seconds) {
        paints->seen.clear();
        for (double t = 0; t < seconds - 1e-9; t += 1.0 / 24) {
            vt.advance(1.0 / 24);
            settle();
        }
        return paints->seen;
    }
};

}  // namespace

// A seated figure repaints only what moved enough to see: its head's slow sway a few times a
// second, a blink only the eyes, a focused figure's pencil and flame where they are.
TEST(MateFigureView, RepaintsOnlyWhatMoved) {
    {
        Seat desk(MateState::desk);
        const auto paints = desk.over(8.4);  // two blinks
        EXPECT_LE(paints.size(), 8.4 * 6);   // not 24 a second
        EXPECT_GE(paints.size(), 4u);        // it does sway and blink
        for (const QRegion& r : paints)
            EXPECT_LT(r.boundingRect().height(), 0.8 * desk.figure->height());
    }
    {
        Seat focus(MateState::focus);
        const auto paints = focus.over(2.0);
        ASSERT_FALSE(paints.empty());
        long area = 0;
        for (const QRegion& r : paints)
            for (const QRect& part : r) area += long(part.width()) * part.height();
        const long whole = long(focus.figure->width()) * focus.figure->height();
        EXPECT_LT(area / long(paints.size()), whole / 2);
    }
}

// A room's figures stop while its window lies under other windows, and go on once it shows.
TEST(MateFigureView, StopsWhileItsWindowIsCovered) {
    bool covered = false;
    WindowSight::setCoverForTest([&](QWindow*) { return std::optional<bool>(covered); });
    {
        Seat focus(MateState::focus);
        EXPECT_FALSE(focus.over(1.0).empty());
        covered = true;
        focus.over(1.0);  // the window's sight is looked at once a second
        EXPECT_TRUE(focus.over(3.0).empty());
        covered = false;
        focus.over(1.0);
        EXPECT_FALSE(focus.over(1.0).empty());
    }
    WindowSight::setCoverForTest({});
}

// Figures side by side tick on one beat, however far apart they started: each frame repaints
// their window once for both, not once for each.
TEST(MateFigureView, FiguresSideBySideRepaintTogether) {
    test::VirtualTime vt;
    QWidget window;
    window.resize(320, 180);
    std::set<double> times[2];
    struct Times : QObject {
        std::set<double>* seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen->insert(sv::clock().elapsed());
            return false;
        }
    } watch[2];
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    MateFigure* figures[2] = {};
    for (int i = 0; i < 2; ++i) {
        figures[i] =
            new MateFigure(MateLook::sample(i + 1), MateState::drowsy, true, true, &window);
        figures[i]->setGeometry(10 + 150 * i, 10, 140, 140);
        watch[i].seen = &times[i];
        figures[i]->installEventFilter(&watch[i]);
        if (i == 0) {
            window.show();
            settle();
            vt.advance(0.05);  // the second starts a part of a frame later
            settle();
        } else {
            figures[i]->show();
        }
    }
    const auto run = [&](double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 48) {
            vt.advance(1.0 / 48);
            settle();
        }
    };
    run(0.5);  // the second's first paint, on its show
    times[0].clear();
    times[1].clear();
    run(2);
    // A nodding figure moves every frame: both repaint at each tick, at the same moments.
    EXPECT_GE(times[0].size(), 12u);
    EXPECT_EQ(times[0], times[1]);

    // One gone (a rebuilt room), the other keeps the beat on its own.
    delete figures[0];
    times[1].clear();
    run(1);
    EXPECT_GE(times[1].size(), 6u);
}

namespace {

// The largest difference of any channel between two pictures of one size, inside `within`.
int difference(const QImage& a, const QImage& b, const QRect& within) {
    int worst = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// The figure as the view paints it (`part` of it, in its coordinates) and as drawn whole, at
// a pixel ratio, half a point in from the canvas's corner (a fraction of a device pixel).
struct Painted {
    QImage view, whole;
    QRect compared;  // in device pixels
};
Painted paintBoth(MateFigure& figure, double dpr, const QRect& part) {
    const QSize px = (QSizeF(figure.size() + QSize(2, 2)) * dpr).toSize();
    Painted r{QImage(px, QImage::Format_ARGB32_Premultiplied),
              QImage(px, QImage::Format_ARGB32_Premultiplied),
              {}};
    for (QImage* i : {&r.view, &r.whole}) {
        i->setDevicePixelRatio(dpr);
        i->fill(colorHex(0xF2EEE6));
    }
    const QPointF at(0.5, 0.5);
    {
        QPainter p(&r.view);
        p.translate(at);
        // The part lands where it lies in the figure (render puts its corner at the offset).
        figure.render(&p, part.topLeft(), QRegion(part), QWidget::DrawChildren);
    }
    {
        QPainter p(&r.whole);
        p.translate(at);
        p.setClipRect(QRectF(part));
        MateArt::draw(p, QSizeF(figure.size()), figure.look(), figure.state(), true, figure.time());
    }
    // Inside the part, away from its edges (a clip's edge falls on whole pixels either way).
    r.compared = QRectF((QPointF(part.topLeft()) + at) * dpr, QSizeF(part.size()) * dpr)
                     .toAlignedRect()
                     .adjusted(2, 2, -2, -2);
    return r;
}

}  // namespace

// An animated figure paints from pictures it keeps: at every pixel ratio, on a fraction of a
// device pixel, for a part of it, and after its look, state or size changed, what it paints is
// the whole drawing (a head that only rises set down within an eighth of a pixel: an edge's
// shade a little off, not a stale picture's hundreds).
TEST(MateFigureView, KeptLayersPaintAsTheWholeDrawing) {
    constexpr int kEighthOfAPixel = 40;
    test::VirtualTime vt;
    vt.advance(1.3);
    MateFigure figure(MateLook::sample(1), MateState::focus, true, true);
    figure.resize(170, 150);
    const QRect all = figure.rect();
    const QRect head(40, 0, 90, 70);
    for (double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        for (const QRect& part : {all, head}) {
            const Painted p = paintBoth(figure, dpr, part);
            EXPECT_LE(difference(p.view, p.whole, p.compared), kEighthOfAPixel);
        }
    }
    const int drawn = figure.stillDrawn();
    EXPECT_GE(drawn, 3);  // once for each pixel ratio
    paintBoth(figure, 2.0, all);
    EXPECT_EQ(figure.stillDrawn(), drawn);  // nothing changed: kept

    // Each change draws the still layers anew.
    const std::function<void()> changes[] = {
        [&] { figure.setLook(MateLook::sample(3)); },
        [&] { figure.setState(MateState::drowsy); },
        [&] { figure.setState(MateState::phone); },
        [&] { figure.resize(200, 150); },
    };
    for (const auto& change : changes) {
        change();
        vt.advance(0.7);
        const int before = figure.stillDrawn();
        const Painted p = paintBoth(figure, 2.0, figure.rect());
        EXPECT_EQ(figure.stillDrawn(), before + 1);
        EXPECT_LE(difference(p.view, p.whole, p.compared), kEighthOfAPixel);
    }
}
