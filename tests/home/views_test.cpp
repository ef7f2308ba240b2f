#include "focus/FocusCenter.h"
#include "home/HistoryPage.h"
#include "home/HomeCards.h"
#include "home/HomePage.h"
#include "home/Install.h"
#include "panel/PageTitle.h"
#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "support/Frames.h"
#include "support/IdleMonitor.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "support/Wait.h"
#include "system/Fmt.h"
#include "system/LidSensor.h"
#include "ui/BarChart.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Opacity.h"
#include "ui/Theme.h"
#include "ui/figure/FigureView.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
using namespace sv;
using namespace sv::home;
using Kind = PostureEntry::Kind;

namespace {

double seoul(int h, int m = 0, int days = 0) {
    return double(QDateTime(QDate(2026, 3, 5).addDays(days), QTime(h, m), QTimeZone("Asia/Seoul"))
                      .toSecsSinceEpoch());
}

QStringList texts(const QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w)) out << l->text();
    for (auto* l : w.findChildren<RollingLabel*>())
        if (l->isVisibleTo(&w)) out << l->text();
    return out;
}

// How many columns of `img` inside `part` hold a bright pixel.
int inkedColumns(const QImage& img, QRect part) {
    int n = 0;
    part &= img.rect();
    for (int x = part.left(); x <= part.right(); ++x)
        for (int y = part.top(); y <= part.bottom(); ++y)
            if (qGray(img.pixel(x, y)) > 110) {
                ++n;
                break;
            }
    return n;
}

// How far down the bright ink `w` draws lies on average (its pixels brighter than `above`),
// drawn alone on a clear ground.
double inkDepth(QWidget& w, int above) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > above) {
                sum += y;
                ++n;
            }
    return n ? sum / n : -1;
}

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QImage shot(QWidget& w, const char* name) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x0E, 0x11, 0x16));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    QDir().mkpath("/tmp/shots-home");
    img.save(QString("/tmp/shots-home/%1.png").arg(name));
    return img;
}

void click(QWidget& w) {
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QApplication::sendEvent(&w, &release);
}

class Views : public ::testing::Test {
protected:
    Views() : log(store.defaults()), work(store.defaults()) {}
    void record(double t, Kind k, std::vector<IssueKind> i = {},
                std::optional<Metrics> m = std::nullopt) {
        time.clock.set(t);
        log.record(k, i, m);
    }
    Sources sources() {
        Sources s{panel, log, work};
        s.stretchName = [](const QString& id) -> std::optional<QString> {
            if (id == u"neck"_s) return u"목 돌리기"_s;
            return std::nullopt;
        };
        return s;
    }
    // The home page in a scroll area filling a 900×800 stage, shown and laid out.
    HomePage* showHome(QWidget& stage, QScrollArea*& scroll) {
        stage.setObjectName(QLatin1String(kStage));
        stage.resize(900, 800);
        scroll = new QScrollArea(&stage);
        scroll->setGeometry(stage.rect());
        scroll->setWidgetResizable(true);
        auto* page = new HomePage(sources());
        scroll->setWidget(page);
        stage.show();
        settle();
        return page;
    }
    test::VirtualTime time{seoul(18)};
    test::TempStore store;
    PostureLog log;
    WorkLife work;
    PanelModel panel;
};

}  // namespace

