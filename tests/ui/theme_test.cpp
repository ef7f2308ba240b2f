#include "ui/Theme.h"
#include "support/Frames.h"
#include "support/ManualTime.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Paint.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTextLayout>
#include <map>

using namespace sv;

TEST(Theme, ColorFromHex) {
    const QColor c = colorHex(0x31A8FF);
    EXPECT_EQ(c.red(), 49);
    EXPECT_EQ(c.green(), 168);
    EXPECT_EQ(c.blue(), 255);
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_EQ(colorHex(0xFF31A8FF), c);
    EXPECT_NEAR(colorHex(0x000000, 0.3).alphaF(), 0.3, 0.01);
    EXPECT_EQ(Theme::blue(), QColor::fromRgbF(0.192f, 0.51f, 0.965f));
}

namespace {
QImage render(QWidget& w, QSize size) {
    w.resize(size);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}
bool opaque(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) > 128; }
}  // namespace

TEST(Theme, RingDrawsTrackAndArcFromTwelveClockwise) {
    // A quarter ring: the arc covers 12 → 3 o'clock, the track the rest.
    RingView ring(0.25, 12, {Qt::red}, QColor(0, 0, 255));
    const QImage img = render(ring, {100, 100});
    auto redAt = [&](int x, int y) {
        const QRgb p = img.pixel(x, y);
        return qRed(p) > 150 && qBlue(p) < 100;
    };
    auto blueAt = [&](int x, int y) {
        const QRgb p = img.pixel(x, y);
        return qBlue(p) > 150 && qRed(p) < 100;
    };
    EXPECT_TRUE(redAt(85, 20));   // upper right: on the arc
    EXPECT_TRUE(blueAt(15, 80));  // lower left: track only
    EXPECT_TRUE(blueAt(85, 80));  // lower right: past 3 o'clock
    EXPECT_FALSE(opaque(img, 50, 50));

    EXPECT_DOUBLE_EQ(RingView::arcFraction(0), 0.001);
    EXPECT_DOUBLE_EQ(RingView::arcFraction(1.5), 1);
    EXPECT_DOUBLE_EQ(RingView::arcFraction(std::nan("")), 0.001);
}

TEST(Theme, PillButtonFillsItsCapsuleAndSpringsOnPress) {
    test::VirtualTime vt;
    PillButton b("시작", PillButtonStyle{Theme::green(), Qt::white, 44});
    const QImage img = render(b, {200, 44});
    EXPECT_TRUE(opaque(img, 100, 5));
    EXPECT_FALSE(opaque(img, 1, 1));  // outside the rounded end
    EXPECT_EQ(b.height(), 44);

    // The press and the release follow a 0.16/0.7 spring on the shared frame timer, which
    // stops once the button rests.
    const double t0 = vt.clock.now();
    Animated ref(0);
    ref.set(1, Anim::spring(0.16, 0.7), t0);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(100, 22));
    EXPECT_DOUBLE_EQ(b.pressAmount(), 0);
    test::saveFrame(b, QStringLiteral("capsule_press"));
    for (int i = 0; i < 3; ++i) vt.advance(1.0 / 60);
    EXPECT_GT(b.pressAmount(), 0.2);
    EXPECT_LT(b.pressAmount(), 0.9);
    EXPECT_NEAR(b.pressAmount(), ref.value(vt.clock.now()), 2e-3);
    test::saveFrame(b, QStringLiteral("capsule_press"));
    vt.advance(1.0);
    test::saveFrame(b, QStringLiteral("capsule_press"));
    EXPECT_DOUBLE_EQ(b.currentScale(), 0.97);
    EXPECT_DOUBLE_EQ(b.currentOpacity(), 0.88);
    EXPECT_FALSE(Moving::anyRunning());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(100, 22));
    for (int i = 0; i < 3; ++i) vt.advance(1.0 / 60);
    EXPECT_GT(b.pressAmount(), 0.1);
    EXPECT_LT(b.pressAmount(), 0.8);
    vt.advance(1.0);
    EXPECT_DOUBLE_EQ(b.currentScale(), 1.0);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST(Theme, PillButtonOutlineStaysAtTheEdgeWhilePressed) {
    test::VirtualTime vt;
    for (bool outlined : {false, true}) {
        SCOPED_TRACE(outlined);
        PillButtonStyle style{Qt::black, Qt::white, 44};
        if (outlined) style.outline = Qt::white;
        PillButton b("시작", style);
        b.resize(200, 44);
        auto edge = [&] { return qRed(render(b, {200, 44}).pixel(100, 0)); };
        EXPECT_EQ(edge() > 128, outlined);
        QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(100, 22));
        vt.advance(1.0);
        ASSERT_DOUBLE_EQ(b.currentScale(), 0.97);
        EXPECT_EQ(edge() > 128, outlined);
        QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(100, 22));
        vt.advance(1.0);
    }
}

