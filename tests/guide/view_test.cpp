#include "GuideRig.h"
#include "guide/GuideController.h"
#include "guide/GuidePages.h"
#include "guide/GuideView.h"
#include "guide/PermissionArt.h"
#include "guide/RecognitionOverlay.h"
#include "support/Frames.h"
#include "system/Defaults.h"
#include "system/Store.h"
#include "ui/CardWindow.h"
#include "ui/Motion.h"
#include "ui/Tray.h"
#include "ui/figure/FigureView.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace sv;
using Step = GuideModel::Step;
using Learn = GuideModel::Learn;

namespace {

struct ViewRig : test::GuideRig {
    QTemporaryDir autostart;
    int closed = 0;
    std::unique_ptr<GuideController> guide;

    explicit ViewRig(Step start = Step::welcome, bool permitted = true)
        : GuideRig(start, permitted) {
        model.reset();  // the controller makes its own
        guide = std::make_unique<GuideController>(
            start, *feed, posture.link(), [this] { ++closed; },
            LoginItem(autostart.path() + "/autostart", QStringLiteral("/usr/bin/sorvelimak")));
    }
    ~ViewRig() { guide.reset(); }
    GuideModel& m() { return guide->model(); }
    GuideView& v() { return guide->view(); }
    template <class Page>
    Page* page() {
        return qobject_cast<Page*>(v().page());
    }
    void settle() {
        for (int i = 0; i < 40; ++i) vt.advance(0.05);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Recognised frames (readiness 1) or frames without shoulders (readiness 0.65).
    void see(bool shoulders = true, int n = 6) {
        for (int i = 0; i < n; ++i) feed->handleMeasurement(test::guideFrame(shoulders));
    }
    QImage shot() {
        QImage img(v().size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        v().render(&img);
        return img;
    }
};

// A click where a user would: on the deepest child under the point.
void clickAt(QWidget* top, QPoint at) {
    QWidget* w = top->childAt(at);
    if (!w) w = top;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(top, at));
}

void click(QAbstractButton* b) {
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

}  // namespace

TEST(GuideView, HeaderByStep) {
    ViewRig r;
    r.guide->present();
    r.settle();
    for (Step s : GuideModel::allSteps) {
        SCOPED_TRACE(int(s));
        r.guide->go(s);
        r.settle();
        const bool back = s != Step::welcome && s != Step::done;
        EXPECT_EQ(r.v().backButton() != nullptr, back);
        EXPECT_TRUE(r.v().closeButton()->isVisible());
        const auto dots = r.v().dotRects();
        ASSERT_EQ(dots.size(), 6u);
        // The dots stay centred with or without the back button.
        EXPECT_NEAR((dots.front().left() + dots.back().right()) / 2, GuideView::kWidth / 2.0, 0.5);
        for (size_t i = 0; i < dots.size(); ++i)
            EXPECT_NEAR(dots[i].width(), i == size_t(s) ? 18 : 6, 0.05) << i;
        const QImage img = r.shot();
        const QPoint wide = dots[size_t(s)].center().toPoint();
        EXPECT_EQ(img.pixelColor(wide).rgb(), Theme::blue().rgb());
    }
    r.guide->go(Step::privacy);
    r.settle();
    click(qobject_cast<QAbstractButton*>(r.v().backButton()));
    EXPECT_EQ(r.m().step(), Step::welcome);
}

TEST(GuideView, AStepChangeSlidesThePagesAndSpringsTheDots) {
    ViewRig r;
    r.guide->present();
    r.settle();
    QPointer<QWidget> old = r.v().page();
    const double t0 = r.vt.clock.awake();
    Animated slide(0), dot(0);
    slide.set(1, Anim::spring(0.32, 0.88), t0);
    dot.set(1, Anim::spring(0.26, 0.8), t0);
    r.guide->go(Step::privacy);
    QWidget* page = r.v().page();
    ASSERT_NE(page, old.data());
    const int startX = page->x();
    EXPECT_NEAR(r.v().dotRects()[1].width(), 6, 1e-9);  // the wide dot still on the first step
    // The dots' colours ride the width's spring: blue as far as a dot is the wide one.
    const QColor grey = r.v().ink().primary(0.14), blue = Theme::blue();
    const auto expectDots = [&](double wide1) {
        for (size_t i : {0u, 1u}) {
            const QColor want = mixColor(grey, blue, i == 1 ? wide1 : 1 - std::abs(wide1));
            const QColor got = r.v().dotColor(i);
            EXPECT_NEAR(got.redF(), want.redF(), 0.01) << i;
            EXPECT_NEAR(got.blueF(), want.blueF(), 0.01) << i;
            EXPECT_NEAR(got.alphaF(), want.alphaF(), 0.01) << i;
        }
    };
    expectDots(0);
    test::saveFrame(r.v(), QStringLiteral("guide_step"));
    for (int i = 0; i < 4; ++i) r.vt.advance(1.0 / 60);
    test::saveFrame(r.v(), QStringLiteral("guide_step"));
    const double now = r.vt.clock.awake();
    const int midX = page->x();
    EXPECT_NEAR((r.v().dotRects()[1].width() - 6) / 12, dot.value(now), 2e-3);
    ASSERT_GT(dot.value(now), 0.2);
    ASSERT_LT(dot.value(now), 0.9);
    expectDots(dot.value(now));
    EXPECT_TRUE(old);  // the outgoing page still fades out
    for (int i = 0; i < 120 && Moving::anyRunning(); ++i) r.vt.advance(1.0 / 60);
    test::saveFrame(r.v(), QStringLiteral("guide_step"));
    EXPECT_FALSE(Moving::anyRunning());
    // The new page came in from 36 px to the right along its spring.
    const int restX = page->x();
    EXPECT_EQ(startX - restX, 36);
    EXPECT_NEAR(midX - restX, 36 * (1 - slide.value(now)), 1);
    EXPECT_GT(midX - restX, 5);
    EXPECT_DOUBLE_EQ(r.v().dotRects()[1].width(), 18);
    expectDots(1);
    EXPECT_FALSE(old);
}

TEST(GuideView, CloseButtonOnAnyStepEndsTheGuideLikeTheDoneButton) {
    for (Step s : {Step::welcome, Step::learn, Step::done}) {
        SCOPED_TRACE(int(s));
        ViewRig r(s);
        Store::setGuideDone(false);
        r.guide->present();
        r.settle();
        if (s == Step::learn) {
            r.see();
            r.m().startLearning();  // mid-countdown
            r.vt.advance(1.2);
        }
        if (s == Step::done)
            click(qobject_cast<guide::DonePage*>(r.v().page())->button());
        else
            click(r.v().closeButton());
        EXPECT_TRUE(Store::guideDone());
        EXPECT_FALSE(r.feed->running());
        EXPECT_FALSE(r.guide->window().isVisible());
        EXPECT_EQ(r.closed, 0);  // after the click has unwound
        QApplication::processEvents();
        EXPECT_EQ(r.closed, 1);
        r.guide.reset();  // the application drops it: no timer of the countdown is left
        r.vt.advance(10);
        EXPECT_EQ(r.posture.learnCalls, 0);
    }
}

// The last step points to the tray icon only where the desktop shows one; elsewhere it says how
// to reach the program again.
TEST(GuideView, TheLastStepSaysHowToReachTheProgram) {
    const struct {
        bool tray;
        const char* says;
        const char* never;
    } rows[] = {{true, "트레이 아이콘을 누르면", "프로그램 메뉴"},
                {false, "프로그램 메뉴에서 솔벨리막을 다시 열면", "트레이"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tray);
        ui::setTrayShownForTest(row.tray);
        ViewRig r(Step::done);
        r.guide->present();
        r.settle();
        QString texts;
        for (QLabel* l : r.v().page()->findChildren<QLabel*>()) texts += l->text() + u'\n';
        EXPECT_TRUE(texts.contains(QString::fromUtf8(row.says))) << texts.toStdString();
        EXPECT_FALSE(texts.contains(QString::fromUtf8(row.never))) << texts.toStdString();
    }
    ui::setTrayShownForTest(std::nullopt);
}

TEST(GuideController, OneWindowCentredAndInFrontOnEveryAsk) {
    ViewRig r(Step::welcome);
    CardWindow* first = &r.guide->window();
    r.guide->present();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(520, 680));
    first->move(0, 0);
    r.guide->go(Step::learn);
    r.guide->go(Step::setup);
    EXPECT_EQ(&r.guide->window(), first);
    EXPECT_EQ(r.m().step(), Step::setup);
    const QRect area = first->screen()->availableGeometry();
    EXPECT_LE(std::abs(first->geometry().center().x() - area.center().x()), 1);
    EXPECT_TRUE(r.feed->running());
    r.settle();
    EXPECT_TRUE(qobject_cast<guide::SetupPage*>(r.v().page()));
    // Only the shown page is left once the slide settles.
    EXPECT_EQ(r.v().findChildren<guide::SetupPage*>().size(), 1);
    EXPECT_TRUE(r.v().findChildren<guide::LearnPage*>().isEmpty());
}

TEST(GuideController, TheCameraStartsWhenTheCardComesOnScreen) {
    for (Step s : {Step::learn, Step::welcome}) {
        ViewRig r(s);
        EXPECT_FALSE(r.feed->running());
        r.guide->present();
        EXPECT_EQ(r.feed->running(), s == Step::learn);
        EXPECT_TRUE(r.feed->wantsGlass);
    }
}

TEST(GuideView, ComingBackToWelcomeRestartsTheFigure) {
    ViewRig r(Step::welcome);
    r.guide->present();
    r.vt.advance(5);
    r.m().next();
    r.settle();
    r.m().back();
    r.settle();
    auto* page = r.page<guide::WelcomePage>();
    ASSERT_TRUE(page);
    EXPECT_NEAR(page->figure()->start(), r.vt.clock.awake() - 2.0,
                1e-4);  // made 2 s of settling ago
    EXPECT_EQ(page->figure()->motion().keys.size(), 2u);
    EXPECT_DOUBLE_EQ(page->figure()->motion().duration(), 6.4);
    click(page->button());
    EXPECT_EQ(r.m().step(), Step::privacy);
}

TEST(GuideController, CloseAfterTheControllerIsGoneStillReportsTheEnd) {
    ViewRig r(Step::welcome);
    auto close = r.m().close;
    r.guide.reset();
    close();
    QApplication::processEvents();
    EXPECT_EQ(r.closed, 1);
}

TEST(GuideView, CardFillFollowsTheScheme) {
    for (bool dark : {false, true}) {
        test::GuideRig rig(Step::welcome);
        GuideView view(*rig.model, *rig.feed, LoginItem(), dark);
        view.show();
        for (int i = 0; i < 40; ++i) rig.vt.advance(0.05);
        QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        view.render(&img);
        const QColor c = img.pixelColor(100, 600);
        EXPECT_EQ(c.rgb(),
                  dark ? QColor::fromRgbF(0.11f, 0.11f, 0.11f).rgb() : QColor(Qt::white).rgb());
        EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0);  // outside the rounded corner
    }
}

