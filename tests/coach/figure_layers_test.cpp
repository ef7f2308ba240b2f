// The demonstrator figure drawn in a still and a moving layer, over every pose the catalogue's
// motions pass through: outside the moving bounds the whole figure is exactly the still layer
// (so a playing view may repaint only those bounds), and the two layers over each other are the
// whole figure.
#include "coach/Stretch.h"
#include "ui/figure/FigureRenderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace sv;
using namespace sv::coach;
using Layer = FigureRenderer::Layer;

namespace {

const QSize kSize(230, 250);

// The layers over the stage's own backdrop colour, as the session draws them.
QImage render(Stage stage, const Pose& pose, const std::vector<Focus>& focus, double t,
              std::initializer_list<Layer> layers) {
    QImage img(kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0xF4, 0xF6, 0xFA));
    QPainter p(&img);
    for (Layer l : layers) FigureRenderer(stage).draw(p, pose, focus, t, QSizeF(kSize), l);
    return img;
}

int channelGap(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// Times that reach every key's pose and pass the middle of every move.
std::vector<double> telling(const Motion& m) {
    std::vector<double> out;
    double t = 0;
    for (const Key& k : m.keys) {
        out.push_back(t + k.move / 2);
        t += k.move;
        out.push_back(t + std::min(k.hold, 0.05));
        t += k.hold;
    }
    return out;
}

}  // namespace

TEST(FigureLayers, MovingBoundsHoldEverythingThatMovesInEveryCatalogueMotion) {
    int poses = 0;
    for (const Stretch& s : StretchLibrary::all()) {
        for (Side side : {Side::right, Side::left}) {
            if (side == Side::left && !s.sides) continue;
            const Motion& motion = s.motionFor(side);
            const std::vector<Focus> focus = s.focus(side);
            for (double t : telling(motion)) {
                const Pose pose = motion.pose(t).pose;
                SCOPED_TRACE(s.id.toStdString() + (side == Side::left ? " left" : " right") +
                             " at " + std::to_string(t));
                const QImage all = render(s.stage, pose, focus, t, {Layer::all});
                const QImage still = render(s.stage, pose, focus, t, {Layer::still});
                const QImage layered = render(s.stage, pose, focus, t, {Layer::still, Layer::moving});
                const QRect bounds =
                    FigureRenderer::movingBounds(s.stage, pose, focus, t, QSizeF(kSize))
                        .toAlignedRect();
                int outside = 0, worst = 0;
                for (int y = 0; y < kSize.height(); ++y)
                    for (int x = 0; x < kSize.width(); ++x) {
                        const QRgb a = all.pixel(x, y);
                        if (!bounds.contains(x, y) && a != still.pixel(x, y)) ++outside;
                        worst = std::max(worst, channelGap(a, layered.pixel(x, y)));
                    }
                EXPECT_EQ(outside, 0) << "moving pixels outside " << bounds.x() << ","
                                      << bounds.y() << " " << bounds.width() << "×"
                                      << bounds.height();
                // The still layer composed on its own rounds its edges once more.
                EXPECT_LE(worst, 2);
                ++poses;
            }
        }
    }
    EXPECT_GT(poses, 50);
}

TEST(FigureLayers, StillLayerHoldsTheLegsOnlyWhenNoArmHangsBehindThem) {
    // A front pose with both arms in front: the moving layer leaves the feet alone.
    const Pose open;
    const QRectF b = FigureRenderer::movingBounds(Stage::front, open, {}, 0, QSizeF(kSize));
    const QPointF foot = FigureRenderer::project({0.104, 0.06}, Stage::front, QSizeF(kSize));
    EXPECT_TRUE(FigureRenderer::legsStill(Stage::front, open));
    EXPECT_FALSE(b.contains(foot));
    // An arm hanging behind the trunk is drawn before the legs: they move with it.
    Pose behind;
    behind.armR = Limb{.upper = 20, .fore = 10, .behind = true};
    EXPECT_FALSE(FigureRenderer::legsStill(Stage::front, behind));
    EXPECT_TRUE(
        FigureRenderer::movingBounds(Stage::front, behind, {}, 0, QSizeF(kSize)).contains(foot));
    // The profile draws its far arm between the legs.
    EXPECT_FALSE(FigureRenderer::legsStill(Stage::side, open));
}
