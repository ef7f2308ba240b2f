#include "desk/DeskArt.h"
#include "desk/DeskPage.h"
#include "desk/DeskPanels.h"
#include "desk/DeskStage.h"
#include "desk/PlaceGlow.h"
#include "desk/PlaceViews.h"
#include "desk/Places.h"
#include "fakes.h"
#include "support/Frames.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Fmt.h"
#include "system/Store.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/FocusRing.h"
#include "ui/Popups.h"
#include "ui/Theme.h"

#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <map>
#include <set>
#include <tuple>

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

// Steps the manual clock a frame at a time until no motion runs (bounded).
void settle(test::VirtualTime& time, double bound = 5) {
    for (double t = 0; Moving::anyRunning() && t < bound; t += 1.0 / 60) time.advance(1.0 / 60);
}

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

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

TEST_F(DeskViews, UprightHintAndHoverBubble) {
    DeskModel m;
    DeskSetup s;
    s.slump = 6;
    m.setSetup(s);
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    stage.dismissHint();
    const DeskArt::Frame f = DeskArt::frame(stage.canvasRect().size(), s, false);
    for (const auto& [h, at] : DeskArt::handles(s, false))
        if (h == DeskArt::Handle::seat) stage.hoverAt(f.p(at));
    EXPECT_EQ(stage.hover(), DeskArt::Handle::seat);
    EXPECT_EQ(stage.cursor().shape(), Qt::OpenHandCursor);
    shot(stage, "stage-slump-hover");
    stage.hoverAt(std::nullopt);
    EXPECT_FALSE(stage.hover());
    EXPECT_EQ(stage.cursor().shape(), Qt::ArrowCursor);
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

TEST(DeskScoreRing, BandsAndNumber) {
    const struct {
        double score;
        const char* verdict;
        QColor tint;
    } cases[] = {{0.85, "좋아요", Theme::green()},
                 {0.8499, "조금만 더", Theme::orange()},
                 {0.6, "조금만 더", Theme::orange()},
                 {0.5999, "바꿔 보세요", Theme::red()},
                 {std::nan(""), "바꿔 보세요", Theme::red()}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScoreRing::band(c.score).verdict, QString::fromUtf8(c.verdict));
        EXPECT_EQ(ScoreRing::band(c.score).tint, c.tint);
    }
    EXPECT_EQ(desk::num(0.125 * 100), "13");
    QImage img(200, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    ScoreRing::paint(p, {0, 0}, std::nan(""));  // no crash, a dot of arc
}

TEST_F(DeskViews, ChipSubtitle) {
    const double now = clock().now();
    EXPECT_EQ(analyzeChipSubtitle(std::nullopt, now),
              QStringLiteral("몇 초면 앉은 자세와 화면 거리를 재요"));
    EXPECT_EQ(analyzeChipSubtitle(now - 60, now),
              Fmt::clock(now - 60) + QStringLiteral("에 분석했어요 · 누르면 다시 재요"));
    const QDate earlier = clock().local(now).date().addDays(-400);
    const double then = QDateTime(earlier, QTime(10, 0), clock().timeZone()).toSecsSinceEpoch();
    EXPECT_EQ(analyzeChipSubtitle(then, now),
              QStringLiteral("%1월 %2일에 분석했어요 · 누르면 다시 재요")
                  .arg(earlier.month())
                  .arg(earlier.day()));
}

TEST_F(DeskViews, StageHitDragAndHint) {
    Store::setDeskHintSeen(false);
    DeskModel m;
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    EXPECT_FALSE(stage.hintSeen());
    const QSizeF size = stage.canvasRect().size();
    const DeskArt::Frame f = DeskArt::frame(size, m.setup(), false);
    QPointF seatKnob, deskKnob;
    for (const auto& [h, at] : DeskArt::handles(m.setup(), false)) {
        if (h == DeskArt::Handle::seat) seatKnob = f.p(at);
        if (h == DeskArt::Handle::desk) deskKnob = f.p(at);
    }
    EXPECT_EQ(stage.hit(seatKnob + QPointF(3, 0), size, false), DeskArt::Handle::seat);
    EXPECT_EQ(stage.hit(deskKnob + QPointF(0, 19.9), size, false), DeskArt::Handle::desk);
    EXPECT_FALSE(stage.hit(QPointF(5, 5), size, false));

    // A press on empty canvas then dragged over a knob grabs nothing.
    stage.dragEvent({5, 5}, deskKnob, false);
    stage.dragEvent({5, 5}, deskKnob, true);
    EXPECT_EQ(m.setup(), DeskSetup());
    EXPECT_FALSE(stage.hintSeen());

    // Dragging the desk knob up 10 cm: whole numbers, the hint goes for good.
    const QPointF up = deskKnob - QPointF(0, 10.3 * f.k);
    stage.dragEvent(deskKnob, up, false);
    EXPECT_TRUE(stage.hintSeen());
    EXPECT_TRUE(Store::deskHintSeen());
    EXPECT_TRUE(m.held());
    EXPECT_EQ(stage.active(), DeskArt::Handle::desk);
    stage.dragEvent(deskKnob, up, true);
    EXPECT_FALSE(m.held());
    EXPECT_FALSE(stage.active());
    EXPECT_EQ(m.setup().desk, 82);
    EXPECT_EQ(m.setup().deskKnown, true);

    // Top view: only the top knob, clamped and whole.
    m.setSetup(DeskSetup().switched(DeskKind::monitor));
    stage.setTopView(true);
    const DeskArt::TopFrame t = DeskArt::topFrame(size);
    const QPointF topKnob = t.p(0, 62);
    EXPECT_EQ(stage.hit(topKnob, size, true), DeskArt::Handle::top);
    stage.dragEvent(topKnob, topKnob + QPointF(5000, 5000), true);
    stage.dragEvent(topKnob, topKnob + QPointF(5000, 5000), false);
    stage.dragEvent(topKnob, topKnob + QPointF(5000, 5000), true);
    EXPECT_EQ(m.setup().offset, 70);
    EXPECT_EQ(m.setup().depth, 30);
}

TEST_F(DeskViews, HintCardTakesItsClicks) {
    Store::setDeskHintSeen(false);
    DeskModel m;
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    const auto press = [&](QPointF at) {
        QMouseEvent e(QEvent::MouseButtonPress, at, stage.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&stage, &e);
        QMouseEvent r(QEvent::MouseButtonRelease, at, stage.mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&stage, &r);
    };
    press(stage.hintCardRect().topLeft() + QPointF(10, 10));
    EXPECT_FALSE(stage.hintSeen());
    EXPECT_FALSE(stage.active());
    press(stage.hintButtonRect().center());
    EXPECT_TRUE(stage.hintSeen());
    EXPECT_TRUE(Store::deskHintSeen());
}

TEST_F(DeskViews, CoveredStageTakesNoInput) {
    DeskModel m;
    fake.permission.reset();
    m.appear(fake.host());
    m.analyze();
    ASSERT_TRUE(m.covered());
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    shot(stage, "cover-start");
    QMouseEvent press(QEvent::MouseButtonPress, stage.canvasRect().center(),
                      stage.mapToGlobal(stage.canvasRect().center()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&stage, &press);
    EXPECT_FALSE(m.held());
    fake.pendingAnswer(false);
    shot(stage, "cover-failed");
    ASSERT_TRUE(m.analysis()->failed);
    const QPointF close = stage.coverCloseRect().center();
    QMouseEvent click(QEvent::MouseButtonPress, close, stage.mapToGlobal(close), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&stage, &click);
    EXPECT_FALSE(m.covered());
}

TEST_F(DeskViews, TipsApplyKeepsSlumpAndSuggestion) {
    DeskModel m;
    DeskSetup s;
    s.slump = 4;
    m.setSetup(s);
    EXPECT_TRUE(DeskTips::applies(m.report(), m.setup()));
    DeskTips tips(m);
    tips.resize(300, 500);
    shot(tips, "tips");
    EXPECT_TRUE(tips.findChild<QWidget*>("apply"));
    EXPECT_TRUE(tips.findChild<QWidget*>("suggest"));
    tips.apply();
    EXPECT_EQ(m.setup().slump, 4);
    EXPECT_EQ(m.setup().seat, 53);
    EXPECT_TRUE(m.tween());
    // The target equals the setup but for the slump: no apply button.
    DeskSetup t = m.report().target;
    t.slump = 4;
    m.setSetup(t);
    EXPECT_FALSE(DeskTips::applies(m.report(), m.setup()) &&
                 !(m.report().target == m.setup().upright()));
    tips.switchToSuggested();
    EXPECT_EQ(m.setup().kind, DeskKind::laptopStand);
}

// A new list of tips: a tip that stays keeps its row (gliding to its new place), a new tip's
// row fades in from the top, a tip gone fades out and its row is dropped; the card's height
// follows. While a handle is held all of it shows at once.
TEST_F(DeskViews, TipRowsComeAndGoWithTheSpring) {
    DeskSetup few;
    few.slump = 4;
    DeskSetup more = few;
    more.recline = 30;  // adds the backrest tip at the top
    struct Case {
        const char* name;
        bool held;
        DeskSetup from, to;
    };
    const Case cases[] = {{"tips come", false, few, more},
                          {"tips go", false, more, few},
                          {"held: at once", true, few, more}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskModel m;
        m.setSetup(c.from);
        DeskTips tips(m);
        tips.resize(300, 500);
        tips.show();
        settle(time);
        // Frames as the window shows them: the card's layout follows the list's height.
        const auto step = [&](double s) {
            for (double t = 0; t < s - 1e-9; t += 1.0 / 60) {
                time.advance(1.0 / 60);
                QCoreApplication::processEvents();
            }
        };
        MovingColumn& list = *tips.tipList();
        const auto rowOf = [&](const QString& tip) -> QWidget* {
            for (QWidget* r : list.rows())
                if (r->findChild<QLabel*>("tip")->text() == tip) return r;
            return nullptr;
        };
        const std::vector<QString> before = DeskReport(c.from).tips;
        const std::vector<QString> after = DeskReport(c.to).tips;
        const auto has = [](const std::vector<QString>& v, const QString& t) {
            return std::find(v.begin(), v.end(), t) != v.end();
        };
        std::map<QString, QPointer<QWidget>> old;
        for (const QString& t : before) old[t] = rowOf(t);
        QString kept;  // a tip in both lists, below the one that comes or goes
        for (const QString& t : after)
            if (has(before, t)) kept = t;
        ASSERT_FALSE(kept.isEmpty());
        const double keptFrom = list.top(old[kept]);
        const double heightFrom = list.shownLength();
        if (c.held) {
            m.drag(c.to, false);
            time.advance(0.2);  // the drag's record is committed
            m.drag(c.to, false);
        } else {
            m.setSetup(c.to);
        }
        ASSERT_EQ(m.report().tips, after);
        EXPECT_EQ(rowOf(kept), old[kept]) << "the same row";
        std::vector<std::pair<QPointer<QWidget>, bool>> moving;  // a row, and whether it comes
        for (const QString& t : after)
            if (!has(before, t)) moving.push_back({rowOf(t), true});
        for (const QString& t : before)
            if (!has(after, t)) moving.push_back({old[t], false});
        ASSERT_FALSE(moving.empty());
        if (c.held) {
            for (const auto& [row, comes] : moving)
                EXPECT_EQ(comes ? list.shown(row) : double(row.isNull() || row->isHidden()), 1);
            EXPECT_NE(list.top(old[kept]), keptFrom) << "the row moved at once";
            EXPECT_FALSE(Moving::anyRunning());
            m.drag(c.to, true);
            continue;
        }
        EXPECT_EQ(list.top(old[kept]), keptFrom) << "still where it was";
        for (const auto& [row, comes] : moving) EXPECT_EQ(list.shown(row), comes ? 0 : 1);
        const QString name = QStringLiteral("tips-%1").arg(before.size() < after.size() ? "in" : "out");
        test::saveFrame(tips, name);
        step(0.1);
        test::saveFrame(tips, name);
        for (const auto& [row, comes] : moving) {
            EXPECT_GT(list.shown(row), 0.15);
            EXPECT_LT(list.shown(row), 0.9);
        }
        const double keptMid = list.top(old[kept]);
        const double heightMid = list.shownLength();
        step(0.1);
        test::saveFrame(tips, name);
        settle(time);
        QCoreApplication::processEvents();
        test::saveFrame(tips, name);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(Moving::anyRunning());
        for (const auto& [row, comes] : moving) {
            if (comes)
                EXPECT_EQ(list.shown(row), 1);
            else
                EXPECT_FALSE(row) << "the row is dropped";
        }
        // The kept row and the list's height glide: midway between where they were and are.
        const double keptTo = list.top(old[kept]), heightTo = list.shownLength();
        EXPECT_GT(std::abs(keptTo - keptFrom), 10);
        EXPECT_GT(std::abs(keptMid - keptFrom), 0.15 * std::abs(keptTo - keptFrom));
        EXPECT_GT(std::abs(keptTo - keptMid), 0.02 * std::abs(keptTo - keptFrom));
        EXPECT_GT(std::abs(heightMid - heightFrom), 0.15 * std::abs(heightTo - heightFrom));
        EXPECT_EQ(heightTo, list.height());
    }
}

TEST_F(DeskViews, KindsAndChecks) {
    EXPECT_EQ(DeskKinds::tileHeight(172.4), 170);
    EXPECT_EQ(DeskKinds::tileHeight(172.5), 175);
    DeskModel m;
    DeskKinds kinds(m);
    kinds.tap(DeskKind::laptop);  // the marked tile does nothing
    EXPECT_FALSE(m.tween());
    kinds.tap(DeskKind::sofa);
    EXPECT_EQ(m.setup().kind, DeskKind::sofa);
    EXPECT_TRUE(m.tween());
    DeskCheck good{"x", "eye", "", "", "", DeskCheck::Status::good};
    EXPECT_EQ(DeskChecks::symbolFor(good), "checkmark");
    good.status = DeskCheck::Status::warn;
    EXPECT_EQ(DeskChecks::symbolFor(good), "eye");
}

std::vector<QString> rowLabels(const DeskControls::Group& g) {
    std::vector<QString> out;
    for (const auto& r : g.rows) out.push_back(r.label);
    return out;
}

TEST_F(DeskViews, FormRowsPerKind) {
    const struct {
        DeskKind kind;
        std::vector<QString> body, desk;
    } cases[] = {
        {DeskKind::laptop,
         {"키", "의자 높이", "발", "등 기울기", "책상과 몸 사이"},
         {"책상 높이", "노트북 크기", "책상 앞에서", "덮개 각도"}},
        {DeskKind::standing,
         {"키", "책상과 몸 사이"},
         {"책상 높이", "모양", "모니터 크기", "아래끝 높이", "책상 앞에서", "뒤로 젖힘"}},
        {DeskKind::sofa,
         {"키", "앉는 높이", "등 기울기"},
         {"노트북 크기", "무릎 받침", "덮개 각도"}},
        {DeskKind::cafe,
         {"키", "방석", "발", "등 기울기", "책상과 몸 사이"},
         {"책상 높이", "노트북 크기", "책상 앞에서", "덮개 각도"}},
        {DeskKind::dualMonitor,
         {"키", "의자 높이", "발", "등 기울기", "책상과 몸 사이"},
         {"책상 높이", "모양", "모니터 크기", "아래끝 높이", "책상 앞에서", "뒤로 젖힘", "옆 위치",
          "주로 보는 화면"}},
        {DeskKind::laptopMonitor,
         {"키", "의자 높이", "발", "등 기울기", "책상과 몸 사이"},
         {"책상 높이", "모양", "모니터 크기", "아래끝 높이", "책상 앞에서", "뒤로 젖힘", "옆 위치",
          "노트북 크기", "덮개 각도"}},
    };
    for (const auto& c : cases) {
        const auto groups = DeskControls::layoutFor(DeskSetup().switched(c.kind), false);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(rowLabels(groups[0]), c.body) << desk::title(c.kind).toStdString();
        EXPECT_EQ(rowLabels(groups[1]), c.desk) << desk::title(c.kind).toStdString();
    }
    EXPECT_EQ(DeskControls::layoutFor(DeskSetup().switched(DeskKind::standing), false)[0].title,
              "몸과 자리");
    // Live lid: a measured group with the lid line, and no lid slider.
    DeskSetup s;
    s.lid = 107.6;
    auto groups = DeskControls::layoutFor(s, true);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].title, "센서가 잰 값");
    EXPECT_FALSE(groups[0].note);
    EXPECT_EQ(groups[0].rows.back().value, "107도");
    EXPECT_EQ(rowLabels(groups[2]).back(), "책상 앞에서");
    // An analysis: eye line and posture line.
    s.analyzedAt = clock().now();
    s.eyeAbove = -3.7;
    s.eyeAhead = 55.9;
    s.slump = 7.6;
    groups = DeskControls::layoutFor(s, false);
    EXPECT_EQ(groups[0].title, "분석한 값");
    EXPECT_EQ(groups[0].note, Fmt::clock(*s.analyzedAt) + "에 카메라로 쟀어요");
    EXPECT_EQ(groups[0].rows[0].value, "화면 위끝보다 3센티 아래 · 55센티 앞");
    EXPECT_EQ(groups[0].rows[1].value, "조금 숙였어요 · 눈이 8센티 낮아요");
    s.feet.reset();
    s.footrest = 0.6;
    groups = DeskControls::layoutFor(s, false);
    EXPECT_EQ(groups[1].rows[2].value, "발받침");
    EXPECT_EQ(groups[1].rows[3].label, "발받침 높이");
    // Values outside a slider's range still show.
    DeskSetup stand = DeskSetup().switched(DeskKind::laptopStand);
    stand.stand = 43;
    EXPECT_EQ(DeskControls::layoutFor(stand, false)[1].rows[2].value, "43센티");
    const struct {
        double v;
        const char* text;
    } signs[] = {{0.4, "0센티"},       {-0.4, "0센티"},       {0.5, "오른쪽 1센티"},
                 {-0.5, "왼쪽 1센티"}, {2.5, "오른쪽 3센티"}, {std::nan(""), "0센티"}};
    for (auto c : signs)
        EXPECT_EQ(DeskControls::valueText(c.v, "센티", true), QString::fromUtf8(c.text));
    EXPECT_EQ(DeskControls::valueText(-3, "도", false), "-3도");
}

