/*
 * Renders the pill character's decorations, its full picture and its status icon into in-memory
 * images, then checks single pixels, painted-pixel counts and extents against expected geometry
 * and colours. The decoration tests draw through small helpers that share one fixed capsule, so
 * sample points are offsets from its centre and top edge. One helper paints a single decoration
 * layer, behind or in front of the body; another paints the whole character, which shows how the
 * layers stack. The icon and widget tests make their own images and use their own coordinates.
 */
#include "character/PillCharacter.h"
#include "character/PillDecor.h"
#include "character/StatusIcon.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

namespace sv {
namespace {

// An 86 × 44 capsule with room for decorations, in a 200 × 120 image.
const QRectF kCapsule(57, 50, 86, 44);

// The fill is needed because a new QImage holds uninitialised memory, and the tests read alpha 0
// as "nothing was painted here".
QImage canvas() {
    QImage img(200, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Draws one layer alone, without the body, so alpha shows exactly what that layer contributes.
QImage layer(const PillLook& look, bool front, QRectF capsule = kCapsule) {
    QImage img = canvas();
    QPainter p(&img);
    PillDecor::draw(p, look, capsule, front);
    return img;
}

// Mood and gaze are fixed, so two results differ only through the look.
QImage character(const PillLook& look) {
    QImage img = canvas();
    QPainter p(&img);
    PillCharacter::paint(p, kCapsule, look, Mood::looking, 0, QPointF(0, 0));
    return img;
}

// Each comparison adds 0 or 1. Pixels with alpha 8 or less are left out, so a faint antialiased
// fringe does not count as paint.
int painted(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 8;
    return n;
}

// Truncates to the pixel that contains the point: x = 115.72 reads column 115.
QColor at(const QImage& img, double x, double y) { return img.pixelColor(int(x), int(y)); }

// Alpha is compared too, so a half-transparent pixel of the right hue does not match an opaque
// colour.
bool near(const QColor& a, const QColor& b, int tol = 12) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol && std::abs(a.alpha() - b.alpha()) <= tol;
}

// These are 100, 72 and 50. They must stay below kCapsule, since globals in one source file are
// initialised in order of definition.
const double midX = kCapsule.center().x(), midY = kCapsule.center().y(), minY = kCapsule.top();

TEST(PillDecor, AllNoneLookPaintsNothing) {
    PillLook bare;
    // A default look wears cat ears, so they have to be taken off for an empty picture.
    bare.ears = PillEars::none;
    EXPECT_EQ(painted(layer(bare, false)), 0);
    EXPECT_EQ(painted(layer(bare, true)), 0);
    // A zero-sized capsule draws nothing either.
    EXPECT_EQ(painted(layer(PillLook{PillEars::cat, PillTrim::santa, PillBody::black,
                                     PillEyeColor::sky, PillFace::glasses, PillPattern::dots},
                            false, QRectF(50, 50, 0, 0))),
              0);
}

// Starts from a look without ears and switches on one option at a time, so the paint found in a
// layer can only come from that option. More than 20 pixels counts as shown.
TEST(PillDecor, EveryOptionPaintsInItsOwnLayer) {
    PillLook base;
    base.ears = PillEars::none;
    for (PillEars e : allCases(PillEars{})) {
        PillLook l = base;
        l.ears = e;
        const bool shows = e != PillEars::none;
        EXPECT_EQ(painted(layer(l, false)) > 20, shows) << "ears " << title(e).toStdString();
        EXPECT_EQ(painted(layer(l, true)), 0) << "ears " << title(e).toStdString();
    }
    // Trims expected in the front layer; a new front trim must be added here. The others must
    // paint behind the body only, while headphones must paint in both layers.
    const std::set<PillTrim> front{PillTrim::ribbon, PillTrim::flower, PillTrim::heart,
                                   PillTrim::star, PillTrim::headphones};
    for (PillTrim t : allCases(PillTrim{})) {
        // Skipped because "none" is not in the front set, so the check on the back layer below
        // would demand paint from it.
        if (t == PillTrim::none) continue;
        PillLook l = base;
        l.trim = t;
        const int back = painted(layer(l, false)), fore = painted(layer(l, true));
        EXPECT_EQ(fore > 20, front.count(t) > 0) << "trim " << title(t).toStdString();
        EXPECT_EQ(back > 20, !front.count(t) || t == PillTrim::headphones)
            << "trim " << title(t).toStdString();
    }
    for (PillPattern pt : allCases(PillPattern{})) {
        PillLook l = base;
        l.pattern = pt;
        EXPECT_EQ(painted(layer(l, true)) > 20, pt != PillPattern::none) << title(pt).toStdString();
        EXPECT_EQ(painted(layer(l, false)), 0);
    }
    for (PillFace f : allCases(PillFace{})) {
        PillLook l = base;
        l.face = f;
        EXPECT_EQ(painted(layer(l, true)) > 20, f != PillFace::none) << title(f).toStdString();
        EXPECT_EQ(painted(layer(l, false)), 0);
    }
}

TEST(PillDecor, CatEarsSitAtTheSpreadOnBothSides) {
    // Half the width less 0.62 of the height: 43 - 27.28 = 15.72.
    EXPECT_NEAR(PillDecor::spread(kCapsule), 15.72, 1e-9);
    EXPECT_NEAR(PillDecor::spread(QRectF(0, 0, 300, 44)), 150 - 0.62 * 44, 1e-9);
    PillLook l;  // cat ears, black body
    const QImage img = layer(l, false);
    // Pink at 0.85 over the black ear.
    const QColor pink = colorHex(0xFF8FA6);
    // Black contributes nothing to the blend, so scaling by 0.85 is enough: (255, 143, 166)
    // becomes (216, 121, 141).
    const QColor inner(int(pink.red() * 0.85), int(pink.green() * 0.85), int(pink.blue() * 0.85));
    for (int S : {-1, 1}) {
        const double EX = midX + 15.72 * S;
        EXPECT_TRUE(near(at(img, EX, minY - 2), inner, 30)) << S;  // pink inner ear
        // A point 8 further out and 10 above the capsule must be empty, which bounds the ear's
        // outer side.
        EXPECT_EQ(qAlpha(img.pixel(int(EX + 8 * S), int(minY - 10))), 0);
    }
    EXPECT_EQ(qAlpha(img.pixel(int(midX), int(minY - 6))), 0);  // nothing in the middle
}

TEST(PillDecor, CentredEarsPaintOnceAndPushPinsAside) {
    PillLook l;
    l.ears = PillEars::antenna;
    l.trim = PillTrim::ribbon;
    const QImage back = layer(l, false);
    EXPECT_TRUE(near(at(back, midX, minY - 14), colorHex(0xFF6B6B)));      // the ball, centred
    EXPECT_LT(qAlpha(back.pixel(int(midX - 15.72), int(minY - 14))), 10);  // no side ears
    // With a centred ear piece the pin moves 13 to the right of the middle, to (113, 51.5).
    EXPECT_EQ(PillDecor::pinAnchor(l.ears, kCapsule), QPointF(midX + 13, minY + 1.5));
    const QImage front = layer(l, true);
    EXPECT_TRUE(near(at(front, midX + 13, minY + 1.5), colorHex(0xE23E6E)));  // the knot

    EXPECT_EQ(PillDecor::pinAnchor(PillEars::none, kCapsule).x(), midX);
    // Cat ears leave the centre free, so the pin sits 13 inside the right ear's position: 100 +
    // 15.72 - 13 = 102.72.
    EXPECT_NEAR(PillDecor::pinAnchor(PillEars::cat, kCapsule).x(), midX + 15.72 - 13, 1e-9);
}

TEST(PillDecor, LayerOrderAroundTheCapsule) {
    // Headphones: the band lies behind the body, the cups in front of it.
    PillLook l;
    l.ears = PillEars::none;
    l.trim = PillTrim::headphones;
    l.body = PillBody::honey;
    const QImage img = character(l);
    const QColor body = color(PillBody::honey);
    // The band would cross this point if it were drawn over the body, so finding the body colour
    // proves the order.
    EXPECT_TRUE(near(at(img, kCapsule.left() + 6, minY + 0.42 * 44 - 2), body));    // band hidden
    EXPECT_TRUE(near(at(img, midX, minY - 5), colorHex(0xE6E9EF), 20));             // band above
    EXPECT_TRUE(near(at(img, kCapsule.left() + 1, midY + 9), colorHex(0xE6E9EF)));  // cup over body
    EXPECT_TRUE(near(at(img, kCapsule.right() - 1, midY), colorHex(0xFF8FA6)));     // pad

    // A pin in front of the body; ears behind it.
    l.trim = PillTrim::flower;
    l.ears = PillEars::bear;
    const QImage pinned = character(l);
    const QPointF pin = PillDecor::pinAnchor(l.ears, kCapsule);
    EXPECT_TRUE(near(at(pinned, pin.x(), pin.y() + 1), colorHex(0xFFE066)));
    EXPECT_TRUE(near(at(pinned, midX - 15.72, minY + 3), body));  // bear ear under the body
}

TEST(PillDecor, PatternKeepsOutOfTheEyeWindowAndTheOutline) {
    for (PillPattern pt : {PillPattern::dots, PillPattern::stripes, PillPattern::stars,
                           PillPattern::hearts, PillPattern::checker}) {
        PillLook l;
        l.ears = PillEars::none;
        l.pattern = pt;
        const QImage img = layer(l, true);
        // The eye window (58 × 25 with round ends) stays clear.
        QPainterPath window;
        // One unit smaller on each side than the real window, which keeps antialiased edge pixels
        // out of the check.
        window.addRoundedRect(QRectF(midX - 28, midY - 11.5, 56, 23), 11.5, 11.5);
        for (int y = int(midY - 12); y <= int(midY + 12); ++y)
            for (int x = int(midX - 29); x <= int(midX + 29); ++x)
                if (window.contains(QPointF(x + 0.5, y + 0.5))) {
                    // ASSERT ends the test at the first bad pixel instead of reporting hundreds.
                    ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << int(pt) << " at " << x << "," << y;
                }
        // Outside the capsule's rounded ends nothing is painted.
        EXPECT_EQ(qAlpha(img.pixel(int(kCapsule.left() + 1), int(minY + 1))), 0);
        // This pixel lies inside the bounding rectangle but beyond the round end: about 29 from
        // that end's centre, where the radius is 22.
        EXPECT_EQ(qAlpha(img.pixel(int(kCapsule.right() - 2), int(kCapsule.bottom() - 2))), 0);
        EXPECT_EQ(qAlpha(img.pixel(int(midX), int(minY - 2))), 0);
    }
}

TEST(PillDecor, FaceMarksShrinkWithSmallCapsules) {
    PillLook l;
    l.ears = PillEars::none;
    l.face = PillFace::glasses;
    // Width between the outermost columns with alpha above 40. An empty image gives -1 - 200 + 1 =
    // -200, which cannot pass for a real width.
    auto width = [](const QImage& img) {
        int lo = img.width(), hi = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 40) lo = std::min(lo, x), hi = std::max(hi, x);
        return hi - lo + 1;
    };
    const int full = width(layer(l, true));
    // The scale is not the plain ratio of the heights, which would be 30 / 44, about 0.68. The
    // expected width drops from 48.5 to 24.25.
    const int half = width(layer(l, true, QRectF(70, 60, 60, 30)));  // s = 0.5
    EXPECT_NEAR(full, 26 + 21 + 1.5, 2);
    EXPECT_NEAR(half, (26 + 21 + 1.5) / 2, 2);
}

TEST(StatusIcon, BarEarsAndEyeHoles) {
    const QColor ink(200, 30, 40);
    const QSize big(80, 72);  // 4 × the design size
    // Takes design units on the 20 × 18 icon: (6.4, 12.25) reads pixel (25, 49).
    auto alphaAt = [](const QImage& img, double x, double y) {
        return qAlpha(img.pixel(int(x * 4), int(y * 4)));
    };
    const QImage bare = StatusIcon::image(StatusIcon::Eyes::closed, PillEars::none, ink, big);
    ASSERT_EQ(bare.size(), big);
    // Without ears the top 7 units stay empty; the last pixel row of them is left out of the
    // check.
    for (int y = 0; y < 7 * 4 - 1; ++y)
        for (int x = 0; x < big.width(); ++x)
            ASSERT_EQ(qAlpha(bare.pixel(x, y)), 0) << x << "," << y;
    EXPECT_EQ(alphaAt(bare, 6.4, 12.25), 0);  // slit
    EXPECT_EQ(alphaAt(bare, 6.4, 10), 255);   // above the slit: the face
    // rgb() drops alpha, so this compares the colour only.
    EXPECT_EQ(bare.pixelColor(40, 60).rgb(), ink.rgb());

    // Antlers have no shape of their own in the icon: the result must equal the earless one pixel
    // for pixel.
    EXPECT_EQ(StatusIcon::image(StatusIcon::Eyes::closed, PillEars::antlers, ink, big), bare);

    const QImage open = StatusIcon::image(StatusIcon::Eyes::open, PillEars::cat, ink, big);
    EXPECT_EQ(alphaAt(open, 6.4, 11.7), 0);  // eye hole, see-through
    EXPECT_EQ(alphaAt(open, 13.6, 11.7), 0);
    EXPECT_EQ(alphaAt(open, 5.5, 6), 255);  // cat ear
    const QImage looking = StatusIcon::image(StatusIcon::Eyes::looking, PillEars::cat, ink, big);
    // Looking fills a point that open eyes leave see-through and has its hole at 7.7, so the two
    // states must differ visibly.
    EXPECT_EQ(alphaAt(looking, 5.6, 11.7), 255);
    EXPECT_EQ(alphaAt(open, 5.6, 11.7), 0);
    EXPECT_EQ(alphaAt(looking, 7.7, 11.7), 0);
    const QImage antenna = StatusIcon::image(StatusIcon::Eyes::open, PillEars::antenna, ink, big);
    EXPECT_EQ(alphaAt(antenna, 10, 2.4), 255);

    // A tray of another size keeps the proportions, centred; an empty size gives no image.
    const QImage square = StatusIcon::image(StatusIcon::Eyes::open, PillEars::none, ink, {22, 22});
    EXPECT_EQ(square.size(), QSize(22, 22));
    EXPECT_TRUE(StatusIcon::image(StatusIcon::Eyes::open, PillEars::none, ink, {0, 0}).isNull());
}

TEST(PillCharacter, StillCharacterOnItsBodyColour) {
    PillLook l;
    l.body = PillBody::forest;
    l.ears = PillEars::bunny;
    PillCharacter view(l, Mood::happy, std::nullopt, true);
    EXPECT_EQ(view.sizeHint(), QSize(86 + 16, 44 + 34));
    // The margins are 8 at each side, 30 above for ears and 4 below, which puts the capsule's
    // centre at (51, 52). The samples below are offsets from that point.
    EXPECT_EQ(view.capsuleRect(), QRectF(8, 30, 86, 44));
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the image
    // and make the alpha check meaningless.
    view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(near(img.pixelColor(12, 52), color(PillBody::forest)));
    EXPECT_GT(qAlpha(img.pixel(51 - 16, 16)), 200);  // the left bunny ear above the body
    // Eyes at their time-0 pose: opaque eye colour left and right of the centre.
    EXPECT_GT(img.pixelColor(51 - 13, 52 - 1).blue(), 150);
    EXPECT_GT(img.pixelColor(51 + 13, 52 - 1).blue(), 150);
}

}  // namespace
}  // namespace sv

#include "character/PillDecorView.h"

namespace sv {
namespace {

TEST(PillDecorView, FramesTheCapsuleWithRoomAbove) {
    PillLook l;
    l.trim = PillTrim::crown;
    PillDecorView back(l, QSizeF(86, 44));
    // The same frame as PillCharacter uses for this capsule, so a decoration view and a character
    // of equal size line up.
    EXPECT_EQ(back.sizeHint(), QSize(102, 78));
    QImage img(back.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    back.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Samples (51, 19): the capsule's centre column, 11 above its top edge at 30.
    EXPECT_TRUE(
        near(img.pixelColor(8 + 43, 30 - 12 + 1), colorHex(0xFFF3C4), 40));  // crown's top jewel
    // Mouse events pass through to whatever lies beneath the decoration.
    EXPECT_TRUE(back.testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace sv
