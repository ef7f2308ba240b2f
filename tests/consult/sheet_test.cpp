/*
 * Tests the consult sheet: the host that grows from the launcher's frame, the question steps
 * inside it and the result page with its chat. SheetTest owns a fixed-size stage, open() puts a
 * ConsultHost on it, and pick() taps through the steps. The panel holds whether the consult is
 * open or expanded, and the chat holds the answers, so a consult can be prepared before the sheet
 * exists and outlives it. Animations follow the fixture's clock, while queued work needs the event
 * loop, so most steps advance time and then process events.
 */
#include "view_fixture.h"

#include "consult/Decor.h"
#include "support/Frames.h"
#include "support/Settle.h"
#include "support/Wait.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace sv {
namespace {

using consult::ConsultHost;
using consult::ConsultView;
using consult::ResultPage;
using Step = DoctorChat::Step;
using namespace Consult;

class SheetTest : public test::ViewTest {
protected:
    SheetTest() {
        // The frames expected in the tests below are worked out from this size.
        stage.resize(920, 780);
        stage.show();
    }
    // Opens the overlay as the launcher does and lets it grow.
    ConsultHost* open(std::optional<QRectF> from = QRectF(34, 500, 852, 104)) {
        // The launcher's frame is set before the consult opens, since the sheet grows from it.
        // Null stands for no known launcher.
        panel.consultFrame = from;
        panel.openConsult();
        host = std::make_unique<ConsultHost>(panel, chat(), kit, &stage);
        host->setGeometry(stage.rect());
        host->show();
        return host.get();
    }
    // One second outlasts the sheet's animations. Processing events afterwards delivers what they
    // and the taps have queued.
    void settle() {
        time.advance(1.0);
        QApplication::processEvents();
    }
    void shot(const QString& name) {
        settle();
        save(&stage, name);
    }
    // Taps a tile and lets its pending action run.
    void pick(const QString& title) {
        for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
            if (b->text() == title && b->isVisible()) {
                b->click();
                time.advance(0.2);
                QApplication::processEvents();
                return;
            }
        ADD_FAILURE() << "no tile " << title.toStdString();
    }

    // The sheet opened on the result of a side-of-the-neck consult, with a model that talks:
    // the page with the chat.
    ResultPage* talkingResult() {
        history({});
        model.talk = true;
        chat().choose(Area::neckSide);
        chat().choose(Side::right);
        chat().choose(Feeling::stiff);
        chat().choose(When::sitting);
        open();
        settle();
        return qobject_cast<ResultPage*>(host->sheet()->page());
    }