TEST(LearnPage, StartNeedsRecognitionAndTheLabelsFollowTheState) {
    ViewRig r(Step::learn);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::LearnPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->headline(), QString::fromUtf8("바른 자세를 알려 주세요"));
    EXPECT_FALSE(page->mainButton()->isEnabled());
    EXPECT_EQ(page->mainButton()->style().tint, Theme::gray());
    EXPECT_EQ(page->status().text, QString::fromUtf8("카메라를 보고 있어요"));

    r.see(false);  // readiness 0.65 with the shoulder hint
    EXPECT_FALSE(page->mainButton()->isEnabled());
    EXPECT_EQ(page->status().text, LiveFeed::shoulderHint);
    EXPECT_EQ(page->status().color, Theme::orange());
    auto* overlay = page->findChild<RecognitionOverlay*>();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->percentText(), QStringLiteral("65%"));
    EXPECT_TRUE(overlay->showsShoulders());

    r.vt.advance(1.3);
    r.see(true);  // recognised
    EXPECT_TRUE(page->mainButton()->isEnabled());
    EXPECT_EQ(page->mainButton()->style().tint, Theme::blue());
    EXPECT_EQ(page->status().text, QString::fromUtf8("얼굴·어깨·고개 각도를 모두 인식했어요"));
    EXPECT_FALSE(overlay->showsLabel());

    click(page->mainButton());
    EXPECT_EQ(r.m().learn(), Learn::countdown(3));
    EXPECT_EQ(page->headline(), QString::fromUtf8("그대로 계세요"));
    EXPECT_EQ(page->mainButton()->text(), QString::fromUtf8("익히는 중…"));
    EXPECT_FALSE(page->mainButton()->isEnabled());
    EXPECT_FALSE(page->showsOverlay());
    r.frames(6.1);
    ASSERT_EQ(r.m().learn(), Learn::done());
    EXPECT_EQ(page->status().text, QString::fromUtf8("학습을 마쳤어요"));
    EXPECT_EQ(page->body(),
              QString::fromUtf8("지금 판정: 바른 자세예요. 몸을 내밀어 보면 바로 알아채요."));
    r.posture.verdict = QString::fromUtf8("머리가 4cm 앞으로 나왔어요");
    r.see();
    EXPECT_EQ(page->body(), QString::fromUtf8("지금 판정: 머리가 4cm 앞으로 나왔어요"));
    EXPECT_EQ(page->mainButton()->text(), QString::fromUtf8("다음"));
    EXPECT_EQ(page->secondButton()->text(), QString::fromUtf8("다시 학습하기"));
    EXPECT_TRUE(page->secondButton()->isVisible());
}