TEST(Theme, CapsuleCentresItsSymbolAndTextAndTurnsOnWithASpring) {
    test::VirtualTime vt;
    QFont points(Theme::system(13).family());
    points.setPointSizeF(13);
    struct Case {
        const char* name;
        QFont font;
    };
    // The design's fonts are sized in pixels: the symbol must not vanish with them.
    for (const Case& c :
         {Case{"pixel size", Theme::system(13, QFont::DemiBold)}, Case{"point size", points}}) {
        SCOPED_TRACE(c.name);
        CapsuleLook look;
        look.font = c.font;
        look.fill = Qt::black;
        look.foreground = Qt::white;
        Capsule plain(QStringLiteral("모임"), QString(), look);
        Capsule marked(QStringLiteral("모임"), QStringLiteral("shuffle"), look);
        // The columns with light ink, and how far the ink sits from either end.
        auto ink = [](QWidget& w) {
            const QImage img = render(w, {160, 32});
            int left = img.width(), right = -1;
            for (int x = 0; x < img.width(); ++x)
                for (int y = 0; y < img.height(); ++y)
                    if (qRed(img.pixel(x, y)) > 128) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            return std::pair{left, img.width() - 1 - right};
        };
        const auto [pl, pr] = ink(plain);
        const auto [ml, mr] = ink(marked);
        EXPECT_NEAR(pl, pr, 2);
        EXPECT_NEAR(ml, mr, 3);
        // The symbol stands before the text: the whole is wider by about the text's size.
        EXPECT_GT((pl + pr) - (ml + mr), 13);
        EXPECT_GT(marked.sizeHint().width() - plain.sizeHint().width(), 13);
    }

    // A chip picked turns on with the spring it is given and rests.
    CapsuleLook look;
    look.onFill = Theme::blue();
    Capsule chip(QStringLiteral("30분"), QString(), look);
    chip.setOn(true, Anim::spring(0.17, 1.0));
    EXPECT_DOUBLE_EQ(chip.onLevel(), 0);
    for (int i = 0; i < 4; ++i) vt.advance(1.0 / 60);
    EXPECT_GT(chip.onLevel(), 0.3);
    EXPECT_LT(chip.onLevel(), 0.95);
    vt.advance(1.0);
    EXPECT_DOUBLE_EQ(chip.onLevel(), 1);
    EXPECT_FALSE(Moving::anyRunning());
    chip.setOn(false);
    EXPECT_DOUBLE_EQ(chip.onLevel(), 0);  // set by the model: shown at once
}

TEST(Theme, CircleButtonTakesClicksOnTheWholeDisc) {
    int clicks = 0;
    CircleIconButton b("xmark", [&] { ++clicks; });
    EXPECT_EQ(b.size(), QSize(30, 30));
    EXPECT_NEAR(b.symbolSize(), 12.6, 1e-9);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(27, 15));  // near the rim
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(1, 1));    // corner, outside the disc
    EXPECT_EQ(clicks, 1);
}

TEST(Theme, EmojiInANameShowInColourAsTyped) {
    // As a friend or a group may be named: a picture, a flag (two letters), a family (joined
    // people; the font draws it in greys) and faces the desktop's fallback otherwise takes from a
    // monochrome font.
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        GTEST_SKIP() << "no colour emoji font here: scripts/setup installs it";
    const QFont font = Theme::system(32);
    const struct {
        const char* emoji;
        bool hues;
    } cases[] = {
        {"🌅", true}, {"🇰🇷", true}, {"👨‍👩‍👧", false}, {"😀", true}, {"☺", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.emoji);
        const QString text = QStringLiteral("민지 ") + QString::fromUtf8(c.emoji);
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        std::map<QString, qsizetype> glyphs;  // by family
        for (const QGlyphRun& run : layout.glyphRuns())
            glyphs[run.rawFont().familyName()] += run.glyphIndexes().size();
        EXPECT_EQ(glyphs, (std::map<QString, qsizetype>{{Theme::family(), 3},
                                                        {QStringLiteral("Noto Color Emoji"), 1}}))
            << "the name's text in the UI font, the emoji one picture of the colour font";
        // White text on black: the picture brings hues, or at least its greys.
        QImage img(200, 60, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QPointF(4, 44), text);
        p.end();
        int coloured = 0, grey = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor px = img.pixelColor(x, y);
                coloured += px.saturation() > 80 && px.value() > 60;
                grey += px.value() > 60 && px.value() < 200;
            }
        if (c.hues)
            EXPECT_GT(coloured, 40);
        else
            EXPECT_GT(grey, 40);
    }
}

TEST(Theme, SpringSettlesAndCriticalDampingDoesNotOvershoot) {
    Spring critical{0.5, 1.0, 0, 0, 1};
    double peak = 0;
    for (int i = 0; i < 300; ++i) {
        critical.step(1.0 / 60);
        peak = std::max(peak, critical.value);
    }
    EXPECT_LE(peak, 1.0 + 1e-6);
    EXPECT_TRUE(critical.settled());

    Spring bouncy{0.5, 0.3, 0, 0, 1};
    peak = 0;
    for (int i = 0; i < 600; ++i) {
        bouncy.step(1.0 / 60);
        peak = std::max(peak, bouncy.value);
    }
    EXPECT_GT(peak, 1.1);
    EXPECT_TRUE(bouncy.settled());
}