TEST_F(Views, HostGeometry) {
    struct Case {
        QSizeF area;
        std::optional<QRectF> recorded;
        QRectF full, start;
    };
    const std::vector<Case> cases = {
        {{250, 260}, std::nullopt, {26, 40, 200, 200}, {86, 100, 80, 80}},
        {{100, 90}, std::nullopt, {26, 40, 200, 200}, {86, 100, 80, 80}},
        {{852, 764}, QRectF(10, 20, 30, 40), {26, 40, 800, 700}, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        const auto g = HomeCardHost::geometry(c.area, c.recorded, std::nullopt);
        EXPECT_EQ(g.full, c.full);
        EXPECT_EQ(g.start, c.start);
        EXPECT_EQ(g.startRadius, 22);
    }
}

TEST_F(Views, CardOpensGrowsAndClosesAfterItIsGone) {
    QWidget stage;
    QScrollArea* scroll = nullptr;
    HomePage* page = showHome(stage, scroll);
    HomeCardSurface* issues = page->surface(HomeCard::issues);
    ASSERT_TRUE(issues);
    const QRectF before = panel.homeCardFrames.at(HomeCard::issues);
    EXPECT_EQ(before, issues->stageFrame());
    EXPECT_EQ(panel.homeCardRadius.at(HomeCard::issues), 24);
    scroll->verticalScrollBar()->setValue(120);
    settle();
    EXPECT_EQ(panel.homeCardFrames.at(HomeCard::issues),
              before.translated(0, -120));  // follows scrolling

    click(*issues);
    ASSERT_EQ(panel.homeCard(), HomeCard::issues);
    EXPECT_FALSE(panel.homeCardOpen());
    auto* host = new HomeCardHost(HomeCard::issues, sources(), &stage);
    host->show();
    EXPECT_EQ(host->cardRect(), panel.homeCardFrames.at(HomeCard::issues));  // starts on the tile
    // A close before the grow changes nothing.
    bool done = false;
    panel.closeHomeCard([&] { done = true; });
    time.advance(1);
    EXPECT_FALSE(done);
    EXPECT_TRUE(panel.homeCardOpen());  // grown at the next turn
    time.advance(1);
    EXPECT_NEAR(host->cardRect().width(), 900 - 52, 1);
    EXPECT_FALSE(issues->content()->isVisible());  // hidden while its card is open
    panel.closeHomeCard([&] { done = panel.homeCard() == std::nullopt; });
    EXPECT_FALSE(done);
    time.advance(0.1);
    EXPECT_FALSE(done);
    EXPECT_TRUE(panel.homeCard());
    time.advance(0.2);
    EXPECT_TRUE(done);  // ran after the card was cleared
    EXPECT_TRUE(issues->content()->isVisible());
    delete host;
    // A second click opens again from the recorded frame.
    click(*page->surface(HomeCard::worklife));
    EXPECT_EQ(panel.homeCard(), HomeCard::worklife);
    panel.dismissHomeCard();
}

// The card grows out of its tile and shrinks back onto it. Sampled through the real host at
// times after each change: the card's place (0 on the tile, 1 at full size), its surface and
// shadow, the detail (fading in once the grow is under way, out at once on a close) and the
// tile's own content.
TEST_F(Views, CardGrowsOutOfItsTileAndShrinksBackOntoIt) {
    QWidget stage;
    QScrollArea* scroll = nullptr;
    HomePage* page = showHome(stage, scroll);
    HomeCardSurface* tile = page->surface(HomeCard::alerts);
    ASSERT_TRUE(tile);
    click(*tile);
    auto* host = new HomeCardHost(HomeCard::alerts, sources(), &stage);
    host->show();
    const QRectF full = HomeCardHost::geometry(stage.size(), std::nullopt, std::nullopt).full;

    using Range = std::pair<double, double>;
    struct Sample {
        const char* name;
        std::function<void()> change;  // made at time 0 of the row's clock, if any
        int frame;                     // frames of 1/60 s since the change; -1: at rest
        Range place, cover, detail, tileContent;
        std::function<QRectF()> rect = nullptr;  // where the card stands
    };
    const auto onTile = [&] { return tile->stageFrame(); };
    const Range none{0, 0}, whole{1, 1};
    const std::vector<Sample> samples = {
        // Placed on the tile; the grow comes at the next turn.
        {"placed", nullptr, 0, none, whole, none, whole, onTile},
        {"grow starts", [&] { time.advance(0); }, 0, none, whole, none, whole},
        {"grow, detail held back", nullptr, 3, {0.15, 0.6}, whole, none, {0.4, 0.85}},
        {"grow, detail under way", nullptr, 9, {0.75, 0.97}, whole, {0.2, 0.9}, {0.03, 0.25}},
        {"open", nullptr, -1, whole, whole, whole, none, [&] { return full; }},
        {"close starts", [&] { panel.closeHomeCard(); }, 0, whole, whole, whole, none},
        {"shrink, detail gone", nullptr, 6, {0.2, 0.7}, whole, none, {0.3, 0.8}},
        {"shrink, surface fading", nullptr, 13, {0, 0.1}, {0.2, 0.8}, none, {0.9, 1}},
        {"closed", nullptr, -1, none, none, none, whole, onTile},
    };
    int at = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        if (s.change) {
            s.change();
            at = 0;
        }
        if (s.frame < 0) {
            for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        } else {
            for (; at < s.frame; ++at) {
                time.advance(1.0 / 60);
                test::saveFrame(stage, u"home-card"_s);
            }
        }
        auto within = [](double v, Range r) { return v >= r.first - 1e-9 && v <= r.second + 1e-9; };
        EXPECT_PRED2(within, host->progress(), s.place);
        EXPECT_PRED2(within, host->coverOpacity(), s.cover);
        EXPECT_PRED2(within, host->detailOpacity(), s.detail);
        EXPECT_PRED2(within, tile->contentOpacity(), s.tileContent);
        if (s.rect) {
            EXPECT_EQ(host->cardRect(), s.rect());
        }
        if (s.frame < 0) {
            EXPECT_FALSE(Moving::anyRunning());
        }
    }
    // Closed, the tile shows its content again, drawn directly.
    EXPECT_TRUE(tile->content()->isVisible());
    EXPECT_EQ(tile->content()->graphicsEffect(), nullptr);
    EXPECT_FALSE(panel.homeCard());
    delete host;
}

// The issues card's link shows the health coach only once the card has shrunk and gone, and
// the page switch eases out.
TEST_F(Views, IssuesLinkShowsTheHealthCoachOnceTheCardHasGone) {
    QWidget stage;
    stage.setObjectName(QLatin1String(kStage));
    stage.resize(900, 800);
    stage.show();
    panel.openHomeCard(HomeCard::issues);
    auto* host = new HomeCardHost(HomeCard::issues, sources(), &stage);
    host->show();
    for (int i = 0; i < 600 && !(panel.homeCardOpen() && !Moving::anyRunning()); ++i)
        time.advance(1.0 / 60);
    PillButton* link = nullptr;
    for (auto* b : host->findChildren<PillButton*>())
        if (b->text() == u"건강코치에서 원인과 푸는 법 보기"_s) link = b;
    ASSERT_TRUE(link);
    const panel::Page before = panel.page();
    link->click();
    time.advance(0.2);  // still shrinking
    EXPECT_EQ(panel.page(), before);
    EXPECT_TRUE(panel.homeCard());
    time.advance(0.1);
    EXPECT_FALSE(panel.homeCard());
    EXPECT_EQ(panel.page(), panel::Page::doctor);
    EXPECT_EQ(panel.pageMotion(), Anim::easeOut(0.13));
    delete host;
}

