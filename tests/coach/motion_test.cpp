// How the coach's views move, stepped with the manual clock: each motion starts where the view
// stood, is part of the way a few frames later, ends at its target, and leaves no frame timer
// running. With SV_FRAMES_DIR set, the frames are written there as PNGs to look at.
#include "coach/Framing.h"
#include "coach/RepViews.h"
#include "coach/StretchPage.h"
#include "coach/SessionView.h"
#include "coach_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <functional>

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;

namespace sv::test {
namespace {

void frames(CoachRig& r, int n) {
    for (int i = 0; i < n; ++i) {
        r.vt.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
}

// Writes the widget as it shows now into SV_FRAMES_DIR, when set.
void keep(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("SV_FRAMES_DIR");
    if (dir.isEmpty()) return;
    QCoreApplication::processEvents();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    w.render(&img);
    QDir().mkpath(dir);
    img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

TEST(CoachMotion, SessionViewPhaseChangesMoveAndComeToRest) {
    CoachRig r;
    // A side-view stretch first: its turn overlay springs when the turn drags on and when a
    // sideways body is found.
    auto& s = r.start({"chest", "neckSide"});
    SessionView view(s, *r.feed);
    view.resize(1140, 760);
    view.show();
    QCoreApplication::processEvents();

    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<double()> value;
        double from, to;
        double near = 0.02;  // how close to `from` the first look is
        std::function<void()> hold = [] {};  // stands the session still before the rest
    };
    const std::vector<Case> cases{
        {"intro-leaves", [&] { s.begin(); }, [&] { return view.coverOpacity(false); }, 1, 0},
        {"slow-turn-button",
         [&] {
             // Well framed but facing the screen: the turn drags on.
             while (!s.turnSlow()) {
                 r.showSide(sideFrame(false));
                 frames(r, 1);
             }
         },
         [&] { return view.buttonChange(); }, 0, 1, 0.08},
        {"side-seen-status",
         [&] {
             while (!s.sideSeen()) {
                 r.showSide(sideFrame());
                 frames(r, 1);
             }
         },
         [&] { return view.statusChange(); }, 0, 1, 0.08, [&] { s.togglePause(); }},
        {"ready-arrives",
         [&] {
             s.togglePause();
             s.skipTurn();
         },
         [&] { return view.overlayOpacity(); }, 0, 1},
        {"count-rolls",
         [&] {
             // Frame by frame, so the change is at most one frame old.
             while (s.phase().n == 3) frames(r, 1);
         },
         [&] { return view.countRoll(); }, 0, 1, 0.35},
        {"pause-swaps", [&] { s.togglePause(); }, [&] { return view.pauseSwap(); }, 0, 1},
        {"pause-overlay-at-once", [&] { s.togglePause(); }, [&] { return view.overlayOpacity(); },
         1, 1},
        {"strip-message-fades",
         [&] {
             // The repetition strip's message follows the phase and the demonstrator's cues.
             const QString before = view.repBar()->state().message();
             while (view.repBar()->state().message() == before) frames(r, 1);
         },
         [&] { return view.repBar()->messageFade(); }, 0, 1, 0.35, [&] { s.togglePause(); }},
        {"clock-rolls",
         [&] {
             s.togglePause();
             const int before = SessionTexts::clockNumber(s);
             while (SessionTexts::clockNumber(s) == before) frames(r, 1);
         },
         [&] { return view.clockRoll(); }, 0, 1, 0.1, [&] { s.togglePause(); }},
        {"summary-arrives",
         [&] {
             while (s.phase().kind != K::done) s.skip();
         },
         [&] { return view.coverOpacity(true); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        QCoreApplication::processEvents();
        EXPECT_NEAR(c.value(), c.from, c.near);
        keep(view, QString::fromLatin1(c.what) + QStringLiteral("-0"));
        for (int f = 1; f <= 4; ++f) {
            frames(r, 3);
            keep(view, QString::fromLatin1(c.what) + QLatin1Char('-') + QString::number(f * 3));
            if (f == 1 && c.from != c.to) {
                EXPECT_GT(std::abs(c.value() - c.from), 0.05);
                EXPECT_GT(std::abs(c.value() - c.to), 0.02);
            }
        }
        c.hold();
        r.settle();
        EXPECT_NEAR(c.value(), c.to, 1e-3);
        keep(view, QString::fromLatin1(c.what) + QStringLiteral("-rest"));
        // At rest the motion kit's frame timer is gone.
        EXPECT_FALSE(Moving::anyRunning());
    }
    EXPECT_FALSE(view.introCover()->isVisible());
    EXPECT_TRUE(view.summaryCover()->isVisible());
    EXPECT_EQ(view.summaryCover()->graphicsEffect(), nullptr);  // no effect left at rest
}

TEST(CoachMotion, SmallViewsMoveWithTheirSpringsAndEases) {
    CoachRig r;
    RepBurst burst(0);
    burst.resize(320, 240);
    RecognitionGauge gauge(0.2, QStringLiteral("얼굴이 보이게 화면 앞에 앉아요"));
    gauge.resize(320, 240);
    FramingPreview preview(*r.feed, 0.5, 0.8, false);
    FrameCheck check{QStringLiteral("face"), QStringLiteral("얼굴"), QStringLiteral("화면 앞에"),
                     0.4, false};
    FramingRow row(check, false);
    row.resize(290, 80);
    const int openRow = FramingRow(check, true).fullHeight(290);
    ASSERT_GT(openRow, 38 + 10);
    StretchCard card(StretchLibrary::all().front(), {});
    card.resize(240, 320);
    StretchPage page(PostureLog::shared(), {});
    page.resize(860, 1200);
    // How white a filter chip's capsule is, from its unselected 0.08 (0) to white (1).
    auto chipWhite = [&](int i) {
        QAbstractButton* chip = page.chips()[size_t(i)];
        QImage img(chip->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        chip->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return (qRed(img.pixel(4, chip->height() / 2)) - 0.08 * 255) / (0.92 * 255);
    };
    for (QWidget* w :
         std::initializer_list<QWidget*>{&burst, &gauge, &preview, &row, &card, &page})
        w->show();
    QCoreApplication::processEvents();
    card.setHovered(true);
    r.settle();
    // The shrug's place among all fourteen cards, three to a row.
    const size_t shrug = 10;
    ASSERT_EQ(page.cards()[shrug]->stretch().id, QStringLiteral("shrug"));
    const double shrugY = 3 * (page.cards()[shrug]->height() + 16);

    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<double()> value;
        double from, to;
        QWidget* film = nullptr;  // what the frames show, the burst unless named
    };
    const std::vector<Case> cases{
        {"burst-pops", [&] { burst.setAt(1); }, [&] { return burst.shown(); }, 0, 1},
        {"burst-leaves",
         [&] {
             while (burst.showing()) frames(r, 1);
         },
         [&] { return burst.shown(); }, 1, 0},
        {"gauge-level", [&] { gauge.set(0.9, gauge.hint()); },
         [&] { return gauge.shownValue(); }, 0.2, 0.9},
        {"gauge-hint", [&] { gauge.set(0.9, QStringLiteral("어깨가 보이게 조금 뒤로 가요")); },
         [&] { return gauge.hintFade(); }, 0, 1},
        {"preview-level", [&] { preview.setValue(0.7); }, [&] { return preview.shownValue(); },
         0.5, 0.7},
        {"preview-goal", [&] { preview.setValue(0.85); }, [&] { return preview.goalShown(); }, 0,
         1},
        {"row-focus", [&] { row.set(check, true); }, [&] { return row.focusShown(); }, 0, 1},
        // Losing the focus closes the row over its advice.
        {"row-closes", [&] { row.set(check, false); }, [&] { return row.shownHeight(); },
         double(openRow), 38},
        // Shown under the pointer, the card starts hovered.
        {"card-settles", [&] { card.setHovered(false); }, [&] { return card.lift(); }, 1, 0},
        {"card-lifts", [&] { card.setHovered(true); }, [&] { return card.lift(); }, 0, 1},
        {"chip-lights", [&] { page.chips()[1]->click(); }, [&] { return chipWhite(1); }, 0, 1},
        {"chip-dims", [&] { page.chips()[2]->click(); }, [&] { return chipWhite(1); }, 1, 0},
        // The grid after a filter: "어깨" shows only the shrug, first; "전체" glides it back
        // to its own place, "목" fades it out there, "전체" again fades it in.
        {"grid-card-glides", [&] { page.chips()[0]->click(); },
         [&] { return page.cardFrame(shrug).y(); }, 0, shrugY, &page},
        {"grid-card-leaves", [&] { page.chips()[1]->click(); },
         [&] { return page.cardShown(shrug); }, 1, 0, &page},
        {"grid-card-returns", [&] { page.chips()[0]->click(); },
         [&] { return page.cardShown(shrug); }, 0, 1, &page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget& film = c.film ? *c.film : burst;
        const QString name = QString::fromLatin1(c.what) + QLatin1Char('-');
        c.act();
        EXPECT_NEAR(c.value(), c.from, 0.12);
        keep(film, name + QLatin1Char('0'));
        frames(r, 3);
        keep(film, name + QLatin1Char('3'));
        EXPECT_GT(std::abs(c.value() - c.from), 0.02);
        EXPECT_GT(std::abs(c.value() - c.to), 0.01);
        frames(r, 6);
        keep(film, name + QLatin1Char('9'));
        r.settle();
        keep(film, name + QStringLiteral("rest"));
        EXPECT_NEAR(c.value(), c.to, 0.01);  // the chip's is read from 8-bit pixels
        EXPECT_FALSE(Moving::anyRunning());
    }
}

// The clock's seconds roll as counting down even when a new stretch shows a larger number; the
// percentages roll as counting up even when the level falls.
TEST(CoachMotion, ClockRollsDownAndPercentsRollUpWhicheverWayTheyMove) {
    CoachRig r;
    RecognitionGauge gauge(0.2, QStringLiteral("얼굴이 보이게 화면 앞에 앉아요"));
    FramingPreview preview(*r.feed, 0.5, 0.8, false);
    struct Percent {
        const char* what;
        std::function<void(double)> set;
        std::function<const RollingText&()> roll;
    };
    const Percent percents[] = {
        {"gauge", [&](double v) { gauge.set(v, gauge.hint()); },
         [&]() -> const RollingText& { return gauge.percentRoll(); }},
        {"preview", [&](double v) { preview.setValue(v); },
         [&]() -> const RollingText& { return preview.percentRoll(); }},
    };
    struct Step {
        double value;
        const char* text;
    };
    for (const Percent& c : percents)
        for (const Step& st :
             {Step{0.9, "90%"}, Step{0.35, "35%"}, Step{0.6, "60%"}, Step{0.05, "5%"}}) {
            SCOPED_TRACE(std::string(c.what) + " " + st.text);
            c.set(st.value);
            EXPECT_EQ(c.roll().text(), QString::fromLatin1(st.text));
            EXPECT_TRUE(c.roll().up());
            EXPECT_EQ(c.roll().progress(), 0);
            r.settle();
            EXPECT_EQ(c.roll().progress(), 1);
            EXPECT_FALSE(Moving::anyRunning());
        }

    // Through a whole session: seconds that run down, and a larger number for each new stretch.
    auto& s = r.start({"chest", "neckSide"});
    SessionView view(s, *r.feed);
    view.resize(1140, 760);
    view.show();
    s.begin();
    QCoreApplication::processEvents();
    int grew = 0, fell = 0;
    int shown = view.clockSeconds().text().toInt();
    for (int i = 0; i < 60 && s.phase().kind != K::done; ++i) {
        if (i % 3 == 2)
            s.skip();
        else
            frames(r, 40);
        QCoreApplication::processEvents();
        const int now = view.clockSeconds().text().toInt();
        if (now == shown) continue;
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(shown).arg(now).toStdString());
        (now > shown ? grew : fell) += 1;
        EXPECT_FALSE(view.clockSeconds().up());
        shown = now;
    }
    EXPECT_GT(grew, 0);
    EXPECT_GT(fell, 0);
}

}  // namespace sv::test