    // The host is a child of the stage and is also owned by the unique_ptr below. Members are
    // destroyed in reverse order, so the host goes first and takes itself off the stage. Swapped,
    // the stage would delete it and the pointer would delete it again.
    QWidget stage;
    std::unique_ptr<ConsultHost> host;
};

// A lifting button's scale and brightening move together: on the hover spring (0.19/0.75) as
// the pointer comes and goes, and the scale alone on the press spring (0.13/0.7).
TEST_F(SheetTest, LiftButtonScaleAndBrightnessFollowTheirSprings) {
    struct Tile : consult::LiftButton {
        Tile() : LiftButton(Kind::lift) {}
        void paintLabel(QPainter& p, const QRectF& r) override {
            p.fillRect(r.adjusted(8, 8, -8, -8), QColor(0x30, 0x34, 0x40));
        }
    } b;
    b.resize(120, 60);
    const QPoint mid(60, 30);
    struct Case {
        const char* name;
        std::function<void()> act;
        Anim spring;
        double scale, bright;  // at rest
    };
    // The cases run as one story on one button. Releasing returns to 1.02, not 1.0, because the
    // pointer is still over the button, and brightness stays at 0.04 through the press and the
    // release.
    const Case cases[] = {
        {"pointer in", [&] { b.setHovering(true); }, Anim::spring(0.19, 0.75), 1.02, 0.04},
        {"pressed", [&] { QTest::mousePress(&b, Qt::LeftButton, {}, mid); },
         Anim::spring(0.13, 0.7), 0.97, 0.04},
        {"released", [&] { QTest::mouseRelease(&b, Qt::LeftButton, {}, mid); },
         Anim::spring(0.13, 0.7), 1.02, 0.04},
        {"pointer out", [&] { b.setHovering(false); }, Anim::spring(0.19, 0.75), 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double now = time.clock.now();
        // Reference values start from where the button stands and run on the expected spring from
        // the same moment, so the two can be compared in mid-flight.
        Animated scale(b.currentScale()), bright(b.brightness());
        scale.set(c.scale, c.spring, now);
        bright.set(c.bright, c.spring, now);
        const double brightBefore = b.brightness();
        c.act();
        EXPECT_DOUBLE_EQ(b.brightness(), brightBefore);  // nothing snaps
        EXPECT_TRUE(Moving::anyRunning());
        // Three frames are enough to be under way and too few to arrive.
        test::runFrames(time, 3.0 / 60);
        test::saveFrame(b, QStringLiteral("lift"));
        // Within the integration's step error, far below what another spring would give.
        EXPECT_NEAR(b.currentScale(), scale.value(time.clock.now()), 5e-4);
        // The spring overshoots a little, so on the way to 0 the reference dips below it. The
        // button's brightness doesn't go negative, hence the clamp.
        EXPECT_NEAR(b.brightness(), std::max(0.0, bright.value(time.clock.now())), 1e-4);
        // Press and release leave the brightness where it was, so only the two hover cases must be
        // seen between start and end.
        if (c.bright != brightBefore) {
            EXPECT_GT(std::abs(b.brightness() - brightBefore), 0.005);
            EXPECT_GT(std::abs(b.brightness() - c.bright), 0.002);
        }
        test::settleMotion(time);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_DOUBLE_EQ(b.currentScale(), c.scale);
        EXPECT_DOUBLE_EQ(b.brightness(), c.bright);
    }
}

// Under the pointer a tile's card grows into the room the tile keeps around it: drawn whole,
// corners and all, never cut off straight at the tile's edges. On every page of the sheet.
TEST_F(SheetTest, HoveredTilesGrowInsideTheirOwnBounds) {
    history({});
    ConsultHost* h = open();
    settle();
    // Checks the tiles visible on the current page one by one. A failing ASSERT leaves just this
    // lambda, so the pages after it are still tried.
    const auto lifted = [&](const char* page) {
        SCOPED_TRACE(page);
        int seen = 0;
        for (consult::LiftButton* tile : h->findChildren<consult::LiftButton*>()) {
            if (!tile->isVisible()) continue;
            ++seen;
            tile->setHovering(true);
            test::settleMotion(time);
            ASSERT_DOUBLE_EQ(tile->currentScale(), 1.02);
            // The image starts transparent and the tile is rendered without its window background,
            // so a pixel with some alpha was painted by the tile itself.
            QImage img(tile->size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            tile->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            // Nothing reaches the tile's edges, so nothing was cut there.
            int touched = 0;
            // Counts painted pixels along the top and bottom rows, then the left and right
            // columns. One hit means that the grown card reaches the edge, where it would be cut.
            for (int x = 0; x < img.width(); ++x)
                touched += qAlpha(img.pixel(x, 0)) > 0 || qAlpha(img.pixel(x, img.height() - 1)) > 0;
            for (int y = 0; y < img.height(); ++y)
                touched += qAlpha(img.pixel(0, y)) > 0 || qAlpha(img.pixel(img.width() - 1, y)) > 0;
            EXPECT_EQ(touched, 0) << tile->text().toStdString();
            // The card itself is there, grown past its resting rectangle.
            const QRectF rest = tile->labelRect();
            // At scale 1.02 a card 200 wide gains 2 pixels on each side. The pixel just left of
            // the resting rectangle, at mid-height, is therefore painted only if the card really
            // grew, so an empty image can't pass.
            EXPECT_GT(qAlpha(img.pixel(int(rest.left()) - 1, int(rest.center().y()))), 0)
                << tile->text().toStdString();
            tile->setHovering(false);
            test::settleMotion(time);
        }
        // Without this a page with no tiles would pass unchecked.
        EXPECT_GT(seen, 0);
        save(&stage, QStringLiteral("sheet-hover-") + QString::fromUtf8(page));
    };
    lifted("area");
    // The back of the neck has no left or right, so the step after it is the feeling and not the
    // side.
    pick(rawValue(Area::neckBack));
    settle();
    lifted("feeling");
    pick(rawValue(Feeling::stiff));
    settle();
    lifted("when");
    pick(rawValue(When::sitting));
    settle();
    lifted("result");
}

TEST_F(SheetTest, FramesGrowFromTheLauncherAndShrinkBack) {
    const QSizeF size(920, 780);
    // The margins are 26 left and right, 40 above and 24 below: 920 - 52 = 868 and 780 - 64 = 716.
    // A window too small for them still gets 200 by 200.
    EXPECT_EQ(ConsultHost::fullFrame(size), QRectF(26, 40, 868, 716));
    EXPECT_EQ(ConsultHost::fullFrame(QSizeF(100, 100)), QRectF(26, 40, 200, 200));
    // With no launcher frame the sheet starts at 40% of its full size, centred in it: 868 * 0.4 =
    // 347.2 wide, set in by 868 * 0.3 = 260.4, and likewise for the height.
    EXPECT_EQ(ConsultHost::compactFrame(size, std::nullopt),
              QRectF(26 + 260.4, 40 + 214.8, 347.2, 286.4));
    history({});
    ConsultHost* h = open();
    EXPECT_EQ(h->currentFrame(), QRectF(34, 500, 852, 104));
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 0.0);
    // Until it has expanded, the host lets the mouse through to what lies beneath.
    EXPECT_TRUE(h->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Advancing by nothing still runs what is due now, and the expansion is such a queued step.
    time.advance(0.0);
    EXPECT_TRUE(panel.consultExpanded());
    settle();
    EXPECT_EQ(h->currentFrame(), QRectF(26, 40, 868, 716));
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 1.0);
    EXPECT_FALSE(h->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(chat().greeting(), "어디가 불편하세요?");
    save(&stage, "sheet-area-0");
    // A tap on the dimming closes; a tap inside the sheet does not.
    QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(panel.consultExpanded());
    QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(panel.consultExpanded());
    settle();
    // Expanded ends with the tap, but the consult counts as open until the sheet has shrunk back,
    // which is why this is read after settling.
    EXPECT_FALSE(panel.consultOpen());
    EXPECT_EQ(h->currentFrame(), QRectF(34, 500, 852, 104));
}

// Opening: the frame springs from the launcher while the content waits its short delay, then
// fades in; closing shrinks it back and fades the content at once. Still at rest.
TEST_F(SheetTest, OpeningSpringsTheFrameAndFadesTheContentInAfterItsDelay) {
    history({});
    ConsultHost* h = open();
    time.advance(0.0);  // the expansion runs on the next turn
    ASSERT_TRUE(panel.consultExpanded());
    EXPECT_DOUBLE_EQ(h->growth(), 0);
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 0);
    // The wide bounds accept the spring's exact course but not a frame that hasn't started or has
    // already arrived.
    time.advance(0.05);
    EXPECT_GT(h->growth(), 0.2);
    EXPECT_LT(h->growth(), 0.95);
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 0);  // still held back
    // Now 0.15 s after the expansion: the delay is over and the fade is partly done.
    time.advance(0.1);
    EXPECT_GT(h->contentOpacity(), 0.2);
    EXPECT_LT(h->contentOpacity(), 0.95);
    settle();
    EXPECT_DOUBLE_EQ(h->growth(), 1);
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 1);
    EXPECT_FALSE(Moving::anyRunning());