// One learning run sampled frame by frame: each change of the learning state moves its part of
// the page with the change's own motion, and the page is still once the run is over.
TEST(LearnPage, LearningPhasesMoveWithTheirOwnMotionAndComeToRest) {
    ViewRig r(Step::learn);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::LearnPage>();
    ASSERT_TRUE(page);
    r.see();
    using Shown = guide::LearnPage::Shown;
    r.m().startLearning();
    // Sampled 60 times a second for 7 s from the start, with a camera frame every 0.1 s.
    std::vector<Shown> samples{page->shown()};
    for (int i = 1; i <= 7 * 60; ++i) {
        r.vt.advance(1.0 / 60);
        if (i % 6 == 0) r.feed->handleMeasurement(test::guideFrame());
        samples.push_back(page->shown());
        for (int f : {3, 70, 183, 270, 368, 375, 420})
            if (i == f) test::saveFrame(*page, QStringLiteral("learn"));
    }
    const auto at = [&](double t) { return samples[size_t(std::lround(t * 60))]; };
    struct Phase {
        const char* name;
        double Shown::*part;
        double before, mid, rest;  // seconds from the start
        double from, to;
    };
    const Phase phases[] = {
        {"the countdown's disc comes with its first number", &Shown::disc, 0, 0.05, 0.9, 0, 1},
        {"the capture takes the disc away", &Shown::disc, 2.98, 3.07, 3.3, 1, 0},
        {"the capture's arc fills evenly over three seconds", &Shown::arc, 2.98, 4.5, 6.03, 0, 1},
        {"the done badge springs in", &Shown::badge, 6.0, 6.12, 7.0, 0, 1},
    };
    for (const Phase& ph : phases) {
        SCOPED_TRACE(ph.name);
        EXPECT_DOUBLE_EQ(at(ph.before).*ph.part, ph.from);
        const double mid = at(ph.mid).*ph.part;
        EXPECT_GT(std::abs(mid - ph.from), 0.2) << mid;
        EXPECT_GT(std::abs(ph.to - mid), 0.05) << mid;
        EXPECT_NEAR(at(ph.rest).*ph.part, ph.to, 1e-3);
    }
    EXPECT_NEAR(at(4.5).arc, 0.5, 0.02);  // linear, not eased
    // The digits count down a second apart.
    EXPECT_EQ(at(0.5).digits, QStringLiteral("3"));
    EXPECT_EQ(at(1.5).digits, QStringLiteral("2"));
    EXPECT_EQ(at(2.5).digits, QStringLiteral("1"));
    // The done badge's lively spring overshoots before it settles.
    double peak = 0;
    for (double t = 6.05; t < 7; t += 1.0 / 60) peak = std::max(peak, at(t).badge);
    EXPECT_GT(peak, 1.01);
    // The done check mark bounces once as it appears: it swells and comes back, and is still
    // at its size before and after.
    int swells = 0;
    double checkPeak = 1;
    for (int i = 1; i < int(samples.size()); ++i) {
        const double c = samples[size_t(i)].check;
        checkPeak = std::max(checkPeak, c);
        swells += samples[size_t(i - 1)].check == 1 && c > 1;
        EXPECT_GE(c, 1) << i;
    }
    EXPECT_EQ(swells, 1);
    EXPECT_GT(checkPeak, 1.15);
    EXPECT_EQ(at(6.0).check, 1);
    EXPECT_GT(at(6.3).check, 1.05);
    EXPECT_EQ(at(7.0).check, 1);
    // At rest no motion runs, whatever the camera keeps sending.
    EXPECT_FALSE(Moving::anyRunning());
    r.frames(1);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST(LearnPage, ConcernFailureAndNoteTexts) {
    ViewRig r(Step::learn);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::LearnPage>();
    const QString tail =
        QString::fromUtf8("\n이대로 학습하면 이 자세를 바르다고 여겨요. 고쳐 앉고 다시 해 주세요.");
    r.posture.concerns = {QStringLiteral("a"), QStringLiteral("b")};
    r.see();
    r.m().startLearning();
    r.frames(6.1);
    EXPECT_EQ(page->headline(), QString::fromUtf8("바른 자세가 아닌 것 같아요"));
    EXPECT_EQ(page->body(), QStringLiteral("a\nb") + tail);
    EXPECT_EQ(page->mainButton()->text(), QString::fromUtf8("다시 학습하기"));
    EXPECT_EQ(page->secondButton()->text(), QString::fromUtf8("이대로 쓸게요"));
    click(page->secondButton());
    EXPECT_EQ(r.m().learn(), Learn::done());
    EXPECT_EQ(page->body(), GuideModel::acceptedNote);
    // Learning again from done works without recognition; a learning without a face fails.
    r.feed->stop();
    r.feed->start(0.1, false);
    click(page->secondButton());
    EXPECT_EQ(r.m().learn(), Learn::countdown(3));
    r.posture.concerns.clear();
    r.frames(6.1, false);
    EXPECT_EQ(page->headline(), QString::fromUtf8("다시 해 볼까요"));
    EXPECT_EQ(page->body(), GuideModel::failedText);
    EXPECT_TRUE(page->showsOverlay());
    EXPECT_EQ(page->mainButton()->text(), QString::fromUtf8("학습 시작"));
}

// A new lid reading rolls the chip's digits (up when the lid opened further, down when it
// closed) and then the chip is still.
TEST(SetupPage, LidChipRollsToANewReading) {
    ViewRig r(Step::setup);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::SetupPage>();
    ASSERT_TRUE(page);
    r.see();
    ASSERT_EQ(page->lidRoll().text(), QStringLiteral("110"));
    EXPECT_EQ(page->lidRoll().progress(), 1);
    struct Case {
        double angle;
        const char* text;
    };
    const QRect chip(12, 10, 200, 30);  // inside the frame's border, which turns green
    for (const Case& c : {Case{118, "118"}, Case{104, "104"}, Case{99, "99"}}) {
        SCOPED_TRACE(c.text);
        const QImage still = page->grab(chip).toImage();
        r.lidAngle = c.angle;
        r.vt.advance(0.4);  // the feed reads the lid at most every 0.3 s
        r.see(true, 1);
        // The sensor answers from its worker thread.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page->lidRoll().text() == QString::fromUtf8(c.text); }, 10000));
        EXPECT_EQ(page->lidRoll().progress(), 0);
        // The roll's first frame is the chip as it stood, also from three digits to two.
        EXPECT_EQ(page->grab(chip).toImage(), still);
        test::saveFrame(*page, QStringLiteral("lid-chip"), QRect(0, 0, 220, 60));
        r.vt.advance(0.1);
        test::saveFrame(*page, QStringLiteral("lid-chip"), QRect(0, 0, 220, 60));
        EXPECT_GT(page->lidRoll().progress(), 0.2);
        EXPECT_LT(page->lidRoll().progress(), 0.95);
        for (int i = 0; i < 120 && Moving::anyRunning(); ++i) r.vt.advance(1.0 / 60);
        EXPECT_EQ(page->lidRoll().progress(), 1);
        EXPECT_FALSE(Moving::anyRunning());
    }
}

// A new lid reading that changes an advice row's status springs its badge over to the new one.
TEST(SetupPage, AdviceBadgeSpringsToANewStatus) {
    ViewRig r(Step::setup);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::SetupPage>();
    ASSERT_TRUE(page);
    page->setMode(SetupAdvice::Mode::laptop);
    r.see();
    const auto before = page->advice();
    ASSERT_TRUE(before);
    // A lid angle that changes some row's status.
    QString title;
    double angle = 0;
    for (double a : {70.0, 140.0, 95.0, 125.0}) {
        const auto after =
            SetupAdvice::make(*r.feed->measurement(), a, SetupAdvice::Mode::laptop);
        if (!after || after->items.size() != before->items.size()) continue;
        for (size_t i = 0; i < after->items.size() && title.isEmpty(); ++i)
            if (after->items[i].title == before->items[i].title &&
                after->items[i].status != before->items[i].status)
                title = after->items[i].title;
        if (!title.isEmpty()) {
            angle = a;
            break;
        }
    }
    ASSERT_FALSE(title.isEmpty()) << "no row follows the lid";
    EXPECT_EQ(page->badgeShown(title), 1);
    r.lidAngle = angle;
    r.vt.advance(0.4);
    r.see(true, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->badgeShown(title) < 1; }, 10000));
    EXPECT_EQ(page->badgeShown(title), 0);
    r.vt.advance(0.07);
    test::saveFrame(*page, QStringLiteral("setup-badge"));
    EXPECT_GT(page->badgeShown(title), 0.2);
    EXPECT_LT(page->badgeShown(title), 0.95);
    for (int i = 0; i < 120 && Moving::anyRunning(); ++i) r.vt.advance(1.0 / 60);
    EXPECT_EQ(page->badgeShown(title), 1);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST(SetupPage, PlaceholdersButtonTitleLidChipAndMode) {
    {
        ViewRig r(Step::setup, false);
        r.guide->present();
        auto* page = r.page<guide::SetupPage>();
        EXPECT_EQ(page->placeholder(), QString::fromUtf8("카메라 권한이 필요해요"));
        EXPECT_EQ(page->button()->text(), QString::fromUtf8("이대로 다음"));
    }
    ViewRig r(Step::setup);
    Defaults::shared().set(QStringLiteral("setupMode"), qint64(7));
    r.guide->present();
    auto* page = r.page<guide::SetupPage>();
    EXPECT_EQ(page->placeholder(), QString::fromUtf8("얼굴이 화면에 보이게 앉아 주세요"));
    EXPECT_EQ(page->mode(), SetupAdvice::Mode::laptop);
    r.see();
    const auto advice = page->advice();
    ASSERT_TRUE(advice);
    EXPECT_TRUE(page->placeholder().isEmpty());
    EXPECT_EQ(page->button()->text(), advice->allGood() ? QString::fromUtf8("좋아요, 다음")
                                                        : QString::fromUtf8("이대로 다음"));
    page->setMode(SetupAdvice::Mode::stand);
    EXPECT_EQ(Defaults::shared().typedInteger(QStringLiteral("setupMode")), 1);
    const auto stand =
        SetupAdvice::make(*r.feed->measurement(), r.feed->lid(), SetupAdvice::Mode::stand);
    ASSERT_TRUE(page->advice() && stand);
    EXPECT_EQ(page->advice()->items, stand->items);
    struct Lid {
        std::optional<double> angle;
        const char* text;
    };
    for (const Lid& l : {Lid{104.5, "화면 105도"}, Lid{104.4, "화면 104도"}, Lid{std::nullopt, ""}})
        EXPECT_EQ(guide::SetupPage::lidText(l.angle), QString::fromUtf8(l.text));
    EXPECT_EQ(page->lidText(), QString::fromUtf8("화면 110도"));
}