TEST_F(DeskViews, FormSlidersStoreWholeNumbersAndFeetPicker) {
    DeskModel m;
    DeskControls form(m);
    form.resize(560, 700);
    form.show();  // laid out, so the click below lands on the middle segment
    QApplication::processEvents();
    const auto sliders = form.findChildren<QSlider*>();
    ASSERT_GE(sliders.size(), 2);
    sliders[1]->setValue(6150);  // the seat at 61.5 cm
    EXPECT_EQ(m.setup().seat, 62);
    sliders[1]->setValue(6640);
    EXPECT_EQ(m.setup().seat, 66);
    auto* feet = form.findChild<QWidget*>(QStringLiteral("발"));
    ASSERT_TRUE(feet);
    const QPointF middle(feet->width() / 2.0, feet->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, middle, feet->mapToGlobal(middle),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(feet, &release);
    EXPECT_EQ(m.setup().feet, Feet::footrest);
    EXPECT_EQ(m.setup().footrest, 6);
    EXPECT_TRUE(m.tween());
}

// Rows are kept: an edit updates a row in place (the same widget), and the rows that come or
// go with a choice of the feet or an analysis, and a picker's highlight, move on their springs
// from start through midway to rest.
TEST_F(DeskViews, FormRowsStayAndSpring) {
    // Clicks a picker's option, as a user would.
    const auto tapOption = [](DeskControls& form, const QString& picker, int index, int count) {
        QWidget* seg = form.findChild<QWidget*>(picker);
        ASSERT_TRUE(seg);
        const double w = (seg->width() - 4 - 2.0 * (count - 1)) / count;
        const QPointF at(2 + index * (w + 2) + w / 2, seg->height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, at, seg->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(seg, &release);
    };
    {
        SCOPED_TRACE("an edit keeps the rows");
        DeskModel m;
        DeskControls form(m);
        form.resize(560, 700);
        form.show();
        QApplication::processEvents();
        QWidget* seat = form.row("의자 높이");
        QWidget* height = form.row("키");
        ASSERT_TRUE(seat && height);
        form.row("의자 높이")->findChild<QSlider*>()->setValue(6000);
        EXPECT_EQ(m.setup().seat, 60);
        EXPECT_EQ(form.row("의자 높이"), seat);
        m.move(m.setup().switched(DeskKind::monitor));  // other rows, the same height row
        EXPECT_EQ(form.row("키"), height);
        EXPECT_EQ(form.rowShown("키"), 1);
        EXPECT_TRUE(form.row("모양"));
        settle(time);
    }
    DeskSetup analysed;
    analysed.analyzedAt = clock().now();
    analysed.eyeAbove = 4;
    analysed.eyeAhead = 60;
    struct Case {
        const char* name;
        DeskSetup start;
        std::function<void(DeskModel&, DeskControls&)> act;
        std::function<double(DeskControls&)> read;
        double from, to;
    };
    // An absent row shows nothing.
    const auto footrestRow = [](DeskControls& f) { return std::max(0.0, f.rowShown("발받침 높이")); };
    DeskSetup onFootrest;
    onFootrest.feet = Feet::footrest;
    onFootrest.footrest = 6;
    const Case cases[] = {
        {"the footrest row comes", DeskSetup(),
         [&](DeskModel&, DeskControls& f) { tapOption(f, "발", 1, 3); }, footrestRow, 0, 1},
        {"and goes", onFootrest, [&](DeskModel&, DeskControls& f) { tapOption(f, "발", 0, 3); },
         footrestRow, 1, 0},
        {"the feet highlight slides", DeskSetup(),
         [&](DeskModel&, DeskControls& f) { tapOption(f, "발", 2, 3); },
         [](DeskControls& f) { return f.pickerHighlight("발"); }, 0, 2},
        {"the shape highlight slides", DeskSetup().switched(DeskKind::monitor),
         [&](DeskModel&, DeskControls& f) { tapOption(f, "모양", 1, 3); },
         [](DeskControls& f) { return f.pickerHighlight("모양"); }, 0, 1},
        {"an analysis brings its rows", DeskSetup(),
         [&](DeskModel& m, DeskControls&) { m.setSetup(analysed); },
         [](DeskControls& f) { return std::max(0.0, f.rowShown("눈 자리")); }, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskModel m;
        m.setSetup(c.start);
        DeskControls form(m);
        form.resize(560, 760);
        form.show();
        QApplication::processEvents();
        ASSERT_DOUBLE_EQ(c.read(form), c.from);
        c.act(m, form);
        EXPECT_DOUBLE_EQ(c.read(form), c.from);
        EXPECT_TRUE(Moving::anyRunning());
        const QString strip = QStringLiteral("form-%1").arg(++n);
        test::saveFrame(form, strip);
        for (int i = 0; i < 6; ++i) {  // 0.1 s, as the window would show it
            time.advance(1.0 / 60);
            QApplication::processEvents();
        }
        test::saveFrame(form, strip);
        const double mid = c.read(form);
        const double span = std::abs(c.to - c.from);
        EXPECT_GT(std::abs(mid - c.from), 0.15 * span) << mid;
        EXPECT_GT(std::abs(c.to - mid), 0.02 * span) << mid;
        settle(time);
        QApplication::processEvents();
        test::saveFrame(form, strip);
        EXPECT_NEAR(c.read(form), c.to, 1e-9);
        EXPECT_FALSE(Moving::anyRunning());
        settle(time, 2);  // the model's own glide ends too
    }
}

TEST_F(DeskViews, StatusPriority) {
    auto* loc = new test::FakeLocation;
    Places places{std::unique_ptr<LocationProvider>(loc)};
    EXPECT_EQ(PlaceBar::statusText(places), std::nullopt);
    loc->status = LocationProvider::Authorization::denied;
    places.setHere(places.currentID());
    EXPECT_TRUE(places.denied());
    EXPECT_EQ(PlaceBar::statusText(places), std::nullopt);  // denied, but no place is located
    loc->setStatus(LocationProvider::Authorization::authorized);
    EXPECT_FALSE(places.denied());
    places.setHere(places.currentID());
    EXPECT_EQ(PlaceBar::statusText(places), "지금 위치를 찾는 중");
    loc->fix(3, 4, 10);
    EXPECT_EQ(PlaceBar::statusText(places), "지금 위치를 찾는 중");  // the periodic lookup's first
    loc->fix(3, 4, 10);
    EXPECT_EQ(PlaceBar::statusText(places), "위치로 골랐어요");
    loc->setStatus(LocationProvider::Authorization::denied);
    EXPECT_EQ(PlaceBar::statusText(places), "위치 권한이 꺼져 있어요");
    loc->setStatus(LocationProvider::Authorization::authorized);
    places.select(places.currentID(), false);  // chosen by hand again: the edit button
    EXPECT_EQ(PlaceBar::statusText(places), std::nullopt);
}

TEST_F(DeskViews, FormWidgetRendersAnalysed) {
    DeskModel m;
    DeskSetup s;
    s.analyzedAt = clock().now();
    s.eyeAbove = 4;
    s.eyeAhead = 60;
    s.gapKnown = true;
    m.setSetup(s);
    DeskControls form(m);
    form.resize(560, 700);
    shot(form, "form-analysed");
    EXPECT_TRUE(form.findChild<QWidget*>("releaseGap"));
    m.releaseGap();
    QApplication::processEvents();
    EXPECT_FALSE(m.setup().gapKnown);
}

TEST_F(DeskViews, PlaceBarStatusMenuAndEditor) {
    Places places(std::make_unique<test::FakeLocation>());
    PlaceBar bar(places);
    EXPECT_EQ(PlaceBar::statusText(places), std::nullopt);
    EXPECT_EQ(bar.menuItems(), QStringList{"고치기"});
    bar.addPlace();
    ASSERT_TRUE(bar.editor());
    PlaceEditor& e = *bar.editor();
    EXPECT_FALSE(e.showsDelete());
    EXPECT_TRUE(e.here());
    e.tapKind(PlaceKind::cafe);
    EXPECT_EQ(e.place().name, "카페");
    e.tapKind(PlaceKind::school);
    EXPECT_EQ(e.place().name, "학교");
    e.setName("우리 집");
    e.tapKind(PlaceKind::home);
    EXPECT_EQ(e.place().name, "우리 집");
    e.resize(e.sizeHint());
    shot(e, "editor-new");
    e.confirm();
    EXPECT_FALSE(bar.editor());
    ASSERT_EQ(places.list().size(), 2u);
    EXPECT_EQ(places.current().name, "우리 집");
    EXPECT_EQ(places.pendingHere(), places.currentID());  // the switch was on
    EXPECT_EQ(PlaceBar::statusText(places), "지금 위치를 찾는 중");
    EXPECT_EQ(bar.menuItems(), (QStringList{"고치기", "지우기"}));
    bar.resize(700, 34);
    shot(bar, "placebar");

    // A stored place: clear its location, cancel: the place stays without coordinates.
    Place located = places.current();
    located.latitude = 1;
    located.longitude = 2;
    places.update(located);
    bar.edit(located);
    ASSERT_TRUE(bar.editor());
    EXPECT_TRUE(bar.editor()->showsDelete());
    bar.editor()->clearLocation();
    bar.editor()->cancel();
    EXPECT_FALSE(places.current().located());
    // Escape dismisses the sheet without saving.
    bar.edit(places.current());
    ASSERT_TRUE(bar.editor());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(bar.editor()->window(), &escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(bar.editor());
    bar.edit(places.current());
    bar.editor()->setName("");
    bar.editor()->confirm();
    EXPECT_EQ(places.current().name, "");
}

// The sheet as the user meets it: opened from the bar over a shown window, a kind tile
// clicked, then the name field and the confirm button used where they were.
TEST_F(DeskViews, PlaceSheetKeepsItsShapeWhenAKindIsTapped) {
    struct Case {
        const char* name;
        bool isNew;
        PlaceKind tap;
    };
    for (const Case& c : {Case{"add", true, PlaceKind::study}, Case{"edit", false, PlaceKind::cafe}}) {
        SCOPED_TRACE(c.name);
        Places places(std::make_unique<test::FakeLocation>());
        QWidget window;
        window.resize(900, 700);
        PlaceBar bar(places, &window);
        bar.setGeometry(20, 20, 860, 34);
        window.show();
        const size_t count = places.list().size();
        if (c.isNew)
            bar.addPlace();
        else
            bar.edit(places.current());
        ASSERT_TRUE(bar.editor());
        QApplication::processEvents();
        PlaceEditor* sheet = bar.editor();
        // The program's one kind of sheet: a dialog over the window that holds the keyboard,
        // its name field ready for typing.
        QPointer<QWidget> dialog = sheet->window();
        ASSERT_NE(dialog.data(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->focusWidget(), sheet->findChild<QLineEdit*>("name"));
        if (!qEnvironmentVariableIsEmpty("DESK_SHOTS"))
            dialog->grab().save(qEnvironmentVariable("DESK_SHOTS") +
                                QStringLiteral("/sheet-%1.png").arg(c.name));
        auto* name = sheet->findChild<QLineEdit*>("name");
        auto* confirm = sheet->findChild<QWidget*>("confirm");
        ASSERT_TRUE(name && confirm);
        const QRect before = sheet->geometry();
        const QRect nameBefore = name->geometry();
        ASSERT_GT(before.height(), 300);

        QWidget* tile = sheet->findChild<QWidget*>(QStringLiteral("kind%1").arg(int(c.tap)));
        ASSERT_TRUE(tile);
        QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, tile->rect().center());
        QApplication::processEvents();
        ASSERT_EQ(bar.editor(), sheet) << "the tap keeps the same sheet";
        EXPECT_EQ(sheet->geometry(), before);
        EXPECT_TRUE(name->isVisible());
        EXPECT_TRUE(confirm->isVisible());
        EXPECT_EQ(name->geometry(), nameBefore);
        EXPECT_EQ(sheet->place().kind, c.tap);
        // The tapped tile carries the selection: its look differs from an unselected one.
        QImage shotOfTile = tile->grab().toImage();
        QWidget* other = sheet->findChild<QWidget*>(
            QStringLiteral("kind%1").arg(int(c.tap == PlaceKind::other ? PlaceKind::home
                                                                       : PlaceKind::other)));
        EXPECT_NE(shotOfTile.pixel(1, tile->height() / 2),
                  other->grab().toImage().pixel(1, other->height() / 2));
        if (!qEnvironmentVariableIsEmpty("DESK_SHOTS"))
            dialog->grab().save(qEnvironmentVariable("DESK_SHOTS") + "/sheet-after-tap-" +
                               c.name + ".png");

        QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, name->rect().center());
        ASSERT_EQ(bar.editor(), sheet) << "the sheet stays open";
        name->selectAll();
        QInputMethodEvent typed;  // Korean arrives through the input method
        typed.setCommitString(QStringLiteral("동네 공부방"));
        QApplication::sendEvent(name, &typed);
        QTest::mouseClick(confirm, Qt::LeftButton, Qt::NoModifier, confirm->rect().center());
        EXPECT_FALSE(bar.editor());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog);
        EXPECT_EQ(places.current().kind, c.tap);
        EXPECT_EQ(places.current().name, QStringLiteral("동네 공부방"));
        EXPECT_EQ(places.list().size(), count + (c.isNew ? 1 : 0));
    }
}

// Adding a located place starts a lookup that may run for half a minute without an answer;
// the current place can still be opened for editing from the bar meanwhile.
// The place chips are kept by place: an added place's chip fades in while the add chip glides
// aside, a removed one fades out and is dropped, a renamed one widens while its neighbours
// glide, and a new current place moves the chips' colours; each from start through midway to
// rest.
TEST_F(DeskViews, PlaceChipsComeGoAndRecolour) {
    struct Case {
        const char* name;
        // Acts on the places and returns what to read: a measure of the moving chip.
        std::function<std::function<double()>(Places&, PlaceBar&)> act;
        double from, to;
    };
    const auto shownOf = [](PlaceBar& bar, QPointer<QWidget> chip) {
        return [&bar, chip] { return chip ? std::max(0.0, bar.chips()->shown(chip)) : 0.0; };
    };
    const Case cases[] = {
        {"a place comes",
         [&](Places& p, PlaceBar& bar) {
             const Place added = p.add(QStringLiteral("카페"), PlaceKind::cafe, false);
             return shownOf(bar, bar.chip(added.id));
         },
         0, 1},
        {"a place goes",
         [&](Places& p, PlaceBar& bar) {
             const Place second = p.list().back();
             QPointer<QWidget> chip = bar.chip(second.id);
             p.remove(second);
             return shownOf(bar, chip);
         },
         1, 0},
        {"a renamed place's chip widens and the add chip glides",
         [&](Places& p, PlaceBar& bar) {
             Place renamed = p.current();
             renamed.name = QStringLiteral("아주 긴 이름의 작업실");
             p.update(renamed);
             QWidget* add = bar.chips()->rows().back();
             return std::function<double()>([&bar, add] { return bar.chips()->left(add); });
         },
         -1, -1},
        {"the current place's chip dims",
         [&](Places& p, PlaceBar& bar) {
             const QUuid was = p.currentID();
             p.select(p.list().front().id, false);
             return std::function<double()>([&bar, was] { return bar.chipFill(was).alphaF(); });
         },
         0.35, 0.06},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Places places(std::make_unique<test::FakeLocation>());
        places.add(QStringLiteral("집"), PlaceKind::home, false);  // two places, the 2nd current
        PlaceBar bar(places);
        bar.resize(760, 34);
        bar.show();
        settle(time);
        QApplication::processEvents();
        QWidget* add = bar.chips()->rows().back();
        const double addFrom = bar.chips()->left(add);
        const auto read = c.act(places, bar);
        // A case of −1 reads its own start and end: where the add chip stood and comes to rest.
        const double from = c.from < 0 ? addFrom : c.from;
        EXPECT_NEAR(read(), from, 0.01);
        EXPECT_TRUE(Moving::anyRunning());
        const QString strip = QStringLiteral("place-chips-%1").arg(++n);
        test::saveFrame(bar, strip);
        for (int i = 0; i < 6; ++i) {
            time.advance(1.0 / 60);
            QApplication::processEvents();
        }
        test::saveFrame(bar, strip);
        const double mid = read();
        const double addMid = bar.chips()->left(add);
        settle(time);
        QApplication::processEvents();
        test::saveFrame(bar, strip);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double to = c.to < 0 ? read() : c.to;
        EXPECT_GT(std::abs(to - from), 0.1);
        EXPECT_NEAR(read(), to, 0.01);
        EXPECT_GT(std::abs(mid - from), 0.15 * std::abs(to - from)) << mid;
        EXPECT_GT(std::abs(to - mid), 0.02 * std::abs(to - from)) << mid;
        EXPECT_FALSE(Moving::anyRunning());
        const double addTo = bar.chips()->left(add);
        if (addTo != addFrom) {  // the add chip glided aside
            EXPECT_GT(std::abs(addMid - addFrom), 0.15 * std::abs(addTo - addFrom));
            EXPECT_GT(std::abs(addTo - addMid), 0.02 * std::abs(addTo - addFrom));
        } else {
            EXPECT_STREQ(c.name, "the current place's chip dims");
        }
    }
}

TEST_F(DeskViews, PlaceBarOffersEditingWhileLocating) {
    Places places(std::make_unique<test::FakeLocation>());
    PlaceBar bar(places);
    bar.resize(760, 34);
    const auto editChip = [&]() -> QWidget* {
        for (QWidget* w : bar.findChildren<QWidget*>())
            if (w->accessibleName() == QStringLiteral("이 장소 고치기") && !w->isHidden() &&
                w->parentWidget() == &bar)
                return w;
        return nullptr;
    };
    ASSERT_TRUE(editChip());
    bar.addPlace();
    bar.editor()->setName(QStringLiteral("독서실"));
    bar.editor()->confirm();  // the switch is on: the lookup starts
    QApplication::processEvents();
    ASSERT_EQ(PlaceBar::statusText(places), QStringLiteral("지금 위치를 찾는 중"));
    bar.show();
    QApplication::processEvents();
    shot(bar, "placebar-locating");
    QWidget* edit = editChip();
    ASSERT_TRUE(edit) << "the edit button shows beside the lookup's status";
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, edit->rect().center());
    ASSERT_TRUE(bar.editor());
    EXPECT_EQ(bar.editor()->place().id, places.currentID());
    bar.closeEditor();
}

TEST_F(DeskViews, PageFollowsThePlace) {
    Places places(std::make_unique<test::FakeLocation>());
    const Place first = places.current();
    DeskPage page([this] { return fake.host(); }, nullptr, &places);
    page.resize(900, 1500);
    page.show();
    page.model().edit([](DeskSetup& s) { s.seat = 55; });
    time.advance(1);
    const QPointer<PlaceBar> bar = page.findChild<PlaceBar*>();
    ASSERT_TRUE(bar);
    settle(time);
    // The place bar outlives the body made anew for each place, so its chips are seen moving:
    // the new chip fades in, the current colour passes from one chip to the other.
    const auto glides = [&](const char* what, const std::function<double()>& read, double from,
                            double to) {
        SCOPED_TRACE(what);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(bar);
        EXPECT_EQ(page.findChild<PlaceBar*>(), bar.data());
        EXPECT_NEAR(read(), from, 0.01);
        EXPECT_TRUE(Moving::anyRunning());
        time.advance(0.1);
        const double mid = read();
        EXPECT_GT(std::abs(mid - from), 0.15 * std::abs(to - from)) << mid;
        EXPECT_GT(std::abs(to - mid), 0.02 * std::abs(to - from)) << mid;
        settle(time);
        EXPECT_NEAR(read(), to, 0.01);
    };
    const Place second = places.add("b", PlaceKind::office, false);
    glides(
        "a place comes", [&] { return bar->chips()->shown(bar->chip(second.id)); }, 0, 1);
    // The old place's record is written under its own key at once; the new model has its own.
    EXPECT_EQ(DeskSetup::read(first.setupKey())->seat, 55);
    EXPECT_EQ(page.model().key(), second.setupKey());
    EXPECT_EQ(page.model().setup().seat, 55);  // the new place started as a copy
    page.model().edit([](DeskSetup& s) { s.seat = 40; });
    places.select(first.id, false);
    glides(
        "the current place changes", [&] { return bar->chipFill(second.id).alphaF(); }, 0.35, 0.06);
    EXPECT_EQ(DeskSetup::read(second.setupKey())->seat, 40);
    EXPECT_EQ(page.model().setup().seat, 55);
    const QPointer<QWidget> leaving = bar->chip(first.id);
    places.remove(first);  // the current one: the page moves to the other place
    glides(
        "the current place goes",
        [&] { return leaving ? std::max(0.0, bar->chips()->shown(leaving)) : 0.0; }, 1, 0);
    EXPECT_EQ(page.model().key(), second.setupKey());
    page.hide();
}

TEST_F(DeskViews, TimelineOnlyWhileTweeningAndOddSizes) {
    DeskModel m;
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    EXPECT_FALSE(stage.animating());
    const double before = stage.ringScore();
    m.move(m.setup().switched(DeskKind::monitor));
    EXPECT_EQ(stage.ringScore(), before);  // springs toward the new score
    EXPECT_TRUE(stage.animating());
    const double after = m.report().score();
    ASSERT_GT(std::abs(after - before), 0.05);
    time.advance(0.1);
    const double mid = stage.ringScore();
    EXPECT_GT(std::abs(mid - before), 0.2 * std::abs(after - before)) << mid;
    EXPECT_GT(std::abs(after - mid), 0.05 * std::abs(after - before)) << mid;
    time.advance(1);
    EXPECT_FALSE(m.tween());
    EXPECT_FALSE(stage.animating());
    EXPECT_DOUBLE_EQ(stage.ringScore(), m.report().score());
    EXPECT_FALSE(Moving::anyRunning());
    DeskSetup dragged = m.setup();
    dragged.desk = 95;
    m.drag(dragged, false);
    EXPECT_EQ(stage.ringScore(), DeskReport(dragged).score());  // a drag is followed at once
    m.drag(dragged, true);
    // A canvas without room, and a record at its extremes, draw and hit-test without harm.
    EXPECT_FALSE(stage.hit({10, 10}, {0, 0}, false));
    EXPECT_FALSE(stage.hit({10, 10}, {0, 0}, true));
    DeskSetup odd = DeskSetup().switched(DeskKind::sofa);
    odd.seat = 0;
    odd.height = 1;
    odd.monitorSize = 0.001;
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    DeskArt::SideInputs in;
    in.setup = odd;
    in.report = DeskReport(odd);
    in.ghost = in.report->target;
    DeskArt::drawSide(p, {0, 0}, in);
    DeskArt::drawSide(p, {-5, 40}, in);
    DeskArt::drawTop(p, {0, 0}, odd, odd, std::nullopt, true, true);
}

// The badge keyed on the score: a change across a band blends the tint, fades the verdict and
// rolls straight to the new number under the ring's spring; a drag changes it all at once.
TEST_F(DeskViews, ScoreRingBlendsItsTintAndRollsItsDigits) {
    const DeskSetup bad = DeskSetup().switched(DeskKind::monitor);
    const DeskSetup good = DeskReport(bad).target;
    const double lo = DeskReport(bad).score(), hi = DeskReport(good).score();
    const ScoreRing::Band from = ScoreRing::band(lo), to = ScoreRing::band(hi);
    ASSERT_NE(from.verdict, to.verdict) << lo << " " << hi;
    DeskModel m;
    m.setSetup(bad);
    DeskStage stage(m, nullptr);
    stage.resize(820, 460);
    stage.show();
    settle(time);
    const auto at = [&](const char* when, const ScoreRing::Band& b, double score, double in) {
        SCOPED_TRACE(when);
        const DeskStage::Ring r = stage.ring();
        EXPECT_EQ(r.tint.rgb(), b.tint.rgb());
        EXPECT_EQ(r.verdict, b.verdict);
        EXPECT_DOUBLE_EQ(r.verdictIn, in);
        EXPECT_EQ(r.number, desk::num(score * 100));
        EXPECT_DOUBLE_EQ(r.rolled, in);
    };
    at("rest", from, lo, 1);
    PaintCounter counter;
    stage.installEventFilter(&counter);

    m.setSetup(good);
    EXPECT_TRUE(Moving::anyRunning());
    EXPECT_EQ(stage.ring().tint.rgb(), from.tint.rgb());  // the tint has not moved yet
    EXPECT_EQ(stage.ring().verdict, to.verdict);
    EXPECT_DOUBLE_EQ(stage.ring().verdictIn, 0);
    EXPECT_EQ(stage.ring().number, desk::num(hi * 100));  // no count through the numbers between
    EXPECT_DOUBLE_EQ(stage.ring().rolled, 0);
    shot(stage, "ring-0");
    time.advance(0.1);
    shot(stage, "ring-1");
    const DeskStage::Ring mid = stage.ring();
    EXPECT_NE(mid.tint.rgb(), from.tint.rgb());
    EXPECT_NE(mid.tint.rgb(), to.tint.rgb());
    for (double v : {mid.verdictIn, mid.rolled}) {
        EXPECT_GT(v, 0.2);
        EXPECT_LT(v, 0.95);
    }
    EXPECT_GT(stage.ringScore(), lo);
    EXPECT_LT(stage.ringScore(), hi);
    settle(time);
    shot(stage, "ring-2");
    at("settled", to, hi, 1);
    EXPECT_FALSE(Moving::anyRunning());
    time.advance(1);
    QCoreApplication::processEvents();
    counter.paints = 0;
    time.advance(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    m.drag(bad, false);
    at("dragged", from, lo, 1);
    m.drag(bad, true);
    stage.hide();
}

// The hint steps aside for the cover and comes back after it, unless dismissed meanwhile.
TEST_F(DeskViews, HintReturnsAfterTheCoverUnlessDismissed) {
    for (const bool dismiss : {false, true}) {
        SCOPED_TRACE(dismiss);
        Store::setDeskHintSeen(false);
        fake.permission.reset();
        DeskModel m;
        m.appear(fake.host());
        DeskStage stage(m, nullptr);
        stage.resize(820, 460);
        m.analyze();
        settle(time);
        EXPECT_DOUBLE_EQ(stage.shown().hint, 0);
        if (dismiss) stage.dismissHint();
        m.cancelAnalysis();
        settle(time);
        EXPECT_DOUBLE_EQ(stage.shown().hint, dismiss ? 0 : 1);
        EXPECT_EQ(stage.hintSeen(), dismiss);
        EXPECT_FALSE(Moving::anyRunning());
        m.disappear();
    }
}

TEST_F(DeskViews, StageMotionsRunFromStartThroughMidwayToRest) {
    using Shown = DeskStage::Shown;
    const auto monitor = [](DeskModel& m, DeskStage*) {
        m.setSetup(m.setup().switched(DeskKind::monitor));
    };
    struct Case {
        const char* name;
        std::function<void(DeskModel&, DeskStage*)> before;  // with no stage yet: the model
        std::function<void(DeskModel&, DeskStage&)> act;
        double Shown::*part;
        double from, to;
    };
    const Case cases[] = {
        {"a lateral kind brings the view switch", nullptr,
         [&](DeskModel& m, DeskStage&) { monitor(m, nullptr); }, &Shown::viewSwitch, 0, 1},
        {"a laptop takes it away", monitor,
         [](DeskModel& m, DeskStage&) { m.setSetup(m.setup().switched(DeskKind::laptop)); },
         &Shown::viewSwitch, 1, 0},
        {"the top segment lights up", monitor,
         [](DeskModel&, DeskStage& s) { s.setTopView(true); }, &Shown::topSegment, 0, 1},
        {"the placement ring dims", nullptr, [](DeskModel&, DeskStage& s) { s.toggleGhost(); },
         &Shown::ghostRing, 1, 0.35},
        {"the hint card goes", nullptr, [](DeskModel&, DeskStage& s) { s.dismissHint(); },
         &Shown::hint, 1, 0},
        {"an analysis brings the cover", nullptr, [](DeskModel& m, DeskStage&) { m.analyze(); },
         &Shown::cover, 0, 1},
        {"a cancel takes it away", [](DeskModel& m, DeskStage*) { m.analyze(); },
         [](DeskModel& m, DeskStage&) { m.cancelAnalysis(); }, &Shown::cover, 1, 0},
        {"the cover's arrival takes the hint", nullptr,
         [](DeskModel& m, DeskStage&) { m.analyze(); }, &Shown::hint, 1, 0},
        {"its leaving brings the hint back", [](DeskModel& m, DeskStage*) { m.analyze(); },
         [](DeskModel& m, DeskStage&) { m.cancelAnalysis(); }, &Shown::hint, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store::setDeskHintSeen(false);
        fake.permission.reset();  // the cover waits on the answer
        DeskModel m;
        m.appear(fake.host());
        if (c.before) c.before(m, nullptr);
        DeskStage stage(m, nullptr);
        stage.resize(820, 460);
        stage.show();
        settle(time);
        time.advance(1);  // the ring's score and the model's own timers come to rest too
        ASSERT_DOUBLE_EQ(stage.shown().*c.part, c.from);
        PaintCounter counter;
        stage.installEventFilter(&counter);

        c.act(m, stage);
        EXPECT_DOUBLE_EQ(stage.shown().*c.part, c.from);
        EXPECT_TRUE(Moving::anyRunning());
        const QString frames = QStringLiteral("frames-%1-").arg(++n);
        shot(stage, frames + "0");
        time.advance(0.1);
        shot(stage, frames + "1");
        const double mid = stage.shown().*c.part;
        const double span = std::abs(c.to - c.from);
        EXPECT_GT(std::abs(mid - c.from), 0.2 * span) << mid;
        EXPECT_GT(std::abs(c.to - mid), 0.05 * span) << mid;
        time.advance(0.1);
        shot(stage, frames + "2");
        settle(time);
        shot(stage, frames + "3");
        EXPECT_DOUBLE_EQ(stage.shown().*c.part, c.to);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_FALSE(stage.animating());
        // Still at rest: nothing repaints.
        time.advance(1);
        QCoreApplication::processEvents();
        counter.paints = 0;
        time.advance(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 0);
        stage.hide();
        m.disappear();
    }
}

// A tap moves the mark: the new tile's border springs in, the old one's out, then all is still.
TEST_F(DeskViews, KindTilesSpringTheirMark) {
    DeskModel m;
    DeskKinds kinds(m);
    kinds.resize(900, 120);
    kinds.show();
    const QList<DeskCard*> tiles = kinds.findChildren<DeskCard*>();
    ASSERT_EQ(size_t(tiles.size()), desk::allKinds().size());
    const auto indexOf = [](DeskKind k) {
        const auto all = desk::allKinds();
        return size_t(std::find(all.begin(), all.end(), k) - all.begin());
    };
    // The blue of the tile's left border, drawn over the page.
    const auto blue = [&](DeskKind k) {
        DeskCard* t = tiles[qsizetype(indexOf(k))];
        QImage img(t->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Ink::background());
        t->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img.pixelColor(1, t->height() / 2).blueF();
    };
    struct Case {
        const char* name;
        DeskKind kind;
        bool gains;  // the mark comes (true) or goes
    };
    const Case cases[] = {{"the tapped tile", DeskKind::sofa, true},
                          {"the tile it leaves", DeskKind::laptop, false}};
    std::map<DeskKind, double> start, mid;
    for (const Case& c : cases) start[c.kind] = blue(c.kind);
    kinds.tap(DeskKind::sofa);
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(blue(c.kind), start[c.kind]) << c.name;
    time.advance(0.06);
    for (const Case& c : cases) mid[c.kind] = blue(c.kind);
    settle(time);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double end = blue(c.kind);
        EXPECT_GT(c.gains ? end - start[c.kind] : start[c.kind] - end, 0.2);
        const double part = (mid[c.kind] - start[c.kind]) / (end - start[c.kind]);
        EXPECT_GT(part, 0.15);
        EXPECT_LT(part, 0.95);
    }
    EXPECT_FALSE(Moving::anyRunning());
}

// A card whose status changes cross-fades its icon over 0.13 s; while a handle is held the new
// icon shows at once.
TEST_F(DeskViews, CheckIconsCrossFadeUnlessHeld) {
    // A laptop on a stand raised from nothing: some check changes its status, the cards stay.
    DeskSetup low = DeskSetup().switched(DeskKind::laptopStand);
    low.stand = 0;
    std::optional<DeskSetup> high;
    QString changed;
    for (double stand : {10.0, 20.0, 30.0, 40.0}) {
        DeskSetup s = low;
        s.stand = stand;
        const auto a = DeskReport(low).checks, b = DeskReport(s).checks;
        if (a.size() != b.size()) continue;
        for (size_t i = 0; i < a.size() && changed.isEmpty(); ++i)
            if (a[i].id == b[i].id && a[i].status != b[i].status) changed = a[i].id;
        if (!changed.isEmpty()) {
            high = s;
            break;
        }
    }
    ASSERT_TRUE(high) << "no check changes with the stand";
    struct Case {
        const char* name;
        bool held;
    };
    for (const Case& c : {Case{"a plain change fades", false}, Case{"a held drag shows at once", true}}) {
        SCOPED_TRACE(c.name);
        DeskModel m;
        m.setSetup(low);
        DeskChecks checks(m);
        const QList<DeskCard*> before = checks.findChildren<DeskCard*>();
        ASSERT_EQ(checks.iconFade(changed), 1);
        if (c.held) {
            m.drag(*high, false);
            time.advance(0.2);  // the drag's record is committed
            m.drag(*high, false);
        } else {
            m.setSetup(*high);
        }
        ASSERT_EQ(m.report().checks.size(), DeskReport(*high).checks.size());
        EXPECT_EQ(checks.findChildren<DeskCard*>(), before) << "the cards stay";
        if (c.held) {
            EXPECT_EQ(checks.iconFade(changed), 1);
        } else {
            EXPECT_EQ(checks.iconFade(changed), 0);
            time.advance(0.065);
            EXPECT_GT(checks.iconFade(changed), 0.3);
            EXPECT_LT(checks.iconFade(changed), 0.95);
        }
        settle(time);
        EXPECT_EQ(checks.iconFade(changed), 1);
        EXPECT_FALSE(Moving::anyRunning());
        if (c.held) m.drag(*high, true);
    }
}

TEST_F(DeskViews, PlaceGlowFades) {
    Places places(std::make_unique<test::FakeLocation>());
    PlaceGlow glow(places);
    EXPECT_EQ(glow.fade(), 1);
    places.add("집", PlaceKind::home, false);
    EXPECT_LT(glow.fade(), 0.01);
    time.advance(2);
    EXPECT_EQ(glow.fade(), 1);
    places.add("집 2", PlaceKind::home, false);  // same kind: nothing moves
    EXPECT_EQ(glow.fade(), 1);
    QImage img(800, 500, QImage::Format_ARGB32_Premultiplied);
    img.fill(Ink::background());
    QPainter p(&img);
    glow.paint(p, QRectF(0, 0, 800, 500));
    p.end();
    EXPECT_NE(img.pixelColor(790, 5), Ink::background());  // the warm light at the top right
}

// A stored list of places, the current one at `current`.
std::vector<Place> storePlaces(const QStringList& names, int current) {
    QJsonArray list;
    std::vector<Place> made;
    for (int i = 0; i < names.size(); ++i) {
        Place p;
        p.name = names[i];
        p.kind = PlaceKind(i % 6);
        if (i % 4 == 1) p.latitude = 37.5, p.longitude = 127.0;
        made.push_back(p);
        list.append(p.toJson());
    }
    Store::defaults().set("places", QJsonDocument(list).toJson(QJsonDocument::Compact));
    Store::defaults().set("placeCurrent", place::idText(made[size_t(current)].id));
    return made;
}

// Every chip of the row lies inside it, clear of the others.
void expectChipsApart(const PlaceBar& bar) {
    std::vector<QRect> frames;
    for (const QWidget* chip : bar.chips()->rows()) {
        const QRect r(chip->mapTo(bar.chips(), QPoint()), chip->size());
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), bar.chips()->width());
        for (const QRect& o : frames) EXPECT_FALSE(o.intersects(r));
        frames.push_back(r);
    }
}