    panel.closeConsult();
    time.advance(0.035);
    EXPECT_GT(h->contentOpacity(), 0.05);  // half of its 0.07 s fade
    EXPECT_LT(h->contentOpacity(), 0.95);
    // The frame is still well open while the content fades, so the two run side by side, without
    // the delay of the opening.
    EXPECT_GT(h->growth(), 0.3);
    settle();
    EXPECT_DOUBLE_EQ(h->growth(), 0);
    EXPECT_DOUBLE_EQ(h->contentOpacity(), 0);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST_F(SheetTest, StepsDotsHeaderAndPicking) {
    history(test::checks(12, [](int) {
        Snapshot s = test::snap(0, 1);
        s.forward = 4.5f;
        return s;
    }));
    ConsultHost* h = open();
    ConsultView* v = h->sheet();
    shot("sheet-area");
    EXPECT_EQ(v->subtitle(), "내 자세 기록과 이어서 살펴봐요");
    EXPECT_EQ(chat().steps().size(), 4u);
    EXPECT_EQ(v->current(), 0);

    // Two quick taps: only the first is chosen.
    for (QAbstractButton* b : h->findChildren<QAbstractButton*>())
        if (b->text() == rawValue(Area::wrist)) b->click();
    for (QAbstractButton* b : h->findChildren<QAbstractButton*>())
        if (b->text() == rawValue(Area::head)) b->click();
    EXPECT_EQ(v->picked(), rawValue(Area::wrist));
    time.advance(0.2);
    QApplication::processEvents();
    EXPECT_FALSE(v->picked());
    EXPECT_EQ(chat().area(), Area::wrist);
    EXPECT_EQ(chat().step(), Step::side);
    shot("sheet-side-4dots");
    chat().back();
    pick(rawValue(Area::head));
    // The head needs no side, so its path has three steps where the wrist has four, and the
    // feeling becomes step 1.
    EXPECT_EQ(chat().steps().size(), 3u);
    EXPECT_EQ(v->current(), 1);
    shot("sheet-feeling-3dots");
    pick(rawValue(Feeling::tingle));
    shot("sheet-when");
    pick(rawValue(When::always));
    EXPECT_EQ(chat().step(), Step::result);
    // The steps count from 0, so 3 is one past the last of three: the result is no step with a dot
    // of its own.
    EXPECT_EQ(v->current(), 3);
    EXPECT_EQ(v->subtitle(), "두통 · 찌릿하거나 저려요 · 가만히 있어도 계속");
    auto* result = qobject_cast<ResultPage*>(v->page());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->chatSection());
    shot("sheet-result-nochat");
    {
        // The whole answer at once, to look at.
        ResultPage whole(panel, chat(), kit);
        whole.resize(800, 400);
        whole.show();
        fit(&whole);
        save(&whole, "result-whole");
    }