// Today's figures belong to the clock's day, which moves with no record made: a step of the
// wall clock back or ahead, or a new time zone, shows the right day's on the next tick.
TEST_F(Views, HomeShowsTheClocksDayOnTheTickAfterItMoves) {
    // A year of checks, one a day, and today two; 30 days ahead, one.
    for (int back = 365; back >= 1; --back) record(seoul(9, 0, -back), Kind::good);
    record(seoul(9), Kind::good);
    record(seoul(10), Kind::alert, {IssueKind::slouch});
    time.clock.set(seoul(18));
    const auto checksShown = [](const QWidget& page) {
        for (const QString& t : texts(page))
            if (t.startsWith(u"확인 "_s)) return t.toStdString();
        return std::string();
    };
    const auto subtitle = [](const QWidget& page) {
        return page.findChild<PageTitle*>()->subtitle().value_or(QString()).toStdString();
    };
    QWidget stage;
    QScrollArea* scroll = nullptr;
    HomePage* page = showHome(stage, scroll);
    ASSERT_EQ(checksShown(*page), "확인 2회");

    // Ahead 30 days (no record made): the empty day, with its date, at the next tick.
    time.clock.step(30 * 86400.0);
    time.advance(1);
    settle();
    EXPECT_EQ(checksShown(*page), "확인 0회");
    EXPECT_EQ(subtitle(*page), "4월 4일 토요일");
    // A check made there, then the clock set right: today's own figures at once.
    log.record(Kind::good, {}, std::nullopt);
    settle();
    EXPECT_EQ(checksShown(*page), "확인 1회");
    time.clock.step(-30 * 86400.0);
    time.advance(1);
    settle();
    EXPECT_EQ(checksShown(*page), "확인 2회");
    EXPECT_EQ(subtitle(*page), "3월 5일 목요일");

    // A trip: 18:00 in Seoul is 01:00 of the same date in Los Angeles, where both of today's
    // checks were made the day before.
    time.clock.setZone(QTimeZone("America/Los_Angeles"));
    time.advance(1);
    settle();
    EXPECT_EQ(checksShown(*page), "확인 0회");
    time.clock.setZone(QTimeZone("Asia/Seoul"));
    time.advance(1);
    settle();
    EXPECT_EQ(checksShown(*page), "확인 2회");

    // A step while the page is hidden shows as it is shown again.
    stage.hide();
    time.clock.step(2 * 86400.0);
    stage.show();
    settle();
    EXPECT_EQ(checksShown(*page), "확인 0회");
}

TEST_F(Views, HomePageNumbersAgreeWithTheHistory) {
    record(seoul(9), Kind::good);
    record(seoul(10), Kind::alert, {IssueKind::slouch});
    record(seoul(11), Kind::corrected);
    record(seoul(12), Kind::absent);
    log.recordStretch({u"neck"_s}, 125, 0.875);
    time.clock.set(seoul(18));
    QWidget stage;
    stage.setObjectName(QLatin1String(kStage));
    auto* v = new QVBoxLayout(&stage);
    auto* page = new HomePage(sources());
    v->addWidget(page);
    stage.resize(900, page->sizeHint().height() + 40);
    stage.show();
    settle();
    const QStringList t = texts(*page);
    for (const QString& want : {u"67%"_s, u"확인 3회"_s, u"1회"_s, u"최근 7일 하루 평균 0.1회"_s,
                                u"오늘 마친 루틴"_s, u"—"_s, u"덮개 각도 센서 없음"_s,
                                u"자주 흐트러진 자세 · 최근 7일"_s, u"친구와 같이 공부해요"_s})
        EXPECT_TRUE(t.contains(want) || texts(stage).join(u"|"_s).contains(want))
            << want.toStdString();
    EXPECT_EQ(page->findChild<PageTitle*>()->subtitle(),
              u"3월 5일 목요일"_s);  // Korean whatever the locale
    shot(stage, "home");

    // A new check redraws the tiles.
    record(seoul(18), Kind::good);
    settle();
    EXPECT_TRUE(texts(*page).contains(u"75%"_s));

    // Each detail, rendered open.
    for (HomeCard card : {HomeCard::posture, HomeCard::alerts, HomeCard::stretch,
                          HomeCard::worklife, HomeCard::insights, HomeCard::issues}) {
        QWidget area;
        area.setObjectName(QLatin1String(kStage));
        area.resize(900, 760);
        panel.openHomeCard(card);
        auto* host = new HomeCardHost(card, sources(), &area);
        area.show();
        time.advance(1);
        settle();
        const QString name = u"detail-"_s + cardTitle(card);
        shot(area, QString("detail-%1").arg(int(card)).toUtf8().constData());
        const QStringList dt = texts(*host);
        EXPECT_TRUE(dt.contains(cardTitle(card))) << name.toStdString();
        if (card == HomeCard::posture) {
            EXPECT_TRUE(dt.contains(u"4회"_s));
        }
        if (card == HomeCard::alerts) {
            EXPECT_TRUE(dt.contains(u"오늘 받은 알림 1번"_s));
        }
        if (card == HomeCard::stretch) {
            EXPECT_TRUE(dt.contains(u"정확도 88%"_s) && dt.contains(u"목 돌리기"_s));
        }
        if (card == HomeCard::issues) {
            EXPECT_TRUE(dt.contains(u"최근 7일 1번 · 30일 1번 · 주로 10시대"_s));
        }
        panel.dismissHomeCard();
        delete host;
    }
}

TEST_F(Views, DeskCardFollowsWholeDegrees) {
    int reads = 0;
    std::vector<std::optional<double>> values = {104.0, 104.4, 105.0, std::nullopt};
    LidSensor sensor([&]() -> std::optional<double> {
        return values[std::min<size_t>(reads++, values.size() - 1)];
    });
    DeskCard card(panel, &sensor);
    EXPECT_EQ(card.angleText(), u"—"_s);
    struct Step {
        std::optional<double> in;
        QString angle, caption;
    };
    const std::vector<Step> steps = {{104.0, u"104"_s, u"도 · 지금 화면 각도"_s},
                                     {104.4, u"104"_s, u"도 · 지금 화면 각도"_s},
                                     {105.0, u"105"_s, u"도 · 지금 화면 각도"_s},
                                     {std::nullopt, u"—"_s, u"덮개 각도 센서 없음"_s},
                                     {std::nan(""), u"—"_s, u"덮개 각도 센서 없음"_s}};
    for (const auto& s : steps) {
        card.take(s.in);
        EXPECT_EQ(card.angleText(), s.angle);
        EXPECT_EQ(card.captionText(), s.caption);
    }
    EXPECT_EQ(card.lid(), std::nullopt);
}

