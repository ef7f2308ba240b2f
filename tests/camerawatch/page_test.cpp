// The camera page, rendered offscreen.
#include "watch_rig.h"

#include "camerawatch/CameraPage.h"
#include "panel/Widgets.h"
#include "system/Store.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Ink.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

// Draws a widget at its full preferred height into an image, which is returned and also written as
// a PNG under the given name. The caller sets the width beforehand; whatever height it set is
// replaced here by the size hint, so a page resized to 760 x 400 still shows every row it holds.
QImage render(QWidget& w, const QString& name) {
    w.resize(w.width(), w.sizeHint().height());
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Ink::background());
    // DrawChildren without DrawWindowBackground leaves the widget's own window background out, so
    // the colour filled in above is what lies behind the children.
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    QDir().mkpath("/tmp/shots-camerawatch");
    img.save("/tmp/shots-camerawatch/" + name + ".png");
    // A tall page also gets two crops that can be read at normal size. At a height of 1000 they
    // cover rows 0 to 639 and 700 to 999; the 60 rows between appear only in the full picture.
    if (img.height() > 700) {
        img.copy(0, 0, img.width(), 640).save("/tmp/shots-camerawatch/" + name + "-top.png");
        img.copy(0, img.height() - 300, img.width(), 300)
            .save("/tmp/shots-camerawatch/" + name + "-bottom.png");
    }
    return img;
}

TEST_F(WatchTest, PageShowsTheNewest150Events) {
    CameraWatch& w = make();
    QList<CameraRecord> records;
    // The records run from newest to oldest, 100 seconds apart, each with its own key. Record 0
    // takes the path with markup in it, which puts that path on the top row for the hover check
    // below. The last field cycles through its three states: unset for 0, false for 1, true for 2,
    // false for 3, unset again for 4.
    for (int i = 0; i < 151; ++i)
        records.append({false, 1.8e9 - 100 * i, "k" + QString::number(i), "",
                        i % 3 ? "/usr/bin/app" : "/tmp/<b>odd</b>", 1, std::nullopt, false,
                        i % 4 ? std::optional<bool>(i % 2 == 0) : std::nullopt});
    w.merge(records);
    CameraPage page(w);
    page.resize(760, 400);
    const QImage img = render(page, "page-151");
    EXPECT_EQ(page.historyCard()->rowCount(), 150);
    // Dividers lie only between rows, hence one fewer than the rows.
    EXPECT_EQ(page.historyCard()->dividerCount(), 149);
    EXPECT_EQ(page.historyCard()->height(), int(8 + 150 * CameraHistoryCard::kRowHeight + 8));
    EXPECT_EQ(page.footnote()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.footnote()->text().startsWith(u"앱 이름은 운영체제 권한 기록에서 읽어요."_s));
    EXPECT_TRUE(
        page.footnote()->text().contains(u"솔벨리막이 쓴 카메라 시간은 목록에서 뺐어요."_s));
    EXPECT_EQ(page.statusCard()->headline(), u"지금 카메라를 쓰는 다른 앱이 없어요"_s);
    EXPECT_FALSE(img.isNull());

    // The row's path is shown as text, never as markup.
    const QRectF row = page.historyCard()->rowRect(0);
    // The hover is a hand-made event aimed at the middle of row 0, so no real pointer or hover
    // delay is involved.
    QHelpEvent tip(QEvent::ToolTip, row.center().toPoint(),
                   page.historyCard()->mapToGlobal(row.center().toPoint()));
    page.show();
    QCoreApplication::sendEvent(page.historyCard(), &tip);
    EXPECT_EQ(QToolTip::text(), pathTip("/tmp/<b>odd</b>"));
    EXPECT_TRUE(QToolTip::text().contains("/tmp/&lt;b&gt;odd&lt;/b&gt;"));
    QToolTip::hideText();
}