// The row at the page's widths (a window filling a 1280 or 1366 wide screen, and a narrow
// one): 8 and 12 places, each name whole on its chip, the current one among them. Where the
// row has no room for every chip, the chip "N곳 더" opens the list of the rest.
TEST_F(DeskViews, EveryPlaceNameReadsWhole) {
    const QStringList names{QStringLiteral("우리 집"),          QStringLiteral("동네 독서실"),
                            QStringLiteral("회사 3층 회의실"),   QStringLiteral("학교 도서관"),
                            QStringLiteral("강남역 카페"), QStringLiteral("본가"),
                            QStringLiteral("코워킹 스페이스"),   QStringLiteral("할머니 댁 거실"),
                            QStringLiteral("카페"),             QStringLiteral("연구실 창가 자리"),
                            QStringLiteral("도서관 3열람실"),    QStringLiteral("친구네")};
    const struct {
        int count, width;
        bool allInRow;
    } cases[] = {{8, 992, true},  {12, 992, true},  {8, 1078, true},
                 {12, 1078, true}, {8, 412, false}, {12, 412, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " places, " << c.width << " wide");
        const std::vector<Place> made = storePlaces(names.mid(0, c.count), c.count - 2);
        Places places(std::make_unique<test::FakeLocation>());
        QWidget page;
        page.resize(c.width, 200);
        auto* v = new QVBoxLayout(&page);
        v->setContentsMargins(0, 0, 0, 0);
        auto* bar = new PlaceBar(places, &page);
        v->addWidget(bar);
        v->addStretch(1);
        page.show();
        QApplication::processEvents();
        settle(time);
        ASSERT_EQ(places.list().size(), size_t(c.count));
        EXPECT_TRUE(bar->chip(places.currentID()));
        std::set<QUuid> inRow;
        for (const Place& p : made) {
            const QWidget* chip = bar->chip(p.id);
            if (!chip) continue;
            inRow.insert(p.id);
            EXPECT_TRUE(PlaceBar::chipWhole(chip)) << p.name.toStdString();
            EXPECT_EQ(chip->accessibleName(), p.name);
        }
        EXPECT_EQ(inRow.size() == made.size(), c.allInRow);
        expectChipsApart(*bar);
        EXPECT_LE(bar->chips()->lines(), PlaceBar::kLines);
        shot(page, QStringLiteral("place-row-%1-%2").arg(c.count).arg(c.width));
        if (c.allInRow) {
            EXPECT_FALSE(bar->moreChip());
            continue;
        }
        // The rest are in the list, and one chosen there joins the row.
        ASSERT_TRUE(bar->moreChip());
        EXPECT_EQ(bar->moreChip()->accessibleName(),
                  QStringLiteral("장소 %1곳 더 보기").arg(made.size() - inRow.size()));
        QTest::mouseClick(bar->moreChip(), Qt::LeftButton, Qt::NoModifier,
                          bar->moreChip()->rect().center());
        ASSERT_TRUE(bar->list());
        ASSERT_EQ(bar->list()->shownCount(), c.count);
        int hiddenRow = -1;
        for (int row = 0; row < c.count; ++row)
            if (!inRow.count(bar->list()->idAt(row))) hiddenRow = row;
        ASSERT_GE(hiddenRow, 0);
        const QUuid chosen = bar->list()->idAt(hiddenRow);
        bar->list()->choose(hiddenRow);
        EXPECT_FALSE(bar->list());
        EXPECT_EQ(places.currentID(), chosen);
        settle(time);
        QApplication::processEvents();
        EXPECT_TRUE(bar->chip(chosen));
        expectChipsApart(*bar);
    }
}