// The card reads the lid every second while it shows, and not at all on a machine without a
// sensor: there every read is none, and nothing would ever change.
TEST_F(Views, DeskCardReadsTheLidOnlyWhereThereIsASensor) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        LidSensor sensor(present ? LidSensor::Source([] { return std::optional<double>(110); })
                                 : LidSensor::Source());
        DeskCard card(panel, &sensor);
        card.resize(420, card.sizeHint().height());
        card.show();
        const QString caption = present ? u"도 · 지금 화면 각도"_s : u"덮개 각도 센서 없음"_s;
        ASSERT_TRUE(test::waitUntil([&] { return card.captionText() == caption; }));
        settle();
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        EXPECT_EQ(time.scheduler.pending() > 0, present);
        card.hide();
        EXPECT_EQ(time.scheduler.pending(), 0u);
    }
}

// A new whole degree springs in: the changed digits roll, a shorter number first keeps the
// leaving digit in view, the caption cross-fades when the sensor comes or goes. Readings
// arrive as the card takes them: its once-a-second read on the sensor's thread.
TEST_F(Views, DeskCardRollsEachNewDegreeOnTheLidSpring) {
    std::atomic<double> reading = std::nan("");  // NaN: none
    LidSensor sensor([&]() -> std::optional<double> {
        const double r = reading;
        if (std::isnan(r)) return std::nullopt;
        return r;
    });
    DeskCard card(panel, &sensor);
    card.resize(420, card.sizeHint().height());
    card.show();
    settle();
    RollingLabel& angle = *card.angle();
    const QFontMetricsF fm(Theme::rounded(34));
    const double digit = fm.horizontalAdvance(u"0"_s);
    struct Step {
        std::optional<double> in;
        QString to;
        int startDigits;  // the digits in view when the roll starts
    };
    const Step steps[] = {
        {104.0, u"104"_s, 0},  // the sensor answers: the dash leaves, the digits come
        {104.4, u"104"_s, 3},  // the same whole degree: nothing moves
        {100.2, u"100"_s, 3},  // two digits roll, the first stays
        {99.0, u"99"_s, 3},    // three digits to two: the "1" still shows
        {std::nullopt, u"—"_s, 2},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.to.toStdString());
        const QString before = angle.text();
        reading = st.in.value_or(std::nan(""));
        time.advance(1);  // the card's next read
        ASSERT_TRUE(test::waitUntil([&] {
            return angle.text() == st.to && (st.in || card.captionText() != u"도 · 지금 화면 각도"_s);
        }));
        if (before == st.to) {
            EXPECT_FALSE(Moving::anyRunning());
            continue;
        }
        EXPECT_EQ(angle.progress(), 0.0);
        EXPECT_TRUE(Moving::anyRunning());
        // Start: the old number whole in the label.
        settle();
        const QImage first = angle.grab().toImage();
        EXPECT_GE(inkedColumns(first, first.rect()), (st.startDigits - 0.6) * digit);
        // Midway (0.1 s of a 0.32 s spring).
        for (int i = 0; i < 6; ++i) {
            time.advance(1.0 / 60);
            test::saveFrame(card, u"desk-lid"_s);
        }
        EXPECT_GT(angle.progress(), 0.55);
        EXPECT_LT(angle.progress(), 0.95);
        // Past half way the new characters are the brighter ink, still below their place:
        // the angle counts up whichever way it moved.
        const double midDepth = inkDepth(angle, 128);
        // Rest: the new number alone, at its own width, no frame timer left.
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_EQ(angle.progress(), 1.0);
        settle();
        EXPECT_GT(midDepth, inkDepth(angle, 128) + 2);
        EXPECT_NEAR(angle.sizeHint().width(), fm.horizontalAdvance(st.to) + 2, 1);
        EXPECT_EQ(card.captionText(), st.in ? u"도 · 지금 화면 각도"_s : u"덮개 각도 센서 없음"_s);
        EXPECT_TRUE(texts(card).contains(card.captionText()));
    }
    shot(card, "desk-card");
}