// The history rows are one Tab stop: the arrows walk them, ringed, and Enter opens the row.
TEST_F(WatchTest, TheHistoryRowsAreWalkedByKeyboard) {
    ui::keyboardFocusRings();
    CameraWatch& w = make();
    QList<CameraRecord> records;
    for (int i = 0; i < 3; ++i)
        records.append({false, 1.8e9 - 100 * i, "k" + QString::number(i), "",
                        "/usr/bin/app" + QString::number(i), 1, std::nullopt, false,
                        std::nullopt});
    w.merge(records);
    CameraPage page(w);
    page.resize(760, 600);
    page.show();
    page.activateWindow();
    QCoreApplication::processEvents();
    CameraHistoryCard* card = page.historyCard();
    const auto stops = card->findChildren<QWidget*>();
    QWidget* stop = nullptr;
    // The stop is found by its focus policy, not by its type. The test bit also matches policies
    // that combine Tab with other ways of focusing, such as StrongFocus.
    for (QWidget* s : stops)
        if (s->focusPolicy() & Qt::TabFocus) stop = s;
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->isVisible());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);  // the keyboard brings it
    QCoreApplication::sendEvent(&page, &tab);
    stop->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ui::focusRingTarget(), stop);
    // Sends one key press straight to the stop, then runs the event loop so that anything the
    // press queued is done before the next check.
    const auto key = [&](int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(stop, &e);
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(card->rowRect(0).contains(QRectF(stop->geometry()).center()));
    // Starting on row 0 of three, the presses give 1, 2 and 2 again: the third must neither wrap
    // round nor leave the list.
    for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}) key(k);
    EXPECT_EQ(card->keyRow(), 2) << "the last row holds";
    EXPECT_TRUE(card->rowRect(2).contains(QRectF(stop->geometry()).center()));
    key(Qt::Key_Up);
    EXPECT_EQ(card->keyRow(), 1);
    EXPECT_EQ(ui::focusRingTarget(), stop);
    key(Qt::Key_Return);
    ASSERT_TRUE(card->details());
    auto* whole = card->details()->findChild<QPlainTextEdit*>(u"wholeName"_s);
    ASSERT_TRUE(whole);
    // Index 1 is the row the Up key went back to, so Enter must open the row under the ring, not
    // the first or the last one.
    EXPECT_TRUE(whole->toPlainText().contains(w.shown(CameraPage::kShown)[1].app));
    card->details()->close();
}

// A name or path longer than its row: the hover help breaks a path into lines and cuts a long
// one in its middle, and a click on the row shows the whole name and path, as plain text.
TEST_F(WatchTest, ALongNameIsShownWholeOnRequest) {
    CameraWatch& w = make();
    QString path = "/home/me";
    while (path.size() < 4000) path += "/" + QString(40, 'd');
    // The loop adds 41 characters at a time to the initial 8 and stops at 4026; this last part
    // brings the path to 4282. The file name alone is 255 characters, the usual Linux limit for
    // one name.
    path += "/" + QString(255, 'n');
    w.merge({{false, 1.8e9, "k", "", path, 1, std::nullopt, false, std::nullopt}});
    ASSERT_EQ(w.events().size(), 1u);
    const QString name = w.events()[0].app;
    ASSERT_EQ(name, QString(255, 'n'));

    const QString tip = pathTip(path);
    // Dropping everything up to the second '>' skips two opening tags, and stopping at the next
    // '<' drops the closing ones. This works because the path itself holds neither character.
    const QStringList lines =
        tip.section('>', 2).section('<', 0, 0).split('\n');  // inside the plain span
    // Fourteen lines of 72 characters hold at most 1008, far fewer than the path has, so the
    // middle must go while both ends stay.
    EXPECT_LE(lines.size(), 14);
    for (const QString& l : lines) EXPECT_LE(l.size(), 72) << l.toStdString();
    EXPECT_TRUE(lines.first().startsWith("/home/me/"));
    EXPECT_TRUE(lines.contains(u"…"_s));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("nnnn"));

    CameraPage page(w);
    page.resize(760, 400);
    page.show();
    const QRectF row = page.historyCard()->rowRect(0);
    QMouseEvent press(QEvent::MouseButtonPress, row.center(),
                      page.historyCard()->mapToGlobal(row.center()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // On release the button is already up, so it is named as the cause of the event but not among
    // the buttons still held.
    QMouseEvent release(QEvent::MouseButtonRelease, row.center(),
                        page.historyCard()->mapToGlobal(row.center()), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(page.historyCard(), &press);
    QCoreApplication::sendEvent(page.historyCard(), &release);
    // Live, the headline keeps the words around the name.
    devices.on = true;
    w.watchDevices();
    time.advance(0.3);
    requests();
    // The time is written in fixed notation because the default format keeps six digits and would
    // turn 1800000000 into 1.8e+09. The name is made of m's, so it can't be mistaken for the n's
    // of the history row.
    answer(R"({"time":)" + QByteArray::number(time.clock.now(), 'f', 3) + R"(,"cams":[{"name":")" +
           QByteArray(255, 'm') +
           R"(","id":"/tmp/m"}]})"
           "\n");
    ASSERT_TRUE(w.liveEvent());
    ASSERT_EQ(w.liveEvent()->app, QString(255, 'm'));
    const QString head = page.statusCard()->headlineWithin(400);
    EXPECT_TRUE(head.startsWith(u"지금 "_s)) << head.toStdString();
    EXPECT_TRUE(head.endsWith(u"이(가) 카메라를 쓰는 중"_s)) << head.toStdString();
    // Measured in the headline's own font, as the width limit is in pixels and not in characters.
    EXPECT_LE(QFontMetricsF(CameraStatusCard::headlineFont()).horizontalAdvance(head), 400);
    render(page, "page-long-name");

    // The sheet was opened by the click before the live use began, and must still show the clicked
    // row's name and path.
    QDialog* sheet = page.historyCard()->details();
    ASSERT_TRUE(sheet);
    auto* whole = sheet->findChild<QPlainTextEdit*>("wholeName");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isReadOnly());
    EXPECT_TRUE(whole->toPlainText().contains(name));
    EXPECT_TRUE(whole->toPlainText().contains(path));
    sheet->grab().save("/tmp/shots-camerawatch/sheet-whole-name.png");
    sheet->close();
}