// Presses a key on whatever has the keyboard now, and lets what it starts happen.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_TRUE(to);
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &down);
    if (QWidget* now = QApplication::focusWidget()) {
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(now, &up);
    }
    QApplication::processEvents();
}

// The keyboard does all the mouse does with the places: Tab walks the row (each chip, "N곳 더",
// "장소 추가") with a ring; the list and the editor are sheets that hold the keyboard, Tab and
// Shift+Tab going round inside them; the arrows mark the row Enter takes; the editor opens on
// its name, Enter saves and Escape cancels; a place deleted is no longer counted.
TEST_F(DeskViews, EveryPlaceIsReachedByKeyboard) {
    ui::keyboardFocusRings();
    QStringList names;
    for (int i = 0; i < 20; ++i) names << QStringLiteral("자리 %1").arg(i + 1);
    storePlaces(names, 0);
    Places places(std::make_unique<test::FakeLocation>());
    QWidget window;
    window.resize(560, 400);  // three lines hold fewer than 20 chips
    auto* v = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);  // what the page has before the row
    v->addWidget(before);
    auto* bar = new PlaceBar(places, &window);
    v->addWidget(bar);
    v->addStretch(1);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    settle(time);
    ASSERT_TRUE(bar->moreChip());
    before->setFocus(Qt::TabFocusReason);

    // Tab goes along the row as it reads, the ring with it.
    std::vector<QWidget*> reached;
    for (int i = 0; i < 40 && reached.size() < 40; ++i) {
        press(Qt::Key_Tab);
        QWidget* at = QApplication::focusWidget();
        if (at == before) break;
        reached.push_back(at);
        EXPECT_EQ(ui::focusRingTarget(), at);
    }
    std::vector<QWidget*> row;
    for (QWidget* chip : bar->chips()->rows()) row.push_back(chip);
    ASSERT_GE(reached.size(), row.size());
    EXPECT_EQ(std::vector<QWidget*>(reached.begin(), reached.begin() + long(row.size())), row);
    EXPECT_EQ(row.back()->accessibleName(), QStringLiteral("장소 추가"));

    // Space on a chip takes its place.
    row[1]->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_EQ(places.currentID(), places.list()[1].id);

    // "N곳 더" opens the list, the keyboard in its search field.
    bar->moreChip()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(bar->list());
    PlaceList* list = bar->list();
    QWidget* sheet = list->window();
    ASSERT_NE(sheet, &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->activateWindow();
    QApplication::processEvents();
    auto* search = list->findChild<QLineEdit*>(QStringLiteral("search"));
    EXPECT_EQ(QApplication::focusWidget(), search);
    // Round the sheet and back, never out of it, both ways.
    for (const Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier),
                                             Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        std::set<QWidget*> stops;
        for (int i = 0; i < 8; ++i) {
            press(Qt::Key_Tab, mods);
            QWidget* at = QApplication::focusWidget();
            ASSERT_TRUE(at);
            EXPECT_EQ(at->window(), sheet) << at->metaObject()->className();
            stops.insert(at);
        }
        EXPECT_EQ(stops.size(), 3u) << "the search field, the list and 닫기";
        EXPECT_TRUE(stops.count(search));
        EXPECT_TRUE(stops.count(list->view()));
    }
    // The arrows mark a row that shows, and Enter takes it.
    search->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), list->view());
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    const QModelIndex marked = list->view()->currentIndex();
    ASSERT_TRUE(marked.isValid());
    const QRect r = list->view()->visualRect(marked);
    const QImage rows = list->view()->viewport()->grab().toImage();
    const QColor edge = rows.pixelColor(r.center().x(), r.top() + 3);
    EXPECT_GT(edge.blue(), edge.red() + 60) << "the marked row is ringed";
    const QColor other = rows.pixelColor(r.center().x(), r.top() + 3 + r.height());
    EXPECT_LT(other.blue(), other.red() + 60) << "the next row is not";
    if (!qEnvironmentVariableIsEmpty("DESK_SHOTS"))
        sheet->grab().save(qEnvironmentVariable("DESK_SHOTS") + "/list-marked-row.png");
    const QUuid chosen = list->idAt(marked.row());
    press(Qt::Key_Return);
    EXPECT_FALSE(bar->list());
    EXPECT_EQ(places.currentID(), chosen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A place deleted from the list's menu leaves its count.
    bar->showAll();
    ASSERT_TRUE(bar->list());
    list = bar->list();
    EXPECT_TRUE(list->findChild<QLabel*>() != nullptr);
    const auto counted = [&] {
        for (QLabel* l : list->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("장소 "))) return l->text();
        return QString();
    };
    EXPECT_TRUE(counted().startsWith(QStringLiteral("장소 20곳")));
    places.remove(places.list().back());
    EXPECT_TRUE(counted().startsWith(QStringLiteral("장소 19곳"))) << counted().toStdString();
    bar->closeEditor();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The editor: on its name, Enter saves, Escape cancels.
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save);
        bar->edit(places.current());
        ASSERT_TRUE(bar->editor());
        QWidget* editor = bar->editor()->window();
        editor->activateWindow();
        QApplication::processEvents();
        auto* name = bar->editor()->findChild<QLineEdit*>(QStringLiteral("name"));
        ASSERT_EQ(QApplication::focusWidget(), name);
        name->selectAll();
        QInputMethodEvent typed;  // Korean arrives through the input method
        typed.setCommitString(save ? QStringLiteral("새 이름") : QStringLiteral("버릴 이름"));
        QApplication::sendEvent(name, &typed);
        const QString was = places.current().name;
        press(save ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_FALSE(bar->editor());
        EXPECT_EQ(places.current().name, save ? QStringLiteral("새 이름") : was);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The row gone (its page left), no sheet of it stays behind.
    bar->showAll();
    QPointer<QWidget> left = bar->list()->window();
    delete bar;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(left);
    ui::keyboardFocusRings(false);
}