TEST_F(Views, HistoryPagePicksADayAndOpensAStretch) {
    record(seoul(9, 0, -2), Kind::good);
    record(seoul(9, 5, -2), Kind::good);
    record(seoul(9, 10, -2), Kind::alert, {IssueKind::forwardHead});
    record(seoul(14), Kind::good);
    for (int i = 0; i < 15; ++i) {
        time.clock.set(seoul(8, i));
        log.recordStretch({u"neck"_s, u"gone"_s}, 59, std::nullopt);
    }
    time.clock.set(seoul(18));
    log.recordStretch({u"chinTuck"_s, u"gone"_s, u"chest"_s}, 125, 0.875);
    Sources withLibrary = sources();
    fillStretches(withLibrary);
    QWidget stage;
    auto* v = new QVBoxLayout(&stage);
    auto* page = new HistoryPage(withLibrary);
    v->addWidget(page);
    stage.resize(900, page->sizeHint().height() + 40);
    stage.show();
    settle();
    EXPECT_TRUE(texts(*page).contains(u"3월 5일 목요일 시간대별 자세"_s));
    const auto& data = page->weekChart()->data();
    ASSERT_EQ(data.annotations.size(), 7u);
    EXPECT_EQ(data.annotations[4], u"67"_s);
    EXPECT_EQ(data.annotations[6], u"100"_s);
    EXPECT_EQ(data.annotations[5], QString());
    EXPECT_EQ(page->weekChart()->barOpacity(6), 1.0);
    EXPECT_LT(page->weekChart()->barOpacity(4), 1.0);
    ASSERT_TRUE(page->weekChart()->onClick);
    page->weekChart()->onClick(4);
    settle();
    EXPECT_TRUE(texts(*page).contains(u"3월 3일 화요일 시간대별 자세"_s));
    // The hourly card moves with the bar: the old day's card dissolves over the new one on
    // the bar's spring. Start, midway (0.1 s of a 0.32 s spring), rest.
    Ghost* oldDay = page->findChild<Ghost*>();
    ASSERT_TRUE(oldDay);
    QPointer<Ghost> oldDayAlive(oldDay);
    EXPECT_EQ(oldDay->opacity(), 1.0);
    QWidget* newDay = page->findChild<QWidget*>(u"hourly-card"_s);
    ASSERT_TRUE(newDay);
    EXPECT_EQ(oldDay->geometry().topLeft(), newDay->mapTo(page, QPoint(0, 0)));
    EXPECT_LT(page->weekChart()->barOpacity(4), 1.0);
    for (int i = 0; i < 6; ++i) {
        time.advance(1.0 / 60);
        test::saveFrame(stage, u"history-day"_s);
    }
    EXPECT_GT(oldDay->opacity(), 0.05);
    EXPECT_LT(oldDay->opacity(), 0.8);
    EXPECT_GT(page->weekChart()->barOpacity(4), page->weekChart()->barOpacity(6));
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    settle();
    EXPECT_FALSE(Moving::anyRunning());
    EXPECT_FALSE(oldDayAlive);
    EXPECT_EQ(page->weekChart()->barOpacity(4), 1.0);
    EXPECT_TRUE(texts(*page).contains(u"9시대 67%"_s));
    EXPECT_EQ(texts(*page).count(u"0분 59초"_s), 11);  // the 12 newest only
    EXPECT_TRUE(texts(*page).contains(u"2분 5초"_s));
    EXPECT_TRUE(texts(*page).contains(u"정확도 88%"_s));
    page->toggleStretch(seoul(18));
    settle();
    EXPECT_EQ(page->findChildren<FigureView*>().size(), 2u);  // unknown ids are skipped
    stage.resize(900, page->sizeHint().height() + 40);
    settle();
    shot(stage, "history");
}

// A stretch record opens and closes on its spring: the chevron turns, the fill comes, the
// tiles fade in from the top edge; opening another row closes the first from where it stands.
TEST_F(Views, StretchRecordsOpenAndCloseOnTheirSpring) {
    time.clock.set(seoul(9));
    log.recordStretch({u"chinTuck"_s}, 59, std::nullopt);
    time.clock.set(seoul(18));
    log.recordStretch({u"chinTuck"_s, u"chest"_s}, 125, 0.875);
    Sources withLibrary = sources();
    fillStretches(withLibrary);
    HistoryPage page(withLibrary);
    page.resize(900, page.sizeHint().height());
    page.show();
    settle();
    const double older = log.stretches().front().t, newer = log.stretches().back().t;
    auto rowHeight = [&](double t) {
        for (auto* r : page.findChildren<QWidget*>(u"stretch-row"_s))
            if (r->property("t").toDouble() == t) return r->height();
        return -1;
    };
    const int shut = rowHeight(older);
    ASSERT_GT(shut, 0);
    ASSERT_EQ(rowHeight(newer), shut);
    int full = 0;  // an open row's height, from its first rest
    auto follow = [&] {  // as its scroll area would
        settle();
        page.resize(900, page.sizeHint().height());
        settle();
    };
    auto tilesOpacity = [&]() -> std::optional<double> {
        for (auto* t : page.findChildren<QWidget*>(u"tiles"_s))
            if (t->isVisibleTo(&page)) return opacityOf(t);
        return std::nullopt;
    };
    struct Step {
        const char* name;
        double click;
        double opening, closing;  // the rows that move up and down (0: none)
    };
    const Step steps[] = {
        {"open the newer", newer, newer, 0},
        {"open the older instead", older, older, newer},
        {"close it", older, 0, older},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        page.toggleStretch(st.click);
        follow();
        EXPECT_TRUE(Moving::anyRunning());
        // The rows start at their old heights and glide; the ones below follow.
        const double belowTop = page.findChildren<QWidget*>(u"stretch-row"_s).back()->y();
        if (st.opening) {
            EXPECT_EQ(rowHeight(st.opening), shut);
            EXPECT_EQ(page.stretchOpenness(st.opening), 0.0);
            ASSERT_TRUE(tilesOpacity());
            EXPECT_LT(*tilesOpacity(), 0.05);
        }
        if (st.closing) {
            EXPECT_EQ(rowHeight(st.closing), full);
            EXPECT_EQ(page.stretchOpenness(st.closing), 1.0);
            // The leaving tiles, as a picture inside their row (which cuts it off as it shuts).
            ASSERT_TRUE(page.findChild<Ghost*>());
            EXPECT_EQ(page.findChild<Ghost*>()->parentWidget()->property("t"), st.closing);
        }
        // Midway (0.08 s of a 0.23 s spring).
        for (int i = 0; i < 5; ++i) {
            time.advance(1.0 / 60);
            follow();
            test::saveFrame(page, u"stretch-row"_s, QRect(0, page.height() - 420, 900, 420));
        }
        const int openingMid = st.opening ? rowHeight(st.opening) : 0;
        const int closingMid = st.closing ? rowHeight(st.closing) : 0;
        const double belowMid = page.findChildren<QWidget*>(u"stretch-row"_s).back()->y();
        if (st.opening) {
            EXPECT_GT(openingMid, shut + 20);
            EXPECT_GT(page.stretchOpenness(st.opening), 0.3);
            EXPECT_LT(page.stretchOpenness(st.opening), 0.95);
            EXPECT_GT(*tilesOpacity(), 0.2);
            EXPECT_LT(*tilesOpacity(), 1.0);
        }
        if (st.closing) {
            EXPECT_LT(page.stretchOpenness(st.closing), 0.7);
            EXPECT_GT(page.stretchOpenness(st.closing), 0.05);
            EXPECT_GT(closingMid, shut + 5);
            EXPECT_LT(closingMid, full - 20);
        }
        // Rest.
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        follow();
        if (st.opening) {
            if (!full) full = rowHeight(st.opening);
            EXPECT_EQ(rowHeight(st.opening), full);
            EXPECT_GT(full, shut + 90);  // the figures show whole
            EXPECT_LT(openingMid, full - 5);
        }
        if (st.closing) {
            EXPECT_EQ(rowHeight(st.closing), shut);
        }
        // The last row (the older one) moves only when the newer one above it changes.
        const double belowRest = page.findChildren<QWidget*>(u"stretch-row"_s).back()->y();
        if (st.opening == newer || st.closing == newer) {
            EXPECT_NE(belowMid, belowTop);
            EXPECT_NE(belowMid, belowRest);
            EXPECT_EQ(belowMid > belowTop, belowRest > belowMid);  // on the way, not past it
        }
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_FALSE(page.findChild<Ghost*>());
        for (double t : {older, newer})
            EXPECT_DOUBLE_EQ(page.stretchOpenness(t), page.openStretch() == t ? 1.0 : 0.0);
        if (st.opening) EXPECT_EQ(tilesOpacity(), 1.0);
        else EXPECT_EQ(tilesOpacity(), std::nullopt);
    }
}