TEST_F(WatchTest, PageFollowsTheWatch) {
    // The unseen count is checked below, so it must not depend on a seen time stored earlier.
    Store::setWatchSeenAt(0);
    CameraWatch& w = make(false);
    w.start();
    CameraPage page(w);
    page.resize(760, 300);
    EXPECT_EQ(page.historyCard()->rowCount(), 0);
    EXPECT_EQ(page.footnote()->text(),
              u"권한 기록을 읽지 못해 켜진 시각만 남겨요. 관리자 계정에서는 앱 이름까지 보여요."_s);
    render(page, "page-empty");

    // The camera comes on behind a locked screen, and the use must be on the page once the screen
    // is unlocked. The page isn't shown yet, which is why the use still counts as unseen.
    Power::setScreenLocked(true);
    devices.set(true);
    Power::setScreenLocked(false);
    EXPECT_EQ(page.statusCard()->headline(), u"지금 확인 중이(가) 카메라를 쓰는 중"_s);
    EXPECT_EQ(w.unseen(), 1);
    page.show();  // appearing marks everything seen
    EXPECT_EQ(w.unseen(), 0);
    render(page, "page-live");

    // Clearing during a use leaves that one row; the switch is stored at once.
    w.merge({{false, 1.8e9 - 5, "x", "", "/usr/bin/a", 1, std::nullopt, false, std::nullopt}});
    // Two uses are listed at this point, the live one and the one just merged; only the live one
    // may stay.
    page.statusCard()->clearButton()->click();
    EXPECT_EQ(page.historyCard()->rowCount(), 1);
    // One click has to turn notifying off both in the store and in the running watch.
    page.statusCard()->notifySwitch()->click();
    EXPECT_FALSE(Store::notifyCamera());
    EXPECT_FALSE(w.notify());
}

// A helper that ended, or stopped answering, leaves the page saying so, not that the account
// lacks rights.
TEST_F(WatchTest, APageSaysTheHelperStopped) {
    // One way for the helper to fail, and the footnote the page must then show. Each case runs
    // against a watch and a page of its own.
    struct Case {
        const char* name;
        std::function<void()> stop;
        QString note;
    };
    const Case cases[] = {
        {"ended", [this] { link->receive({}); },
         u"앱 이름을 읽던 도우미가 멈춰 지금은 켜진 시각만 남겨요. 솔벨리막을 다시 열면 앱 이름도 다시 보여요."_s},
        {"stuck", [this] { time.advance(LogLink::kStuckAfter); },
         u"앱 이름을 읽던 도우미가 응답하지 않아 지금은 켜진 시각만 남겨요. 다시 응답하면 앱 이름도 다시 보여요."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraWatch& w = make();
        w.start();  // the sweep waits for its answer
        CameraPage page(w);
        EXPECT_TRUE(
            page.footnote()->text().startsWith(u"앱 이름은 운영체제 권한 기록에서 읽어요."_s));
        // The page already exists when the helper stops, so the footnote has to change in place.
        // Both cases end with no app names being read; only the note tells them apart.
        c.stop();
        EXPECT_FALSE(w.readsAppNames());
        EXPECT_EQ(page.footnote()->text(), c.note);
        render(page, QStringLiteral("helper-") + c.name);
        drop();
    }
}

}  // namespace
}  // namespace sv::test