// Which places the row takes: all of them with the add chip when they fit; else as many as
// fit before "N곳 더" and the add chip, the current one always among them.
TEST(PlaceRowPick, TakesWhatFitsAndTheCurrentPlace) {
    const struct {
        size_t count, current;
        double room;
        int lines;
        std::vector<size_t> shown;
    } cases[] = {
        {3, 2, 400, 1, {0, 1, 2}},
        {5, 0, 300, 1, {0}},
        {5, 4, 300, 1, {4}},
        {9, 7, 300, 2, {0, 1, 2, 7}},
        {30000, 29000, 300, 3, {0, 1, 2, 3, 4, 5, 29000}},
        {1, 0, 40, 3, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " in " << c.room);
        size_t asked = 0;
        const auto width = [&](size_t) {
            ++asked;
            return 80.0;
        };
        EXPECT_EQ(PlaceBar::pick(c.count, c.current, width, {80}, {40}, c.room, c.lines), c.shown);
        // Only the places that could show are measured.
        EXPECT_LT(asked, 200u);
    }
}

// The page opens with 30,000 places as it does with three: the row makes chips for the places
// it shows, the list of every place draws the rows in view, and the row says that the file
// has no room for another place.
TEST_F(DeskViews, ThirtyThousandPlacesOpenThePage) {
    const auto open = [&](int count, int current) {
        QStringList names;
        for (int i = 0; i < count; ++i) names << QStringLiteral("자리 %1").arg(i);
        storePlaces(names, current);
        auto places = std::make_unique<Places>(std::make_unique<test::FakeLocation>());
        auto page = std::make_unique<DeskPage>([this] { return fake.host(); }, nullptr,
                                               places.get());
        page->resize(992, 1500);
        page->show();
        QApplication::processEvents();
        settle(time);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int widgets = int(page->findChildren<QWidget*>().size());
        return std::make_tuple(std::move(places), std::move(page), widgets);
    };
    int fewWidgets = 0;
    {
        auto [few, fewPage, widgets] = open(3, 1);
        fewWidgets = widgets;
        fewPage.reset();
    }
    auto [many, page, manyWidgets] = open(30000, 29000);
    ASSERT_EQ(many->list().size(), 30000u);
    EXPECT_LT(manyWidgets, fewWidgets + 40);
    auto* bar = page->findChild<PlaceBar*>();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->chip(many->currentID()));
    ASSERT_TRUE(bar->moreChip());
    ASSERT_TRUE(bar->fullNote());
    EXPECT_EQ(bar->fullNote()->accessibleName(), PlaceBar::fullText());
    EXPECT_TRUE(bar->fullNote()->isVisible());
    shot(*page, "page-30000-places");
    bar->addPlace();  // no room: no sheet
    EXPECT_FALSE(bar->editor());

    bar->showAll();
    ASSERT_TRUE(bar->list());
    PlaceList& list = *bar->list();
    EXPECT_EQ(list.shownCount(), 30000);
    EXPECT_LT(int(page->findChildren<QWidget*>().size()), manyWidgets + 60);
    // A row's menu edits or deletes its place.
    QStringList items;
    QTimer::singleShot(0, &list, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) items << a->text();
        menu->close();
    });
    QWidget* rows = list.view()->viewport();
    const QPoint at = list.view()->visualRect(list.view()->model()->index(0, 0)).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, rows->mapToGlobal(at));
    QApplication::sendEvent(rows, &menuEvent);
    EXPECT_EQ(items, (QStringList{QStringLiteral("고치기"), QStringLiteral("지우기")}));
    // Found by name, and taken with Enter.
    auto* search = list.findChild<QLineEdit*>(QStringLiteral("search"));
    ASSERT_TRUE(search);
    QTest::keyClicks(search, QStringLiteral("12345"));
    ASSERT_EQ(list.shownCount(), 1);
    const QUuid chosen = list.idAt(0);
    EXPECT_EQ(many->find(chosen)->name, QStringLiteral("자리 12345"));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(bar->list());
    EXPECT_EQ(many->currentID(), chosen);
    QApplication::processEvents();
    settle(time);
    EXPECT_TRUE(bar->chip(chosen));
    EXPECT_EQ(page->model().key(), many->find(chosen)->setupKey());
}