TEST(Icons, EveryMappedSymbolHasAnInstalledFile) {
    ASSERT_FALSE(ui::iconDir().isEmpty()) << "icon set not installed: run scripts/setup";
    for (const QString& name : ui::iconNames())
        EXPECT_FALSE(ui::iconPath(name).isEmpty()) << name.toStdString();
    EXPECT_FALSE(ui::hasIcon("no.such.symbol"));
    const QPixmap pm = ui::icon("checkmark", Qt::red, 24);
    const QImage img = pm.toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 100 && qRed(img.pixel(x, y)) > 150) ++red;
    EXPECT_GT(red, 10);
}

TEST(Icons, EachLookIsDrawnOnceAndKept) {
    // Asked again, an icon is the same picture, not drawn anew; any change of symbol,
    // colour, opacity, size or pixel ratio is a look of its own.
    const QPixmap red = ui::icon("checkmark", Qt::red, 24);
    EXPECT_EQ(ui::icon("checkmark", Qt::red, 24).cacheKey(), red.cacheKey());
    struct Case {
        const char* name;
        const char* symbol;
        QColor color;
        int size;
        qreal dpr;
    };
    const Case cases[] = {
        {"symbol", "xmark", Qt::red, 24, 1},
        {"colour", "checkmark", Qt::blue, 24, 1},
        {"opacity", "checkmark", QColor(255, 0, 0, 90), 24, 1},
        {"size", "checkmark", Qt::red, 30, 1},
        {"pixel ratio", "checkmark", Qt::red, 24, 2},
    };
    for (const Case& c : cases) {
        const QPixmap other = ui::icon(c.symbol, c.color, c.size, c.dpr);
        EXPECT_NE(other.toImage(), red.toImage()) << c.name;
        EXPECT_EQ(ui::icon(c.symbol, c.color, c.size, c.dpr).cacheKey(), other.cacheKey())
            << c.name;
    }
    // Painting over a kept icon leaves the kept one as it was.
    QPixmap mine = ui::icon("checkmark", Qt::red, 24);
    QPainter(&mine).fillRect(mine.rect(), Qt::green);
    EXPECT_EQ(ui::icon("checkmark", Qt::red, 24).toImage(), red.toImage());
}

namespace {

// Paints a blurred square in the middle of itself through a layer.
class LayerProbe : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        sv::paint::layer(p, QRectF(rect()), 0.5, 1,
                         [](QPainter& lp) { lp.fillRect(QRectF(10, 10, 20, 20), Qt::red); });
    }
};

}  // namespace

TEST(PaintLayer, AChildWidgetsLayerStaysWhereTheChildIs) {
    QWidget window;
    window.resize(200, 200);
    auto* child = new LayerProbe(&window);
    child->setGeometry(50, 60, 40, 40);
    QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    window.render(&img);
    EXPECT_GT(qRed(img.pixel(70, 80)), 200);  // the square's centre, in window coordinates
    EXPECT_LT(qGreen(img.pixel(70, 80)), 60);
    EXPECT_EQ(img.pixel(70, 102), img.pixel(150, 150));  // nothing 22 px lower
}

namespace {
// The columns of the right-hand `band` pixels of an image that hold ink.
std::vector<int> inkColumns(const QImage& img, int band) {
    std::vector<int> out;
    for (int x = img.width() - band; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) > 100) {
                out.push_back(x);
                break;
            }
    return out;
}
}  // namespace

// Other people's text beside the program's own: a right-to-left name cannot carry the count
// that follows it to the left, a name too long for the label leaves the own part whole, and
// the label asks its layout for little, whatever the name.
TEST(OutsideLabel, OwnTextStaysInPlace) {
    const QFont font = Theme::system(16);
    struct Case {
        QString outside, after;
        int width;
    } cases[] = {
        {QString::fromUtf8("모임 שלום"), "  3/5", 300},
        {QString::fromUtf8("שלום"), " (나)", 300},
        {QString(200, 'W'), " (나)", 160},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QLabel> label(
            outsideLabel(c.outside, font, Qt::black, nullptr, {}, c.after));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        EXPECT_EQ(label->text(), c.outside + c.after);
        EXPECT_LE(label->minimumSizeHint().width(), 160);
        std::unique_ptr<QLabel> own(plainLabel(c.after.trimmed(), font, Qt::black, nullptr));
        own->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QSize size(c.width, 30);
        const int band = int(QFontMetricsF(font).horizontalAdvance(c.after));
        EXPECT_EQ(inkColumns(render(*label, size), band), inkColumns(render(*own, size), band))
            << c.outside.left(10).toStdString();
    }
}