TEST(PrivacyPage, SelectionCyclesEveryCycleAndTapsHoldIt) {
    ViewRig r(Step::privacy);
    r.guide->present();
    r.settle();  // 2 s in
    auto* page = r.page<guide::PrivacyPage>();
    ASSERT_TRUE(page);
    GuideView& v = r.v();
    const double t0 = v.permissionSince;
    EXPECT_EQ(v.permission, 0);
    r.vt.advance(t0 + 3.2 - r.vt.clock.awake() - 0.01);
    EXPECT_EQ(v.permission, 0);
    r.vt.advance(0.02);
    EXPECT_EQ(v.permission, 1);
    for (int i = 2; i < 5; ++i) r.vt.advance(3.2);
    EXPECT_EQ(v.permission, 4);
    r.vt.advance(3.2);
    EXPECT_EQ(v.permission, 0);

    // A tap on another row shows it at once and holds it 6.4 s.
    clickAt(page, page->rowRect(2).center());
    EXPECT_EQ(v.permission, 2);
    r.vt.advance(6.39);
    EXPECT_EQ(v.permission, 2);
    r.vt.advance(0.02);
    EXPECT_EQ(v.permission, 3);

    // A tap on the shown row 1.0 s in: the advance comes 6.4 s after the row began; a second
    // tap 4.0 s in moves it to 9.6 s.
    const double since = v.permissionSince;
    r.vt.advance(1.0);
    page->pickPermission(3);
    EXPECT_DOUBLE_EQ(v.permissionSince, since);
    EXPECT_NEAR(v.permissionUntil - since, 6.4, 1e-6);
    r.vt.advance(3.0);
    page->pickPermission(3);
    EXPECT_NEAR(v.permissionUntil - since, 9.6, 1e-6);
    r.vt.advance(5.57);  // 9.58 s after the row began
    EXPECT_EQ(v.permission, 3);
    r.vt.advance(0.04);
    EXPECT_EQ(v.permission, 4);

    // Leaving and coming back starts again from the first row.
    r.m().next();
    r.settle();
    r.m().back();
    r.settle();
    EXPECT_EQ(v.permission, 0);
}