TEST_F(Views, FriendsAtTheirDesksLeaveOutTheUserAndTheAway) {
    panel.account.user = [] { return std::optional<CloudUser>(CloudUser{u"나"_s, u"google"_s}); };
    Sources s = sources();
    s.friends = [] {
        return std::vector<Friend>{{u"me"_s, 0.5, true},
                                   {u"a"_s, 0.9, true},
                                   {u"b"_s, std::nullopt, false},
                                   {u"<b>c</b>"_s, 0.2, true}};
    };
    s.me = [] { return std::optional<QString>(u"me"_s); };
    HomeTogether together(s);
    const QStringList t = texts(together);
    EXPECT_TRUE(t.contains(u"친구 2명이 자리에 있어요"_s));
    for (auto* l : together.findChildren<QLabel*>())
        if (!l->text().isEmpty()) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
}

TEST_F(Views, TogetherCardShowsTheNextMeetingAndFaces) {
    panel.account.user = [] { return std::optional<CloudUser>(CloudUser{u"me"_s, u"google"_s}); };
    Sources s = sources();
    s.friends = [] {
        std::vector<Friend> out{{u"me"_s, 0.5, true, u"나"_s, {}, MateState::desk}};
        for (int i = 0; i < 6; ++i)
            out.push_back({u"f"_s + QString::number(i), std::nullopt, true,
                           i == 0 ? u"<b>민지</b>"_s : u"친구"_s + QString::number(i),
                           cloud::MateLook::sample(i),
                           i == 0 ? MateState::phone : MateState::desk});
        return out;
    };
    s.me = [] { return std::optional<QString>(u"me"_s); };
    s.hasGroups = [] { return true; };
    s.nextMeeting = [] {
        return std::optional<Meeting>(Meeting{u"저녁 공부"_s, u"스터디"_s, seoul(17, 50)});
    };
    HomeTogether in(s);
    in.resize(760, in.sizeHint().height());
    settle();
    const QStringList t = texts(in);
    EXPECT_TRUE(t.contains(u"저녁 공부"_s));
    EXPECT_TRUE(t.contains(u"진행 중 · 스터디"_s));
    EXPECT_TRUE(t.contains(u"친구 6명이 자리에 있어요"_s));
    EXPECT_FALSE(t.contains(u"아직 모임이 없어요"_s));
    QWidget* first = in.findChild<QWidget*>(u"f0"_s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(38, 38));
    EXPECT_TRUE(first->toolTip().contains(u"&lt;b&gt;민지&lt;/b&gt; · "_s));
    EXPECT_FALSE(in.findChild<QWidget*>(u"f5"_s));  // five faces at most
    EXPECT_FALSE(in.findChild<QWidget*>(u"me"_s));
    const QImage img = shot(in, "together-signed-in");
    // 캘린더 keeps the card's inner edge, as 바꾸기 does in the mode card beside it.
    const auto inset = [&](const QString& text) {
        for (QAbstractButton* b : in.findChildren<QAbstractButton*>())
            if (b->text() == text) {
                // Where its text ends: a flat button centres its text.
                const QWidget* card = b->parentWidget()->parentWidget();
                const int drawn = QFontMetrics(b->font()).horizontalAdvance(b->text());
                return card->width() - b->mapTo(card, QPoint((b->width() + drawn) / 2, 0)).x();
            }
        return -1;
    };
    EXPECT_EQ(inset(u"캘린더"_s), 18);
    EXPECT_EQ(inset(u"바꾸기"_s), 18);
    // The first face's pale disc shows at its centre.
    const QPoint c = first->mapTo(&in, QPoint(19, 4));
    EXPECT_GT(qGray(img.pixel(c)), 200);

    // Signed in, the groups not read yet (the service out of reach): neither "no group" nor "no
    // friend at the desk" is said.
    {
        Sources unread = sources();
        unread.hasGroups = [] { return std::optional<bool>(); };
        HomeTogether card(unread);
        card.resize(760, card.sizeHint().height());
        settle();
        const QStringList said = texts(card);
        EXPECT_FALSE(said.contains(u"아직 모임이 없어요"_s));
        EXPECT_FALSE(said.contains(u"지금 자리에 있는 친구가 없어요"_s));
        EXPECT_EQ(said.count(u"—"_s), 2);
        shot(card, "together-not-read");
    }

    panel.account.user = [] { return std::optional<CloudUser>(); };
    HomeTogether out(s);
    out.resize(760, out.sizeHint().height());
    settle();
    EXPECT_TRUE(texts(out).contains(u"친구와 같이 공부해요"_s));
    EXPECT_FALSE(out.findChild<QWidget*>(u"f0"_s));
    shot(out, "together-signed-out");

    // Signed out because the sign-in lapsed: the card says so and offers the way back, and
    // follows the account's news.
    bool lapsed = true;
    panel.account.lapsed = [&lapsed] { return lapsed; };
    panel.notifyLinksChanged();
    settle();
    const QStringList said = texts(out);
    EXPECT_TRUE(said.contains(u"로그인이 만료됐어요"_s));
    EXPECT_TRUE(said.contains(u"다시 로그인하면 모임 방과 랭킹을 이어서 볼 수 있어요."_s));
    EXPECT_FALSE(said.contains(u"친구와 같이 공부해요"_s));
    QAbstractButton* again = nullptr;
    for (QAbstractButton* b : out.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&out) && b->text() == u"다시 로그인하기"_s) again = b;
    ASSERT_TRUE(again);
    shot(out, "together-lapsed");
    again->click();
    EXPECT_EQ(panel.page(), panel::Page::groups);
    lapsed = false;
    panel.notifyLinksChanged();
    settle();
    EXPECT_TRUE(texts(out).contains(u"친구와 같이 공부해요"_s));
    panel.account.lapsed = [] { return false; };
}

