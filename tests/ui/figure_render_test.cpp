// Offscreen renders of the figure: body parts are painted where the skeleton puts them, the
// lower body and floor shadow stay put, highlights glow only where asked, and the palette.
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/FigureView.h"
#include "ui/figure/Palette.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace sv;

namespace {

// At this size the scale is 300, so 0.01 in figure space is 3 pixels. The probes are placed with
// that in mind.
const QSizeF kSize(300, 360);

QImage render(Stage stage, const Pose& pose, const std::vector<Focus>& focus = {}, double time = 0,
              QSizeF size = kSize) {
    QImage img(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it to transparent lets alpha tell painted
    // places from untouched ones.
    img.fill(Qt::transparent);
    QPainter p(&img);
    FigureRenderer(stage).draw(p, pose, focus, time, size);
    return img;
}

// The kinds of paint a probe can ask for. A new one needs its word in name and its colour range in
// is, whose fallbacks are "?" and false.
enum class Stuff { clear, skin, shirt, pants, chair, hair, glow, shoe };

const char* name(Stuff s) {
    switch (s) {
        case Stuff::clear:
            return "clear";
        case Stuff::skin:
            return "skin";
        case Stuff::shirt:
            return "shirt";
        case Stuff::pants:
            return "pants";
        case Stuff::chair:
            return "chair";
        case Stuff::hair:
            return "hair";
        case Stuff::glow:
            return "glow";
        case Stuff::shoe:
            return "shoe";
    }
    return "?";
}

// What a pixel shows, told apart by the palette's hues.
bool is(const QImage& img, QPointF at, Stuff what) {
    // Rounds to the nearest pixel and reads a single one, so a probe should lie well inside its
    // part, where no edge is smoothed. The ranges allow for shading and are not exclusive: red 50
    // with blue 65 passes as both pants and chair. Hair and chair are kept apart by which of red
    // and blue is larger.
    const QColor c = img.pixelColor(at.toPoint());
    const int r = c.red(), g = c.green(), b = c.blue(), a = c.alpha();
    switch (what) {
        case Stuff::clear:
            return a < 8;
        case Stuff::skin:
            return a > 240 && r > 190 && r > g + 20 && g > b + 15;
        case Stuff::shirt:
            return a > 240 && b > 170 && b > r + 60;
        case Stuff::pants:
            return a > 240 && b < 130 && b > r + 10 && r < 80;
        case Stuff::chair:
            return a > 240 && r < 90 && b < 110 && b >= r && b - r < 25;
        case Stuff::hair:
            return a > 240 && r < 70 && r > b;
        case Stuff::glow:
            // Highlights are translucent, so the alpha limit is lower here than for body parts,
            // and strong red with weak green and blue identifies them.
            return a > 200 && r > 200 && g < 150 && b < 150;
        case Stuff::shoe:
            return a > 240 && r > 200 && g > 200 && b > 200;
    }
    return false;
}

// Points are given in figure space, so the same probe can follow a joint of the skeleton in
// whatever pose is drawn.
struct Probe {
    QPointF figure;  // a figure-space point
    Stuff what;
    const char* where;
};

void expectProbes(const QImage& img, Stage stage, const std::vector<Probe>& probes,
                  const char* pose) {
    for (const Probe& pr : probes) {
        // Projects with kSize, so the image must have been rendered at that size. Failures do not
        // stop the loop, and one run lists every misplaced part with the colour found there.
        const QPointF at = FigureRenderer::project(pr.figure, stage, kSize);
        EXPECT_TRUE(is(img, at, pr.what))
            << pose << ": " << pr.where << " at " << at.x() << "," << at.y() << " should be "
            << name(pr.what) << ", is "
            << img.pixelColor(at.toPoint()).name(QColor::HexArgb).toStdString();
    }
}

// Goes from a at t = 0 to b at t = 1, so 0.3 stays nearer to a. The sleeve probe uses this to keep
// to the shoulder end of the upper arm.
QPointF mid(QPointF a, QPointF b, double t = 0.5) { return a + t * (b - a); }

}  // namespace

TEST(FigureRender, FrontFigureSitsOnItsSkeleton) {
    struct Case {
        const char* name;
        Pose pose;
    };
    const Case cases[] = {
        {"rest", Pose::front},
        {"side bend", Pose{.spineSide = 20, .neckSide = 15, .armL = {170, 175}, .armR = {30, -20}}},
        {"overhead", Pose{.neckFlex = 20, .armL = {165, 160}, .armR = {165, 160}}},
    };
    for (const Case& c : cases) {
        // The breath is 0 to match render, whose default time is 0, where breathing gives 0. With
        // another time the joints computed here would drift from the painted ones.
        const auto k = FigureRenderer::frontSkeleton(c.pose, 0);
        const auto l = FigureRenderer::armJoints(k.SL, c.pose.armL, Stage::front, -1);
        const auto r = FigureRenderer::armJoints(k.SR, c.pose.armR, Stage::front, 1);
        const QImage img = render(Stage::front, c.pose);
        // Upper body probes are derived from the joints and move with the pose, the crown lying
        // 0.08 from the head's centre along its tilt ha. Legs, shoes and chair use fixed points,
        // since the lower body is the same in each pose.
        expectProbes(
            img, Stage::front,
            {
                {k.Hd + QPointF(0.03, -0.02), Stuff::skin, "cheek"},
                {k.Hd + 0.08 * QPointF(std::sin(k.ha * M_PI / 180), std::cos(k.ha * M_PI / 180)),
                 Stuff::hair, "crown"},
                {mid(k.lo, k.C), Stuff::shirt, "chest"},
                {mid(l.elbow, l.wrist), Stuff::skin, "left forearm"},
                {mid(r.elbow, r.wrist), Stuff::skin, "right forearm"},
                {mid(k.SL, l.elbow, 0.3), Stuff::shirt, "left sleeve"},
                {{-0.104, 0.25}, Stuff::pants, "left shin"},
                {{0.104, 0.25}, Stuff::pants, "right shin"},
                {{0, 0.05}, Stuff::chair, "middle caster"},
                {{0, 0.25}, Stuff::chair, "chair post"},
                {{0.104, 0.08}, Stuff::shoe, "right shoe"},
                {{0.45, 0.6}, Stuff::clear, "beside the chair"},
                {{0, 1.08}, Stuff::clear, "above the head"},
            },
            c.name);
    }
}

TEST(FigureRender, SideFigureSitsOnItsSkeleton) {
    struct Case {
        const char* name;
        Pose pose;
    };
    const Case cases[] = {
        {"rest", Pose::side},
        {"forward bend", Pose{.spineFlex = 25,
                              .neckFlex = 30,
                              .headForward = 1,
                              .armL = {60, 120},
                              .armR = {90, 90, 40}}},
        {"chest open", Pose{.spineFlex = -10,
                            .neckFlex = -20,
                            .retract = 1,
                            .armL = {-40, -20},
                            .armR = {-40, -10}}},
    };
    for (const Case& c : cases) {
        const auto k = FigureRenderer::sideSkeleton(c.pose, 0);
        // In profile the near arm is armR, the one the anchors follow too. Its forearm is probed
        // because it is painted over the body.
        const auto near = FigureRenderer::armJoints(k.shoulder, c.pose.armR, Stage::side, 1);
        // The trunk leans along (sin a, cos a), so (cos a, -sin a) points straight out of its
        // front. The trunk probe steps 0.02 that way from the middle of the upper spine and stays
        // on the shirt as the back bends.
        const double a = c.pose.spineFlex * M_PI / 180;
        const QImage img = render(Stage::side, c.pose);
        // The face: forward of the head's centre along its pitch, below the brow.
        const double pitch = k.pitch * M_PI / 180;
        // At rest the pitch is 0 and the point is the head's centre plus (0.03, -0.01), or (0.032,
        // 0.914). Both steps turn with the head, so the probe stays on the face when it nods.
        const QPointF face = k.head + 0.03 * QPointF(std::cos(pitch), -std::sin(pitch)) -
                             0.01 * QPointF(std::sin(pitch), std::cos(pitch));
        expectProbes(
            img, Stage::side,
            {
                {face, Stuff::skin, "face"},
                {mid(k.m, k.n) + 0.02 * QPointF(std::cos(a), -std::sin(a)), Stuff::shirt, "trunk"},
                {mid(near.elbow, near.wrist, 0.6), Stuff::skin, "near forearm"},
                {{0.24, 0.3}, Stuff::pants, "near shin"},
                {{0.32, 0.07}, Stuff::shoe, "near shoe"},
                {{0.016, 0.25}, Stuff::chair, "chair post"},
                {{-0.2, 0.05}, Stuff::chair, "back caster"},
                {{0.45, 0.9}, Stuff::clear, "in front of the face"},
            },
            c.name);
    }
}

TEST(FigureRender, FrontEyesCloseWhenTheHeadNodsFarEnough) {
    // Large enough that an eye is a dozen pixels tall.
    const QSizeF size(1000, 1200);
    struct Case {
        double neckFlex;
        bool open;
    };
    // The lids shut somewhere above 25 and at the latest at 30 degrees, where down reaches 0.5.
    // Tilting back by the same 30 degrees must leave the eyes open.
    for (const Case& c : {Case{0, true}, Case{25, true}, Case{30, false}, Case{-30, true}}) {
        const Pose pose{.neckFlex = c.neckFlex, .armL = {80, 80}, .armR = {80, 80}};
        const auto k = FigureRenderer::frontSkeleton(pose, 0);
        const QImage img = render(Stage::front, pose, {}, 0, size);
        // q flattens the eye and yo shifts it as the head tips. At 30 degrees down is 0.5, so q =
        // 0.85 and yo = -0.025, and the probe sits 0.0186 below the head's centre. These figures
        // have to match the eye as it is painted, or the probe misses it.
        const double q = 1 - 0.3 * k.down;
        const double yo = 0.03 * k.up - 0.05 * k.down;
        for (double ex : {-0.022, 0.022}) {
            // Just above the eye's centre: inside an open eye, above a closed one's lid line.
            const QPointF at = FigureRenderer::project(k.Hd + QPointF(ex, yo + 0.004 * q + 0.003),
                                                       Stage::front, size);
            // An open eye is dark at this point, while a closed one leaves bare skin above its
            // line, so lightness alone separates the two.
            const bool dark = img.pixelColor(at.toPoint()).lightness() < 90;
            EXPECT_EQ(dark, c.open) << "neckFlex " << c.neckFlex << " eye " << ex;
        }
    }
}

TEST(FigureRender, LowerBodyAndFloorShadowStayPut) {
    // Rows below the seat are the same whatever the upper body does, in both stages.
    for (Stage stage : {Stage::front, Stage::side}) {
        const Pose rest = stage == Stage::front ? Pose::front : Pose::side;
        const QImage a = render(stage, rest);
        // The upper body bends strongly, but the arms hang close to straight down, so any
        // difference below the seat would have to come from the lower body.
        const QImage b = render(stage, Pose{.spineSide = 25,
                                            .spineFlex = 25,
                                            .neckFlex = 30,
                                            .armL = {10, 0},
                                            .armR = {10, 0}});
        // A height of 0.3 projects to 342 - 90 = 252, so rows from 252 to the bottom are compared,
        // sampling every third pixel both ways.
        const int seatRow = int(FigureRenderer::project({0, 0.3}, stage, kSize).y());
        for (int y = seatRow; y < a.height(); y += 3)
            for (int x = 0; x < a.width(); x += 3)
                ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
        // The floor shadow under the middle caster: black at 0.14, fading out at 0.34.
        const QColor sh = a.pixelColor(FigureRenderer::project({0, -0.01}, stage, kSize).toPoint());
        // Just 0.01 from the centre of the fade, the alpha should be 35.7 * (1 - 0.0294), about
        // 34.6. The tolerance of 3 leaves room for rounding and for the pixel's position.
        EXPECT_NEAR(sh.alpha(), 0.14 * 255 * (1 - 0.01 / 0.34), 3);
        // This is the black part of the colour's CMYK form, which is full for pure black, so the
        // shadow has no tint.
        EXPECT_EQ(sh.black(), 255);
    }
}

TEST(FigureRender, HighlightsGlowOnlyWhereAsked) {
    for (Stage stage : {Stage::front, Stage::side}) {
        const Pose pose = stage == Stage::front ? Pose::front : Pose::side;
        const auto spots = FigureRenderer::spots(stage, pose, {Focus::shoulders}, 0);
        // The first spot is indexed next, so an empty list must end the test here.
        ASSERT_FALSE(spots.empty());
        // The spot is computed without breath although the renders are at 0.4 seconds. Breathing
        // moves the chest by at most 0.0035 * 300, about one pixel, too little to leave the
        // stroke.
        const QPointF at = FigureRenderer::project(mid(spots[0].a, spots[0].b), stage, kSize);
        // At 0.4 s the pulse is at its height.
        const QImage lit = render(stage, pose, {Focus::shoulders}, 0.4);
        // Drawn at the same time as the lit image, so breathing is equal in both and the highlight
        // is the one difference left.
        const QImage plain = render(stage, pose, {}, 0.4);
        EXPECT_TRUE(is(lit, at, Stuff::glow)) << lit.pixelColor(at.toPoint()).name().toStdString();
        EXPECT_FALSE(is(plain, at, Stuff::glow));
        // Far from the spot nothing changes.
        const QPointF shoe = FigureRenderer::project({0.3, 0.07}, stage, kSize);
        EXPECT_EQ(lit.pixel(shoe.toPoint()), plain.pixel(shoe.toPoint()));
    }
}

TEST(FigureRender, DrawsIntoAnyRectangleAndSurvivesBadSizes) {
    // Drawing into a rectangle is drawing into its size, moved.
    QImage big(400, 460, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        // The inner scope ends the painter before big is read back below.
        QPainter p(&big);
        FigureRenderer(Stage::front)
            .draw(p, Pose::front, {Focus::chest}, 0.3, QRectF(100, 100, 300, 360));
    }
    const QImage direct = render(Stage::front, Pose::front, {Focus::chest}, 0.3);
    // Every pixel must agree, which needs the same stage, pose, focus and time in both drawings,
    // and the same image format.
    EXPECT_EQ(big.copy(100, 100, 300, 360), direct);
    EXPECT_EQ(big.pixel(50, 50), 0u);

    // Empty, negative and tiny sizes paint nothing or a tiny figure, never crash.
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // These calls have no expectation of their own: the test passes when they return. NaN matters
    // because it slips through checks such as width <= 0, every ordered comparison with it being
    // false.
    for (QSizeF s : {QSizeF(0, 0), QSizeF(-5, 20), QSizeF(3, 3), QSizeF(qQNaN(), 10)})
        FigureRenderer(Stage::side).draw(p, Pose::side, {Focus::jaw}, 0, s);
    // A time of NaN feeds both breathing and the pulse of the highlight, so drawing has to cope
    // with it in each.
    FigureRenderer(Stage::front).draw(p, Pose::front, {Focus::jaw}, qQNaN(), QSizeF(10, 10));
}

TEST(FigureRender, Palette) {
    // rgb() gives the colour with full alpha, just as qRgb does, so these lines check hue alone
    // and opacity is tested separately below.
    EXPECT_EQ(Palette::glow().rgb(), qRgb(0xFF, 0x3B, 0x30));
    EXPECT_EQ(Palette::hair().rgb(), qRgb(47, 36, 29));
    EXPECT_EQ(Tone::shirt().base.rgb(), qRgb(0x4F, 0x86, 0xF7));
    EXPECT_EQ(Tone::shoe().light.rgb(), qRgb(255, 255, 255));
    // Blush is the one translucent colour.
    EXPECT_NEAR(Palette::blush().alphaF(), 0.35, 1e-3);
    // Takes addresses of what the accessors return, so they must keep returning references to
    // lasting objects. Returning by value would no longer compile here.
    for (const QColor* c : {&Palette::skinShade(), &Palette::hair(), &Palette::shirtShade(),
                            &Palette::sole(), &Palette::lip(), &Palette::chair(),
                            &Palette::chairShade(), &Palette::chairLight(), &Palette::glow()})
        EXPECT_EQ(c->alpha(), 255);
}