TEST(PrivacyPage, LoginSwitchShowsWhatTheSystemReports) {
    ViewRig r(Step::privacy);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::PrivacyPage>();
    GuideView& v = r.v();
    EXPECT_FALSE(v.loginItem);
    clickAt(page, page->switchRect().center());
    EXPECT_TRUE(v.loginItem);
    EXPECT_FALSE(v.loginError);
    EXPECT_EQ(v.permission, 4);  // the launch row is picked and held
    EXPECT_TRUE(v.login().enabled());
    page->toggleLogin();
    EXPECT_FALSE(v.loginItem);

    // A folder that cannot be made: the switch stays off and the row says where to look.
    QTemporaryDir d;
    QFile blocker(d.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    v.login() = LoginItem(d.path() + "/file/autostart", QStringLiteral("/usr/bin/sorvelimak"));
    page->toggleLogin();
    EXPECT_TRUE(v.loginError);
    EXPECT_FALSE(v.loginItem);
    EXPECT_EQ(page->rowDetail(4),
              QString::fromUtf8("데스크톱 설정의 자동 시작 프로그램에서 켜 주세요"));
    EXPECT_EQ(page->rowDetail(3), guide::PermissionArt::items()[3].detail);
}

TEST(PrivacyPage, TheLaunchSwitchKnobSpringsAcross) {
    ViewRig r(Step::privacy);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::PrivacyPage>();
    ASSERT_TRUE(page);
    const QRect sw = page->switchRect();
    // Where the white knob stands: the middle of the white pixels inside the switch.
    auto knobX = [&] {
        QImage img(page->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        page->render(&img);
        double sum = 0;
        int n = 0;
        for (int y = sw.top(); y <= sw.bottom(); ++y)
            for (int x = sw.left(); x <= sw.right(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) >= 250 && qGreen(c) >= 250 && qBlue(c) >= 250) sum += x, ++n;
            }
        return n ? sum / n - sw.left() : -1.0;
    };
    const double off = knobX();
    Animated ref(0);
    ref.set(1, Anim::spring(0.19, 0.8), r.vt.clock.awake());
    page->toggleLogin();
    ASSERT_TRUE(r.v().loginItem);
    EXPECT_NEAR(knobX(), off, 0.5);
    for (int i = 0; i < 3; ++i) r.vt.advance(1.0 / 60);
    const double mid = knobX(), p = ref.value(r.vt.clock.awake());
    for (int i = 0; i < 120 && Moving::anyRunning(); ++i) r.vt.advance(1.0 / 60);
    EXPECT_FALSE(Moving::anyRunning());
    const double on = knobX();
    EXPECT_NEAR(on - off, 13, 1);  // the switch's width less the knob and its insets
    EXPECT_GT(p, 0.2);
    EXPECT_LT(p, 0.9);
    EXPECT_NEAR(mid, off + (on - off) * p, 1.5);
    page->toggleLogin();
}

// The launch switch reads as its row's title to assistive technology, a check box whose value
// is "켬" or "끔" as the system reports the login item; its action switches it as a click does.
TEST(PrivacyPage, TheLaunchSwitchReadsAsItsRowWithWhatTheSystemReports) {
    ViewRig r(Step::privacy);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::PrivacyPage>();
    ASSERT_TRUE(page);
    QAbstractButton* sw = page->launchSwitch();
    ASSERT_TRUE(sw);
    EXPECT_EQ(QRect(sw->mapTo(page, QPoint(0, 0)), sw->size()), page->switchRect());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8("시작할 때 자동 실행"));
    EXPECT_EQ(a->text(QAccessible::Name), guide::PermissionArt::items().back().title);
    auto reads = [&](bool on) {
        EXPECT_EQ(r.v().loginItem, on);
        EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(on ? "켬" : "끔"));
        EXPECT_EQ(bool(a->state().checked), on);
    };
    reads(false);
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    reads(true);
    EXPECT_EQ(r.v().permission, 4);
    page->toggleLogin();
    reads(false);

    // A switch that could not be turned on reads as off.
    QTemporaryDir d;
    QFile blocker(d.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r.v().login() = LoginItem(d.path() + "/file/autostart", QStringLiteral("/usr/bin/sorvelimak"));
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(r.v().loginError);
    reads(false);
}