TEST_F(Views, HeadlineTellsWhatTheStudyWatchDoesWithTheCamera) {
    test::IdleMonitor idle;
    idle.learn();
    Monitor& monitor = idle.monitor;
    WatchPhase phase = WatchPhase::off;
    bool paused = false;
    panel.watcher.phase = [&] { return phase; };
    panel.watcher.paused = [&] { return paused; };
    panel.watcher.stateTitle = [] { return u"집중하는 중"_s; };
    Sources s = sources();
    s.monitor = &monitor;
    StatusHero hero(s);
    hero.resize(852, 160);
    hero.show();
    monitor.hold(u"watch"_s);

    struct Case {
        WatchPhase phase;
        bool paused;
        QString title, detail;
    };
    const Case cases[] = {
        {WatchPhase::setup, false, u"화면을 맞추는 중"_s, u"집중코치가 카메라를 쓰고 있어요"_s},
        {WatchPhase::calibrating, false, u"화면을 맞추는 중"_s,
         u"집중코치가 카메라를 쓰고 있어요"_s},
        {WatchPhase::running, false, u"지켜보는 중 · 집중하는 중"_s,
         u"집중코치가 카메라를 쓰고 있어요"_s},
        // Stopped while another feature holds the camera.
        {WatchPhase::running, true, u"다른 기능이 카메라를 쓰는 중"_s,
         u"그 기능이 끝나면 집중코치가 다시 지켜봐요"_s},
        // The watch is off: the hold is someone else's, and the camera does rest.
        {WatchPhase::off, false, u"잠시 쉬는 중"_s,
         u"잠금·가이드·스트레칭 중에는 카메라를 쓰지 않아요"_s},
    };
    for (const Case& c : cases) {
        phase = c.phase;
        paused = c.paused;
        panel.notifyLinksChanged();
        settle();
        const QStringList t = texts(hero);
        EXPECT_TRUE(t.contains(c.title))
            << c.title.toStdString() << " | " << t.join(u" | "_s).toStdString();
        EXPECT_TRUE(t.contains(c.detail)) << c.detail.toStdString();
        if (c.phase != WatchPhase::off) {
            EXPECT_FALSE(t.contains(u"잠시 쉬는 중"_s));
        }
        if (c.phase == WatchPhase::running && !c.paused) shot(hero, "headline-study-watch");
    }
}