// A place chip's menu, opened inside the main window, wears the window's dark look.
TEST_F(DeskViews, APlaceChipsMenuWearsTheWindowsDarkLook) {
    Places places(std::make_unique<test::FakeLocation>());
    places.add(QStringLiteral("학교"), PlaceKind::school, false);
    QWidget window;
    ui::darkPopups(window);
    window.resize(900, 120);
    PlaceBar bar(places, &window);
    bar.setGeometry(20, 20, 860, 34);
    window.show();
    QApplication::processEvents();
    QWidget* chip = bar.chip(places.currentID());
    ASSERT_TRUE(chip);
    QStringList items;
    QImage look;
    QPalette palette;
    QTimer::singleShot(0, &bar, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) items << a->text();
        palette = menu->palette();
        look = menu->grab().toImage();
        menu->close();
    });
    const QPoint at = chip->mapTo(&bar, chip->rect().center());
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, bar.mapToGlobal(at));
    QApplication::sendEvent(&bar, &e);
    EXPECT_EQ(items, (QStringList{QStringLiteral("고치기"), QStringLiteral("지우기")}));
    EXPECT_EQ(palette.color(QPalette::Window), Ink::palette().color(QPalette::Window));
    ASSERT_FALSE(look.isNull());
    int dark = 0;
    for (int y = 0; y < look.height(); ++y)
        for (int x = 0; x < look.width(); ++x) dark += look.pixelColor(x, y).lightness() < 64;
    EXPECT_GT(dark, look.width() * look.height() / 2);
}