TEST(PrivacyPage, EveryRowShowsItsWholeExplanation) {
    ViewRig r(Step::privacy);
    r.guide->present();
    r.settle();
    auto* page = r.page<guide::PrivacyPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QLabel*>("heading")->text(),
              QString::fromUtf8("솔벨리막이 쓰는 권한"));
    const QWidget* note = page->findChild<QWidget*>("note");
    ASSERT_TRUE(note);
    auto check = [&] {
        const int last = int(guide::PermissionArt::items().size()) - 1;
        for (int i = 0; i <= last; ++i) {
            SCOPED_TRACE(i);
            const QStringList lines = page->rowLines(i);
            // Nothing cut: the lines hold the whole text.
            EXPECT_EQ(lines.join(QString()).remove(' '), page->rowDetail(i).remove(' '));
            for (const QString& l : lines) EXPECT_FALSE(l.contains(QChar(0x2026)));
            // The row is tall enough for its lines and lies right under the one before.
            const QRect row = page->rowRect(i);
            EXPECT_GE(row.height(), 17 + 1 + 14 * lines.size());
            if (i > 0) {
                EXPECT_EQ(row.top(), page->rowRect(i - 1).bottom() + 1);
            }
            // A click in its last line picks it.
            clickAt(page, QPoint(row.center().x() - 60, row.bottom() - 4));
            EXPECT_EQ(r.v().permission, i);
        }
        EXPECT_LT(page->rowRect(last).bottom(), note->geometry().top());
    };
    // The record of camera use needs more than one line at the guide's width.
    EXPECT_GE(page->rowLines(1).size(), 2);
    check();
    clickAt(page, page->rowRect(1).center());
    r.settle();
    const QImage img = r.shot();
    img.save(qEnvironmentVariable("SV_SHOTS", QStringLiteral("/tmp")) + "/guide-privacy-rows.png");

    // A failed switch changes the launch row's explanation: the rows follow it.
    QTemporaryDir d;
    QFile blocker(d.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r.v().login() = LoginItem(d.path() + "/file/autostart", QStringLiteral("/usr/bin/sorvelimak"));
    page->toggleLogin();
    ASSERT_TRUE(r.v().loginError);
    check();
}

