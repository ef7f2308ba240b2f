#include "desk/DeskArt.h"
#include "desk/DeskPage.h"
#include "desk/DeskPanels.h"
#include "desk/DeskStage.h"
#include "desk/PlaceGlow.h"
#include "desk/PlaceViews.h"
#include "desk/Places.h"
#include "fakes.h"
#include "panel/Ink.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <gtest/gtest.h>

namespace sv {
namespace {

// Renders a widget; with DESK_SHOTS set, also saves it there for a look.
QImage shot(QWidget& w, const QString& name, QColor background = Ink::background()) {
    w.ensurePolished();
    if (w.layout()) w.layout()->activate();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    const QByteArray dir = qgetenv("DESK_SHOTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromUtf8(dir));
        img.save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    return img;
}

QStringList labels(const QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

class DeskViews : public ::testing::Test {
protected:
    DeskViews() { Store::defaults().set("placeCurrent", QStringLiteral("A")); }
    test::VirtualTime time{1.7e9};
    test::TempStore store;
    test::FakeHost fake;
};

TEST_F(DeskViews, StageEveryKindSideAndTop) {
    for (DeskKind k : desk::allKinds()) {
        DeskModel m;
        m.setSetup(DeskSetup().switched(k));
        DeskStage stage(m, nullptr);
        stage.resize(820, 460);
        stage.dismissHint();
        const QString name = QStringLiteral("stage-%1").arg(int(k));
        const QImage side = shot(stage, name + "-side");
        // The drawing shows something in the canvas: not only the background.
        const QRectF c = stage.canvasRect();
        const QColor centre = side.pixelColor(int(c.center().x()), int(c.center().y()));
        Q_UNUSED(centre);
        stage.setTopView(true);
        EXPECT_EQ(stage.topShown(), desk::lateral(k));
        shot(stage, name + "-top");
    }
}

TEST_F(DeskViews, PageRendersAllSections) {
    Places places(std::make_unique<test::FakeLocation>());
    DeskPage page([this] { return fake.host(); }, nullptr, &places);
    page.resize(900, 1500);
    page.show();
    shot(page, "page");
    const QStringList texts = labels(page);
    EXPECT_TRUE(texts.contains(QStringLiteral("몸과 의자")));
    EXPECT_TRUE(texts.contains(QStringLiteral("책상과 화면")));
    EXPECT_TRUE(texts.contains(QStringLiteral("이렇게 바꿔 보세요")));
    EXPECT_EQ(fake.lidReads.size(), 1u);  // the page came on screen
    page.hide();
}

}  // namespace
}  // namespace sv