TEST_F(Views, HeadlineDiscSpringsToEachNewStateAndThenRests) {
    test::IdleMonitor idle;
    Monitor& monitor = idle.monitor;
    QString watchTitle = u"집중하는 중"_s;
    panel.watcher.phase = [] { return WatchPhase::running; };
    panel.watcher.paused = [] { return false; };
    panel.watcher.stateTitle = [&] { return watchTitle; };
    Sources s = sources();
    s.monitor = &monitor;
    StatusHero hero(s);
    hero.resize(852, 160);
    hero.show();
    settle();
    HeroDisc* disc = hero.findChild<HeroDisc*>();
    ASSERT_TRUE(disc);
    // The first state shows at once.
    EXPECT_EQ(disc->tint(), Theme::blue());
    EXPECT_EQ(disc->scale(), 1.0);
    EXPECT_EQ(disc->symbol().current(), u"figure.stand"_s);
    EXPECT_FALSE(Moving::anyRunning());

    struct Case {
        const char* name;
        std::function<void()> change;
        QColor tint;
        QString symbol;
        bool swaps;  // the symbol changes
    };
    const Case cases[] = {
        // Colour, symbol and title all change.
        {"learned-and-off",
         [&] {
             Baseline b;
             b.learnedAt = 1.0e9;
             monitor.setBaseline(b);
             monitor.setEnabled(false);
         },
         Theme::gray(), u"pause.fill"_s, true},
        {"watching",
         [&] {
             monitor.setEnabled(true);
             monitor.hold(u"watch"_s);
             panel.notifyLinksChanged();
         },
         Theme::green(), u"eye.fill"_s, true},
        // Only the title changes: the disc still springs.
        {"title-only",
         [&] {
             watchTitle = u"쉬는 중"_s;
             panel.notifyLinksChanged();
         },
         Theme::green(), u"eye.fill"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor from = disc->tint();
        c.change();
        settle();
        ASSERT_EQ(hero.findChild<HeroDisc*>(), disc);  // kept across the rebuild
        // Start: the old colour, the disc pulled in, the old symbol still showing.
        EXPECT_EQ(disc->tint(), from);
        EXPECT_LT(disc->scale(), 0.9);
        EXPECT_EQ(disc->symbol().current(), c.symbol);
        if (c.swaps) {
            EXPECT_GT(disc->symbol().fromOpacity(), 0.9);
        }
        EXPECT_TRUE(Moving::anyRunning());
        // Midway (0.1 s of a 0.26 s spring).
        for (int i = 0; i < 6; ++i) {
            time.advance(1.0 / 60);
            test::saveFrame(*disc, u"disc-"_s + QLatin1String(c.name));
        }
        EXPECT_GT(disc->scale(), 0.9);
        EXPECT_LT(disc->scale(), 1.05);
        if (from != c.tint) {
            EXPECT_NE(disc->tint(), from);
            EXPECT_NE(disc->tint(), c.tint);
        }
        if (c.swaps) {
            EXPECT_GT(disc->symbol().currentOpacity(), 0.2);
            EXPECT_LT(disc->symbol().currentOpacity(), 1.0);
        }
        // Rest: exactly the new state and no frame timer left.
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_EQ(disc->tint(), c.tint);
        EXPECT_DOUBLE_EQ(disc->scale(), 1.0);
        EXPECT_EQ(disc->symbol().currentOpacity(), 1.0);
        EXPECT_EQ(disc->symbol().fromOpacity(), 0.0);
    }
    shot(hero, "headline-disc-rest");
}

TEST_F(Views, HistoryDaySelectionSpringsFromBarToBar) {
    record(seoul(9, 0, -2), Kind::good);
    record(seoul(9, 0, -4), Kind::good);
    time.clock.set(seoul(18));
    HistoryPage page(sources());
    page.resize(900, 1400);
    page.show();
    settle();
    BarChart& chart = *page.weekChart();
    const double dim = chart.style().dimmed;
    auto opacities = [&] {
        std::array<double, 7> o{};
        for (int i = 0; i < 7; ++i) o[size_t(i)] = chart.barOpacity(i);
        return o;
    };
    EXPECT_EQ(opacities(), (std::array<double, 7>{dim, dim, dim, dim, dim, dim, 1.0}));
    EXPECT_FALSE(Moving::anyRunning());

    // Today → two days ago, then (half way) on to four days ago: each bar moves on from
    // where it stands, nothing jumps.
    struct Case {
        int click;
        int from;  // the bar that was lifted
    };
    const Case cases[] = {{4, 6}, {2, 4}};  // the second interrupts the first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        const auto before = opacities();
        chart.onClick(c.click);
        settle();
        EXPECT_EQ(opacities(), before);  // nothing has moved yet
        EXPECT_TRUE(Moving::anyRunning());
        std::array<double, 7> last = before;
        for (int f = 0; f < 9; ++f) {  // 0.15 s of a 0.32 s spring
            time.advance(1.0 / 60);
            test::saveFrame(chart, u"history-select"_s);
            const auto now = opacities();
            for (int i = 0; i < 7; ++i) EXPECT_LT(std::abs(now[size_t(i)] - last[size_t(i)]), 0.2);
            last = now;
        }
        EXPECT_GT(chart.barOpacity(c.click), before[size_t(c.click)] + 0.1);
        EXPECT_LT(chart.barOpacity(c.click), 1.0);
        EXPECT_LT(chart.barOpacity(c.from), 1.0);
        EXPECT_GT(chart.barOpacity(c.from), dim);
    }
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    EXPECT_FALSE(Moving::anyRunning());
    EXPECT_EQ(opacities(), (std::array<double, 7>{dim, dim, 1.0, dim, dim, dim, dim}));
    EXPECT_EQ(page.selected(), Cal::current().startOfDay(seoul(0, 0, -4)));
}

TEST_F(Views, TodayFocusMinutesRollWhenTheyChange) {
    focus::FocusCenter center{store.defaults()};
    Sources s = sources();
    s.focus = &center;
    HomeTogether together(s);
    together.resize(760, together.sizeHint().height());
    together.show();
    settle();
    RollingNumber* number = together.findChild<RollingNumber*>();
    ASSERT_TRUE(number);
    EXPECT_EQ(number->text().text(), Fmt2::minutes(0));
    EXPECT_FALSE(Moving::anyRunning());

    // Five minutes of focus, then half a minute more: the model announces, the block keeps
    // its widgets and only the number rolls, from the moment it changed.
    center.tick(MateState::focus, true);
    for (int i = 0; i < 10; ++i) {
        time.clock.set(time.clock.now() + 30);
        center.tick(MateState::focus, true);
    }
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    settle();
    const QString before = number->text().text();
    const QList<QWidget*> widgets = together.findChildren<QWidget*>();
    std::vector<QPointer<QWidget>> alive(widgets.begin(), widgets.end());
    time.clock.set(time.clock.now() + 30);
    center.tick(MateState::focus, true);
    settle();
    ASSERT_GT(center.todayMinutes(), 5.0);
    EXPECT_NE(number->text().text(), before);
    ASSERT_EQ(together.findChild<RollingNumber*>(), number);
    EXPECT_EQ(together.findChildren<QWidget*>(), widgets);
    for (const auto& w : alive) EXPECT_TRUE(w);
    const QString now = Fmt2::minutes(center.todayMinutes());
    EXPECT_EQ(number->text().text(), now);
    EXPECT_EQ(number->accessibleName(), now);
    EXPECT_EQ(number->text().progress(), 0.0);
    EXPECT_TRUE(Moving::anyRunning());
    for (int i = 0; i < 12; ++i) {
        time.advance(1.0 / 60);
        test::saveFrame(*number, u"focus-minutes"_s);
    }
    EXPECT_GT(number->text().progress(), 0.2);
    EXPECT_LT(number->text().progress(), 1.0);
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) {
        time.advance(1.0 / 60);
        if (i % 6 == 0) test::saveFrame(*number, u"focus-minutes"_s);
    }
    EXPECT_FALSE(Moving::anyRunning());
    EXPECT_EQ(number->text().progress(), 1.0);
    shot(together, "together-minutes");
}