TEST(PrivacyPage, ButtonAsksForTheCameraOrMovesOn) {
    for (bool permitted : {true, false}) {
        ViewRig r(Step::privacy, permitted);
        r.guide->present();
        auto* page = r.page<guide::PrivacyPage>();
        EXPECT_EQ(page->button()->text(),
                  permitted ? QString::fromUtf8("다음") : QString::fromUtf8("카메라 허용하기"));
        click(page->button());
        EXPECT_EQ(r.m().step(), permitted ? Step::posture : Step::privacy);
    }
}

TEST(PermissionArt, RowsCurvesAndCounter) {
    const auto& items = guide::PermissionArt::items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[4].tint, Theme::gray());
    // Row 2's counter: 47 for the first 1.6 s without a flip, then one more every 1.6 s.
    struct C {
        double t;
        int minutes;
        double flip;
    };
    for (const C& c : {C{0, 47, 1}, C{1.59, 47, 1}, C{1.6, 48, 0}, C{1.95, 48, 1}, C{3.2, 49, 0}}) {
        EXPECT_EQ(guide::PermissionArt::minutes(c.t), c.minutes) << c.t;
        EXPECT_NEAR(guide::PermissionArt::flip(c.t), c.flip, 1e-9) << c.t;
    }
    // The space bar lights three times a loop; keys without a beat never.
    int lit = 0;
    bool was = false;
    for (double t = 0; t < 3.2; t += 0.01) {
        const bool on = guide::PermissionArt::keyPress(22, t) > 0.5;
        lit += on && !was;
        was = on;
        EXPECT_EQ(guide::PermissionArt::keyPress(0, t), 0);
    }
    EXPECT_EQ(lit, 3);
    // The springs overshoot before they settle.
    double peak = 0;
    for (double u = 0; u < 2; u += 0.01) peak = std::max(peak, guide::PermissionArt::spring45(u));
    EXPECT_GT(peak, 1.0);
    EXPECT_NEAR(guide::PermissionArt::spring45(3), 1, 1e-6);
    EXPECT_EQ(guide::PermissionArt::spring40(0), 0);
}