    // The answer's restart button goes back to the first step.
    for (QAbstractButton* b : result->findChildren<QAbstractButton*>())
        if (b->text() == "다시 상담하기") {
            b->click();
            // The tap can replace the page these buttons belong to, so the loop must not go on
            // over the list.
            break;
        }
    EXPECT_EQ(chat().step(), Step::area);
    EXPECT_TRUE(chat().trail().isEmpty());
    // Naming DeferredDelete makes Qt carry out waiting deleteLater calls here and now, so the old
    // result page is gone before the steps are walked again.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(qobject_cast<ResultPage*>(v->page()));
    pick(rawValue(Area::head));
    pick(rawValue(Feeling::tingle));
    pick(rawValue(When::always));

    // Closed and opened again, the sheet is still on the answer.
    panel.closeConsult();
    settle();
    // The old host is destroyed before a new one is made, so the answer can only come from the
    // chat, which lives on.
    host.reset();
    open();
    EXPECT_TRUE(qobject_cast<ResultPage*>(host->sheet()->page()));
}

TEST_F(SheetTest, ResultCardsTilesAndStarting) {
    history({});
    chat().choose(Area::neckBack);
    chat().choose(Feeling::stiff);
    chat().choose(When::morning);
    // Taken out before the sheet is built: the result then has no tile for this stretch, and
    // starting them all leaves it out too.
    library.remove("neckExt");
    ConsultHost* h = open();
    settle();
    auto* result = qobject_cast<ResultPage*>(h->sheet()->page());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->cardTitles(),
              QStringList({"가능한 원인", "지금 해 볼 스트레칭", "생활에서", "이럴 땐 병원에"}));
    EXPECT_EQ(result->tiles(), QStringList({"chinTuck", "neckFlex"}));
    for (QAbstractButton* b : result->findChildren<QAbstractButton*>())
        if (b->text() == "모두 이어서 하기") b->click();
    // The tap only asks for the start. It takes effect after the closing has run, so the list
    // fills once time has moved on.
    EXPECT_TRUE(started.empty());  // the sheet closes first
    settle();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], QStringList({"chinTuck", "neckFlex"}));
    EXPECT_FALSE(panel.consultOpen());

    Consult::Answer a;
    // The headline is empty without causes, the cause itself when there is one, and the second of
    // three.
    EXPECT_EQ(ResultPage::headline(a), "");
    a.causes = {"하나"};
    EXPECT_EQ(ResultPage::headline(a), "하나");
    a.causes << "둘"
             << "셋";
    EXPECT_EQ(ResultPage::headline(a), "둘");
    consult::StretchCard s;
    s.shownSeconds = 30;
    EXPECT_EQ(ResultPage::duration(s), "30초");
    // For a stretch with two sides the seconds stay as they are, 30 and not 60, and only the word
    // for left and right is put in front.
    s.sides = true;
    EXPECT_EQ(ResultPage::duration(s), "좌우 30초");
}