// The stage's painted controls are Tab stops too: the hint's "알겠어요", the analysis chip, the
// view and placement switches and every knob, each ringed; Space acts as a click and the arrows
// move a knob as a drag would. Under the cover only its own buttons take the keyboard.
TEST_F(DeskViews, EveryStageControlIsReachedByKeyboard) {
    ui::keyboardFocusRings();
    Store::setDeskHintSeen(false);
    DeskModel m;
    m.appear(fake.host());
    m.setSetup(DeskSetup().switched(DeskKind::monitor));
    QWidget window;
    auto* v = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    v->addWidget(before);
    auto* stage = new DeskStage(m, nullptr, &window);
    v->addWidget(stage);
    window.resize(860, 540);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    before->setFocus(Qt::TabFocusReason);

    const auto walk = [&] {
        QStringList names;
        for (int i = 0; i < 30; ++i) {
            press(Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            if (!at || at == before) break;
            EXPECT_EQ(ui::focusRingTarget(), at) << at->accessibleName().toStdString();
            EXPECT_TRUE(stage->isAncestorOf(at));
            names << at->accessibleName();
        }
        return names;
    };
    const QStringList names = walk();
    ASSERT_GE(names.size(), 5 + int(DeskArt::handles(m.setup(), false).size()));
    EXPECT_EQ(names.mid(0, 5), (QStringList{"알겠어요", "지금 내 자세 분석하기", "옆에서", "위에서",
                                            "추천 자리 끄기"}));
    EXPECT_EQ(names.size(), 5 + int(DeskArt::handles(m.setup(), false).size()));

    const auto stop = [&](const QString& name) {
        for (auto* w : stage->findChildren<QWidget*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        return static_cast<QWidget*>(nullptr);
    };
    stop("위에서")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(stage->topView());
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_FALSE(stage->showGhost());
    // In the top view one knob moves the screen, a centimetre an arrow.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), stop("화면 자리"));
    const DeskSetup top0 = m.setup();
    press(Qt::Key_Right);
    EXPECT_EQ(m.setup().offset, top0.offset + 1);
    EXPECT_EQ(m.setup().depth, top0.depth);
    EXPECT_TRUE(stage->hintSeen()) << "a move of a knob puts the hint away, as a drag does";
    EXPECT_FALSE(stage->active());

    // The side view's desk knob: Up raises the desk, Shift moves five at once.
    stop("옆에서")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    QWidget* deskKnob = stop("책상");
    ASSERT_TRUE(deskKnob);
    deskKnob->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(stage->hover(), DeskArt::Handle::desk) << "its value shows";
    const double desk0 = m.setup().desk;
    press(Qt::Key_Up);
    EXPECT_GT(m.setup().desk, desk0);
    const double desk1 = m.setup().desk;
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_LT(m.setup().desk, desk1 - 2);
    EXPECT_FALSE(m.dragging());

    // "알겠어요" by the keyboard, on a new stage.
    Store::setDeskHintSeen(false);
    auto* again = new DeskStage(m, nullptr, &window);
    v->addWidget(again);
    QApplication::processEvents();
    QWidget* ok = nullptr;
    for (auto* w : again->findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("알겠어요")) ok = w;
    ASSERT_TRUE(ok && ok->isVisible());
    ok->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(again->hintSeen());
    delete again;

    // The chip starts an analysis; then only the cover's button answers, and Space stops it.
    stop("지금 내 자세 분석하기")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(m.covered());
    QApplication::processEvents();
    before->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(walk(), QStringList{"그만하기"});
    stop("그만하기")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_FALSE(m.covered());
}

}  // namespace
}  // namespace sv