// The overlay eases the shoulder outline in when shoulders are wanted, then, once the user is
// recognised, the green border in and the outline out; its outline's timeline stops with it.
TEST(RecognitionOverlay, EasesItsLayersAndStopsWithThem) {
    ViewRig r(Step::learn);
    r.guide->present();
    r.settle();
    auto* overlay = r.page<guide::LearnPage>()->findChild<RecognitionOverlay*>();
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->shouldersShown(), 0);
    struct Layer {
        const char* name;
        double (RecognitionOverlay::*shown)() const;
        double from, to, duration;
    };
    struct Change {
        const char* name;
        bool shoulders;  // the frames seen carry shoulders (recognised) or not
        std::vector<Layer> layers;
    };
    const Change changes[] = {
        {"frames without shoulders", false,
         {{"outline", &RecognitionOverlay::shouldersShown, 0, 1, 0.26}}},
        {"recognised", true,
         {{"border", &RecognitionOverlay::recognizedShown, 0, 1, 0.19},
          {"outline", &RecognitionOverlay::shouldersShown, 1, 0, 0.26}}},
    };
    for (const Change& st : changes) {
        SCOPED_TRACE(st.name);
        r.vt.advance(1.3);
        const QString percentBefore = overlay->percentRoll().text();
        Animated percent(0);
        percent.set(1, Anim::easeOut(0.19), r.vt.clock.awake());
        r.see(st.shoulders);
        for (const Layer& l : st.layers) EXPECT_EQ((overlay->*l.shown)(), l.from) << l.name;
        // The percentage's digits roll to the new figure, counting up, with the feed's ease-out
        // of 0.19 s.
        EXPECT_NE(overlay->percentRoll().text(), percentBefore);
        EXPECT_EQ(overlay->percentRoll().text(), overlay->percentText());
        EXPECT_TRUE(overlay->percentRoll().up());
        EXPECT_DOUBLE_EQ(overlay->percentRoll().progress(), 0);
        // Half way through an ease in and out, each layer is half way there.
        r.vt.advance(0.095);
        test::saveFrame(*overlay->parentWidget(), QStringLiteral("recognition"));
        // (Shown as of the last frame, at most a frame ago.)
        const double now = r.vt.clock.awake();
        EXPECT_GE(overlay->percentRoll().progress(), percent.value(now - 1.0 / 60) - 1e-3);
        EXPECT_LE(overlay->percentRoll().progress(), percent.value(now) + 1e-3);
        EXPECT_GT(overlay->percentRoll().progress(), 0.55);
        EXPECT_LT(overlay->percentRoll().progress(), 0.95);
        for (const Layer& l : st.layers)
            if (l.duration < 0.2) {
                EXPECT_NEAR((overlay->*l.shown)(), 0.5, 0.15) << l.name;
            }
        r.vt.advance(0.035);
        for (const Layer& l : st.layers)
            if (l.duration > 0.2) {
                EXPECT_NEAR((overlay->*l.shown)(), 0.5, 0.15) << l.name;
            }
        for (int i = 0; i < 60 && Moving::anyRunning(); ++i) r.vt.advance(1.0 / 60);
        for (const Layer& l : st.layers) EXPECT_EQ((overlay->*l.shown)(), l.to) << l.name;
        EXPECT_DOUBLE_EQ(overlay->percentRoll().progress(), 1);
        EXPECT_FALSE(Moving::anyRunning());
    }
    EXPECT_FALSE(overlay->outlineTicking());
}

TEST(RecognitionOverlay, PercentAndShoulderLine) {
    EXPECT_EQ(RecognitionOverlay::percent(0.734), QStringLiteral("73%"));
    EXPECT_EQ(RecognitionOverlay::percent(0.735), QStringLiteral("74%"));
    EXPECT_EQ(RecognitionOverlay::percent(0.0), QStringLiteral("0%"));
    EXPECT_NEAR(ShoulderGuide::lineWidth({300, 180}), 2.52, 1e-9);
    EXPECT_NEAR(ShoulderGuide::lineWidth({150, 100}), 2.5, 1e-9);
    // The outline is symmetric about the middle and grows about (cx, y0).
    const QRectF b = ShoulderGuide::path({300, 180}, 1).boundingRect();
    EXPECT_NEAR(b.center().x(), 150, 1e-6);
    EXPECT_NEAR(b.width(), 0.8 * 180, 1e-6);
    EXPECT_NEAR(ShoulderGuide::path({300, 180}, 1.15).boundingRect().width(), 0.8 * 180 * 1.15,
                1e-6);
}

TEST(GuideView, EveryStepRendersInBothSchemes) {
    // With SV_GUIDE_SHOTS set to a folder, the renders are saved there to be looked at.
    const QString dir = QString::fromLocal8Bit(qgetenv("SV_GUIDE_SHOTS"));
    for (bool dark : {false, true}) {
        test::GuideRig rig(Step::welcome);
        QTemporaryDir autostart;
        GuideView view(*rig.model, *rig.feed, LoginItem(autostart.path()), dark);
        view.show();
        for (Step s : GuideModel::allSteps) {
            SCOPED_TRACE(int(s) * 10 + dark);
            rig.model->go(s);
            if (s == Step::setup || s == Step::learn)
                for (int i = 0; i < 6; ++i)
                    rig.feed->handleMeasurement(test::guideFrame(s == Step::learn));
            for (int i = 0; i < 40; ++i) rig.vt.advance(0.05);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            view.render(&img);
            // The page's main button sits at the card's foot in the accent colour.
            EXPECT_EQ(img.pixelColor(70, 680 - 26 - 25).rgb(), Theme::blue().rgb());
            if (!dir.isEmpty())
                img.save(dir +
                         QStringLiteral("/step%1%2.png").arg(int(s)).arg(dark ? "-dark" : ""));
        }
    }
}

TEST(LearnPage, SaysSoWhenTheCameraSendsNoFrames) {
    ViewRig r(Step::learn);
    r.guide->present();
    r.settle();
    auto* overlay = r.page<guide::LearnPage>()->findChild<RecognitionOverlay*>();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->wordsText(), QString::fromUtf8("인식하는 중"));
    r.vt.advance(LiveFeed::kStallSeconds + 0.1);
    EXPECT_EQ(overlay->wordsText(), QString::fromUtf8("카메라 화면을 받지 못했어요"));
    EXPECT_TRUE(overlay->percentText().isEmpty());  // no "0%" beside it
}