TEST_F(SheetTest, ChatShowsOnlyWhenTheModelTalks) {
    ResultPage* result = talkingResult();
    ASSERT_TRUE(result && result->chatSection());
    QLineEdit* field = result->field();
    for (const QChar c : QStringLiteral("목이 왜 뻐근해요?")) {
        // Each character goes in as its own key press, with key code 0 and the character as text.
        // The chat's draft has to follow the field as it is typed.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(chat().draft(), "목이 왜 뻐근해요?");
    // Return sends the question: the field empties and the chat thinks until the model answers.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(chat().thinking());
    EXPECT_TRUE(field->text().isEmpty());
    QApplication::processEvents();
    EXPECT_TRUE(texts(result).contains("생각하는 중…"));
    // The model keeps its callback in pending, and calling it is the moment the answer arrives.
    // Until then the waiting line stays, and afterwards it must be gone.
    model.pending(ModelReply{QString("자세 때문일 수 있어요. 턱 당기기를 해 보세요.")});
    QApplication::processEvents();
    EXPECT_TRUE(texts(result).contains("자세 때문일 수 있어요. 턱 당기기를 해 보세요."));
    EXPECT_FALSE(texts(result).contains("생각하는 중…"));
    for (QScrollArea* a : host->sheet()->findChildren<QScrollArea*>())
        a->verticalScrollBar()->setValue(a->verticalScrollBar()->maximum());
    shot("sheet-result-chat");
}

TEST_F(SheetTest, ChatKeepsTheNewestLineAndTheFieldInView) {
    ResultPage* result = talkingResult();
    ASSERT_TRUE(result && result->field());
    QScrollArea* area = host->sheet()->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    QWidget* view = area->viewport();
    // Maps a widget into the viewport's coordinates, so scrolling changes the result and a widget
    // scrolled out of view fails shows().
    auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(view, QPoint(0, 0)), w->size()); };
    auto shows = [&](QWidget* w) { return w && view->rect().contains(rectIn(w)); };
    // The newest line laid out whole: its text not cut, inside the chat, above the field.
    auto whole = [&] {
        QWidget* n = result->newest();
        if (!n || !n->isVisible()) return false;
        // A wrapped label lower than the height its width calls for has cut text, which happens
        // while the layout is still catching up.
        if (auto* text = n->findChild<QLabel*>())
            if (text->height() < text->heightForWidth(text->width())) return false;
        QWidget* chat = result->chatSection();
        const QRect inChat(n->mapTo(chat, QPoint(0, 0)), n->size());
        const QRect field(result->field()->mapTo(chat, QPoint(0, 0)), result->field()->size());
        // Climbs to the direct child of the chat section that holds the lines, as geometry() is
        // relative to the parent and so matches inChat. This relies on the newest line lying
        // somewhere inside the chat section.
        QWidget* lines = n->parentWidget();
        while (lines->parentWidget() != chat) lines = lines->parentWidget();
        return lines->geometry().contains(inChat) && inChat.bottom() < field.top();
    };
    auto settled = [&] { return whole() && shows(result->newest()) && shows(result->field()); };
    // Scrolled down to the field, as a user does to ask.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            return shows(result->field());
        },
        test::kEventBound));

    struct Case {
        const char* name;
        QString reply;
        bool fits;  // the reply and the field fit in the view together
    };
    QString longReply;
    for (int i = 0; i < 80; ++i)
        longReply += QStringLiteral("목과 어깨를 천천히 풀어 주고, 화면을 눈높이로 올려 보세요. ");
    const Case cases[] = {
        {"short", QStringLiteral("자세 때문일 수 있어요. 턱 당기기를 해 보세요."), true},
        {"several lines",
         QStringLiteral("오래 앉아 있으면 목 뒤 근육이 계속 버티느라 뻐근해져요. ").repeated(6),
         true},
        {"taller than the view", longReply, false},
    };
    // The cases share one conversation, so each reply comes below a longer history than the last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Field and draft are both set by hand, so the sending doesn't depend on the field passing
        // on text that was set and not typed.
        result->field()->setText(QStringLiteral("목이 왜 뻐근해요?"));
        chat().setDraft(QStringLiteral("목이 왜 뻐근해요?"));
        QTest::keyClick(result->field(), Qt::Key_Return);
        ASSERT_TRUE(chat().thinking());
        // The question and the waiting line come into view with the field under them.
        EXPECT_TRUE(QTest::qWaitFor(settled, test::kEventBound));
        auto* waiting = qobject_cast<QLabel*>(result->newest());
        EXPECT_TRUE(waiting && waiting->text() == "생각하는 중…");

        model.pending(ModelReply{c.reply});
        if (c.fits) {
            EXPECT_TRUE(QTest::qWaitFor(settled, test::kEventBound));
        } else {
            // Too tall for both: the reply is read from its start.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QWidget* n = result->newest();
                    // whole() comes first, as it also rules out a missing newest line. The reply's
                    // top must then lie in the upper half of the view, since jumping to its end
                    // would hide the start.
                    return whole() && n->height() > view->height() && rectIn(n).top() >= 0 &&
                           rectIn(n).top() < view->height() / 2;
                },
                test::kEventBound));
        }
        // The object name tells a reply from the question and the waiting line, so the newest line
        // must be the answer itself.
        EXPECT_EQ(result->newest()->objectName(), "doctor");
        if (c.fits) shot(QStringLiteral("sheet-chat-") + c.name);
    }
}

}  // namespace
}  // namespace sv
