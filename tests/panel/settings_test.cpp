/*
 * Drives the settings page through its own widgets and compares what it shows with what lands in
 * the store. The fixture wires a PanelModel to lambdas, so a click travels from a switch or picker
 * into Store, and from there to the recorded calls, the model's page or a hook the test has set. A
 * state the page should open with is set before make(); when a hook's answer changes under an open
 * page, refresh() or notifyLinksChanged() makes the page read it again. Trouble with files is made
 * for real, with folders, links or a stalled file system where the settings file belongs. The
 * tests near the end look at palettes, pixels and the accessibility tree.
 */
#include "panel/PanelController.h"
#include "panel/SettingRow.h"
#include "panel/SettingsPage.h"
#include "panel/Widgets.h"
#include "support/ManualTime.h"
#include "support/StalledFolder.h"
#include "support/TempStore.h"
#include "system/LoginItem.h"
#include "system/Store.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Tray.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

// A path as the settings page's note shows it: a long one keeps its two ends.
QString shownPath(const QString& path) {
    // A path of 80 characters stays whole; one of 81 becomes 38 + 1 + 38 = 77. The tests compare
    // the note's whole text, so this cut has to match the page's own, or the result would depend
    // on how long the temporary folder's name is.
    return path.size() > 80 ? path.left(38) + u"…"_s + path.right(38) : path;
}

// Members are destroyed in reverse order, so the model goes before the temporary store and the
// virtual clock. Pages are locals of the test bodies and go before all of them.
class SettingsPageTest : public ::testing::Test {
protected:
    // The hooks capture the fixture, not values: a test changes what the page is told by assigning
    // baseline or user.
    void SetUp() override {
        // Only the parent folder exists at this point. One test lets the page create the
        // subfolder, another puts a plain file in its place.
        model.shell.autostartFolder = autostart.path() + "/autostart";
        model.monitor.baseline = [this] { return baseline; };
        // The page only writes the store; the monitor follows these keys itself.
        QObject::connect(
            &Store::defaults(), &Defaults::changed, &model, [this](const QString& key) {
                // Other keys are left out, so that the exact comparisons of calls do not change
                // when a test stores something else.
                if (key == "checkMode" || key == "pauseOnBattery" || key == "sensitivity")
                    calls << "stored " + key;
            });
        model.account.user = [this] { return user; };
        // The text is built from the store at the moment of the call, so an entry with the new
        // value proves that the store was written first.
        model.account.republish = [this] {
            calls << QString("republish share=%1 place=%2")
                         .arg(Store::shareStatus())
                         .arg(Store::sharePlace());
        };
    }
    // The page is sized but not shown. Tests that ask isVisible() of a child must call show()
    // first, because a child of a hidden page is never visible.
    std::unique_ptr<SettingsPage> make() {
        auto p = std::make_unique<SettingsPage>(model);
        p->resize(852, 2400);
        return p;
    }
    // Looks the button up by its text, since the order of a message box's buttons depends on the
    // platform. The question must be open, and the callers click the result unchecked, so the text
    // has to match exactly.
    QPushButton* alertButton(SettingsPage& page, const char* text) {
        for (QAbstractButton* b : page.liveAlert()->buttons())
            if (b->text() == QString::fromUtf8(text)) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }

    test::VirtualTime time;
    test::TempStore store;
    QTemporaryDir autostart;
    PanelModel model;
    QStringList calls;
    // A learned posture is there unless a test resets it; without one the page disables the main
    // switch.
    std::optional<BaselineFacts> baseline = BaselineFacts{1.0e9, true};
    // Empty means signed out, which hides the account row.
    std::optional<CloudUser> user;
};

TEST_F(SettingsPageTest, CardsRowsAndDividers) {
    auto page = make();
    EXPECT_EQ(page->cardTitles(),
              (QStringList{u"계정과 친구"_s, u"자세 확인"_s, u"포미로"_s, u"건강한 워킹라이프"_s,
                           u"학습과 자리"_s, u"카메라 감시"_s, u"일반"_s, u"보안"_s}));
    const struct {
        const char* card;
        std::vector<const char*> titles;
    } cards[] = {
        {"계정과 친구",
         {"", "내 캐릭터", "친구에게 내 상태 보이기", "장소 이름 보이기", "내 장소"}},
        {"자세 확인",
         {"자세 확인", "확인 방식", "배터리일 때 멈추기", "민감도", "알림 방식", "알림 미리 보기"}},
        {"포미로", {"포미로 꾸미기와 행동"}},
        {"건강한 워킹라이프", {"50분마다 일어나기", "하루 마무리 알림", "1분 호흡"}},
        {"학습과 자리", {"바른 자세 다시 알려 주기", "카메라로 자리 맞추기", "내 자리"}},
        {"카메라 감시", {"다른 앱이 카메라를 켜면 알림", "카메라 사용 기록"}},
        {"일반", {"로그인할 때 자동 실행", "배터리 아끼기"}},
        {"보안", {"사진·영상 저장 차단", "보내는 것은 숫자뿐", "화면 녹화에서 카메라 가리기"}},
    };
    for (const auto& c : cards) {
        SCOPED_TRACE(c.card);
        const std::vector<SettingRow*> rows = page->rowsOf(QString::fromUtf8(c.card));
        // Stops the test on a mismatch, because the loop below uses the row's index to read the
        // titles as well.
        ASSERT_EQ(rows.size(), c.titles.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // An empty title in the table means that the row must exist and pass the other checks,
            // but its title is not compared.
            if (*c.titles[i]) {
                EXPECT_EQ(rows[i]->title(), QString::fromUtf8(c.titles[i]));
            }
            // Dividers stand between rows, so a card with five rows has four of them and the last
            // row's rectangle is empty. A card with one row has none.
            const bool last = i + 1 == rows.size();
            EXPECT_EQ(rows[i]->last(), last);
            EXPECT_EQ(rows[i]->dividerRect().isEmpty(), last);
            if (!last) {
                EXPECT_EQ(rows[i]->dividerRect().left(), 62);
            }
            EXPECT_GE(rows[i]->heightForWidth(852), 64);
            EXPECT_FALSE(ui::iconPath(rows[i]->symbol()).isEmpty())
                << rows[i]->symbol().toStdString();
        }
    }
    // Symbols wanted apart from the row icons, such as the check and the cross of the status mark.
    for (const char* other : {"slider.horizontal.3", "checkmark.circle.fill", "xmark.circle.fill",
                              "chevron.up.chevron.down", "laptopcomputer"})
        EXPECT_FALSE(ui::iconPath(other).isEmpty()) << other;
    EXPECT_EQ(page->row(u"보내는 것은 숫자뿐"_s)->detail(),
              u"로그인하면 자리 상태·바른 자세 비율·집중 시간만 친구 서버로 보내요. "
              "사진·영상·위치는 보내지 않아요"_s);
    // A long detail wraps onto more lines and the row grows with it.
    SettingRow* longRow = page->row(u"보내는 것은 숫자뿐"_s);
    EXPECT_GT(longRow->heightForWidth(420), longRow->heightForWidth(852));
}

TEST_F(SettingsPageTest, QuitButtonAndRowButtons) {
    // All hooks write to one list, so a single comparison checks the order of the calls, their
    // arguments and that none ran twice.
    QStringList asked;
    model.quit = [&] { asked << "quit"; };
    model.breathe = [&] { asked << "breathe"; };
    // Steps and styles are recorded as their enum numbers: the button for learning again must open
    // step 4, the one for the camera's place step 3.
    model.openGuide = [&](GuideStep s) { asked << QString("guide %1").arg(int(s)); };
    model.previewAlert = [&](AlertStyle s) { asked << QString("preview %1").arg(int(s)); };
    auto page = make();
    auto* quit = qobject_cast<QAbstractButton*>(page->quitButton());
    EXPECT_EQ(quit->text(), u"솔벨리막 종료"_s);
    quit->click();
    qobject_cast<QAbstractButton*>(page->row(u"1분 호흡"_s)->trailing())->click();
    qobject_cast<QAbstractButton*>(page->row(u"바른 자세 다시 알려 주기"_s)->trailing())->click();
    qobject_cast<QAbstractButton*>(page->row(u"카메라로 자리 맞추기"_s)->trailing())->click();
    Store::defaults().set("alertStyle", 7);  // damaged: previews the border
    qobject_cast<QAbstractButton*>(page->row(u"알림 미리 보기"_s)->trailing())->click();
    // The page is already open, so the preview has to read the style at the click: the same button
    // now gives 1.
    Store::defaults().set("alertStyle", 1);
    qobject_cast<QAbstractButton*>(page->row(u"알림 미리 보기"_s)->trailing())->click();
    EXPECT_EQ(asked,
              (QStringList{"quit", "breathe", "guide 4", "guide 3", "preview 0", "preview 1"}));

    const struct {
        const char* row;
        PanelModel::Page page;
    } switches[] = {{"포미로 꾸미기와 행동", PanelModel::Page::pomiro},
                    {"내 장소", PanelModel::Page::desk},
                    {"내 자리", PanelModel::Page::desk},
                    {"카메라 사용 기록", PanelModel::Page::camera}};
    for (const auto& s : switches) {
        // Goes back to the settings page before each click. Two neighbouring rows both lead to the
        // desk page, and a dead second button would otherwise pass on the first one's result.
        model.setPage(PanelModel::Page::settings);
        qobject_cast<QAbstractButton*>(page->row(QString::fromUtf8(s.row))->trailing())->click();
        EXPECT_EQ(model.page(), s.page) << s.row;
    }
}

TEST_F(SettingsPageTest, PickingLiveAsksFirst) {
    auto page = make();
    QComboBox* box = page->checkModePicker();
    EXPECT_EQ(box->currentText(), u"가볍게"_s);
    // QComboBox sends activated for a user's choice only, not for setCurrentIndex(). Emitting it
    // by hand runs the page's handler without opening the list, and does not move the box's own
    // index.
    Q_EMIT box->activated(1);
    ASSERT_TRUE(page->askLive());
    ASSERT_NE(page->liveAlert(), nullptr);
    EXPECT_EQ(page->liveAlert()->text(), u"실시간으로 바꿀까요?"_s);
    EXPECT_EQ(page->liveAlert()->informativeText(),
              u"실시간은 카메라를 계속 켜 두고 봐서, 가볍게 보는 방식보다 배터리를 훨씬 많이 "
              "써요. 전원에 연결해 쓰는 걸 권해요."_s);
    const QList<QAbstractButton*> buttons = page->liveAlert()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(box->currentIndex(), 0);  // still the stored mode
    // Asks for the key itself, because checkMode() gives interval for a missing key too and would
    // hide a needless write.
    EXPECT_FALSE(Store::defaults().contains("checkMode"));
    EXPECT_TRUE(calls.isEmpty());

    alertButton(*page, "취소")->click();
    EXPECT_FALSE(page->askLive());
    EXPECT_EQ(Store::checkMode(), CheckMode::interval);
    EXPECT_TRUE(calls.isEmpty());

    Q_EMIT box->activated(1);
    alertButton(*page, "실시간으로 바꾸기")->click();
    EXPECT_FALSE(page->askLive());
    EXPECT_EQ(Store::checkMode(), CheckMode::live);
    // Exactly one entry, although the question was asked twice: the cancelled round stored
    // nothing.
    EXPECT_EQ(calls, QStringList{"stored checkMode"});
    // The emitted signal left the box where it was, so the page itself moved it to 1 after the
    // answer.
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(page->row(u"확인 방식"_s)->detail(),
              u"카메라를 켜 두고 계속 봐요. 흐트러지면 바로 알려요"_s);

    // Back to interval: no question.
    Q_EMIT box->activated(0);
    EXPECT_FALSE(page->askLive());
    EXPECT_EQ(Store::checkMode(), CheckMode::interval);
    // The list was not cleared, so the second entry is the change back to interval.
    EXPECT_EQ(calls, (QStringList{"stored checkMode", "stored checkMode"}));
}

// A camera file that stopped being read is said on the row about the camera, as the user's
// words; the row says how the camera is used again once it reads.
TEST_F(SettingsPageTest, TheCheckModeRowSaysWhyTheCameraFileStoppedBeingRead) {
    QString ending = u"카메라 파일을 읽지 못했어요. 한 프레임에 CPU 시간이 2초 넘게 들었어요: /a.jpg"_s;
    // Captured by reference, so the test can change the hook's answer while the page is open.
    model.feed.cameraEnding = [&ending] { return ending; };
    auto page = make();
    EXPECT_EQ(page->row(u"확인 방식"_s)->detail(), ending);
    ending.clear();
    // Clearing the string tells the page nothing. refresh() makes it ask the hook again, and an
    // empty answer brings back the usual text for the stored mode.
    page->refresh();
    EXPECT_EQ(page->row(u"확인 방식"_s)->detail(),
              u"필요할 때만 카메라를 켜요. 배터리를 가장 적게 써요"_s);
}

TEST_F(SettingsPageTest, WorkEndTimePicker) {
    auto page = make();
    QTimeEdit* picker = page->endTimePicker();
    // 1110 minutes are 18 hours (1080) and 30 minutes.
    EXPECT_EQ(picker->time(), QTime(18, 30));  // missing: 1110
    // Minutes count from midnight: 7:05 is 7 * 60 + 5 = 425 and 23:59 is 1439. Midnight is 0,
    // which must be stored as a real value and not be taken for a missing one.
    const struct {
        QTime time;
        qint64 minutes;
    } cases[] = {{QTime(7, 5), 425}, {QTime(23, 59), 1439}, {QTime(0, 0), 0}};
    for (const auto& c : cases) {
        // QTimeEdit signals only a changed time, so each case has to differ from the one before
        // it; the first differs from 18:30.
        picker->setTime(c.time);
        EXPECT_EQ(Store::workEndMinutes(), c.minutes);
    }
    EXPECT_TRUE(picker->isEnabled());
    // Written to the store directly, not through the switch: the open page has to follow the
    // change, both in the picker and in the switch.
    Store::setWrapUp(false);
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(Store::workEndMinutes(), 0);  // the stored time stays
    EXPECT_FALSE(page->toggle(u"wrapUp"_s)->isChecked());

    // A stored time outside the day does not reach the picker as a bogus time.
    Store::setWorkEndMinutes(5000);
    // 5000 is past the day's last minute, 1439. The page may show some valid time instead, but
    // must not write it back, so the stored number is still 5000 afterwards.
    EXPECT_TRUE(picker->time().isValid());
    EXPECT_EQ(Store::workEndMinutes(), 5000);
}

TEST_F(SettingsPageTest, LearnedAccountAndPlacesLines) {
    // 14:07 in Seoul. The line is expected on a twelve-hour clock, with two digits for the minutes
    // but no leading zero on the hour: 2:07 in the afternoon.
    const double t =
        QDateTime(QDate(2026, 3, 5), QTime(14, 7), QTimeZone("Asia/Seoul")).toSecsSinceEpoch();
    EXPECT_EQ(SettingsPage::learnedLine(BaselineFacts{t, true}),
              u"3월 5일 오후 2:07에 학습했어요"_s);
    EXPECT_EQ(SettingsPage::learnedLine(BaselineFacts{t, false}),
              u"3월 5일 오후 2:07에 학습했어요 · 얼굴만 인식"_s);
    EXPECT_EQ(SettingsPage::learnedLine(std::nullopt), u"아직 학습하지 않았어요"_s);

    // Only the exact lower-case "apple" gets its own word; a capital letter or an empty provider
    // falls through to the Google wording.
    const struct {
        const char* provider;
        const char* word;
    } providers[] = {{"apple", "애플"}, {"google", "구글"}, {"Apple", "구글"}, {"", "구글"}};
    for (const auto& p : providers)
        EXPECT_TRUE(SettingsPage::accountLine(QString::fromUtf8(p.provider))
                        .startsWith(QString::fromUtf8(p.word) + u" 계정으로 로그인했어요."_s))
            << p.provider;

    // The places come in the order given, and the current one is named again at the end.
    EXPECT_EQ(SettingsPage::placesLine({u"집"_s, u"독서실"_s}, u"독서실"_s),
              u"집 · 독서실 · 지금 독서실"_s);
}

TEST_F(SettingsPageTest, AccountRowFollowsSignIn) {
    auto page = make();
    // Looked up by a key, while most rows here are found by title. isHidden() is asked because the
    // page is not shown, and isVisible() would be false either way.
    SettingRow* account = page->row("account");
    EXPECT_TRUE(account->isHidden());
    user = CloudUser{"", "google"};
    // Assigning user does not reach an open page; this call makes it read the hook again.
    model.notifyLinksChanged();
    EXPECT_FALSE(account->isHidden());
    EXPECT_EQ(account->title(), u"로그인했어요"_s);
    EXPECT_TRUE(account->detail().startsWith(u"구글"_s));
    bool signedOut = false;
    // Clears the user and notifies from inside the button's own click, so the row is hidden while
    // its button is still handling that click.
    model.account.signOut = [&] {
        signedOut = true;
        user.reset();
        model.notifyLinksChanged();
    };
    qobject_cast<QAbstractButton*>(account->trailing())->click();
    EXPECT_TRUE(signedOut);
    EXPECT_TRUE(account->isHidden());
}

TEST_F(SettingsPageTest, MonitorRowsWithoutABaseline) {
    // Comes before make(), so the page opens without a baseline.
    baseline.reset();
    auto page = make();
    EXPECT_FALSE(page->toggle(u"enabled"_s)->isEnabled());
    EXPECT_EQ(page->row(u"자세 확인"_s)->detail(), u"바른 자세를 먼저 학습해 주세요"_s);
    EXPECT_EQ(page->row(u"바른 자세 다시 알려 주기"_s)->detail(), u"아직 학습하지 않았어요"_s);
}

TEST_F(SettingsPageTest, SwitchesStoreFirstThenTellTheirComponent) {
    auto page = make();
    page->toggle(u"shareStatus"_s)->click();
    page->toggle(u"sharePlace"_s)->click();
    page->toggle(u"pauseOnBattery"_s)->click();
    // Both share switches start on. The first click turns only the status off, so the place still
    // reads 1; the second turns the place off too. The battery switch adds just its stored key and
    // republishes nothing.
    EXPECT_EQ(calls, (QStringList{"republish share=0 place=1", "republish share=0 place=0",
                                  "stored pauseOnBattery"}));
    EXPECT_TRUE(Store::pauseOnBattery());

    calls.clear();
    Q_EMIT page->sensitivityPicker()->activated(2);
    // The list was cleared above, so a republish caused by the sensitivity picker would show up
    // here.
    EXPECT_EQ(calls, QStringList{"stored sensitivity"});
    EXPECT_EQ(Store::sensitivity(), Sensitivity::relaxed);

    Q_EMIT page->alertStylePicker()->activated(1);
    EXPECT_EQ(Store::alertStyle(), AlertStyle::blur);
}

TEST_F(SettingsPageTest, AChangeThatCannotBeSavedIsShown) {
    auto page = make();
    // Without this the note would count as invisible whatever the page does.
    page->show();
    EXPECT_FALSE(page->saveError()->isVisible());
    // A folder where the settings file should be: the save fails.
    QFile::remove(store.path());
    ASSERT_TRUE(QDir().mkpath(store.path()));
    page->toggle(u"pauseOnBattery"_s)->click();
    // No event loop runs between the click and this check, so the note has to appear during the
    // click itself.
    EXPECT_TRUE(page->saveError()->isVisible());
    // What it means, then why and where.
    // The run's state waits in a copy of its own, merged at the next start.
    ASSERT_FALSE(Store::defaults().sessionCopy().isEmpty());
    // Compared whole: the meaning comes first, then on a line of its own the reason and the
    // shortened path of the copy.
    EXPECT_EQ(page->saveError()->text(),
              u"설정 파일에 저장하지 못했어요. 이번 실행의 설정과 기록은 따로 두었다가 다음에 "_s
              u"시작할 때 합쳐요\n파일 자리에 다른 것이 있어 그대로 두었어요 · "_s +
                  shownPath(Store::defaults().sessionCopy()));
    // Frees the path again before the fixture is torn down.
    QDir(store.path()).removeRecursively();
}

// A settings file put in a dotfiles folder while the app runs (stow): the app does not write
// over it, says so, and shows where this run's settings are kept instead; once the file is put
// back, saves go on and the note goes.
TEST_F(SettingsPageTest, AFileReplacedOutsideSaysWhereTheSettingsWent) {
    auto page = make();
    page->show();
    // Makes a first save, so that there is a file to move away. Flipping the current value makes
    // sure that something changes, and finishWrites() waits until it is on disk.
    Store::setSittingNudge(!Store::sittingNudge());
    Store::defaults().finishWrites();
    const QString dotfile = QFileInfo(store.path()).absolutePath() + u"/dotfile.json"_s;
    ASSERT_TRUE(QFile::rename(store.path(), dotfile));
    // Creates a symbolic link at the old path, so the settings path still opens, but now leads to
    // a file the app did not put there.
    ASSERT_TRUE(QFile::link(dotfile, store.path()));
    // Taken before the click, for the comparison below. A file that cannot be opened gives an
    // empty array.
    const QByteArray theirs = [&] {
        QFile f(dotfile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    page->toggle(u"pauseOnBattery"_s)->click();
    ASSERT_TRUE(page->saveError()->isVisible());
    const QString kept = Store::defaults().sessionCopy();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(page->saveError()->text(),
              u"설정 파일이 앱 밖에서 바뀌어 그 파일에 덮어쓰지 않았어요. 이번 실행의 설정과 "_s
              u"기록은 따로 두었다가 다음에 시작할 때 합쳐요\n"_s +
                  shownPath(kept));
    // Waits for pending writes, so that a late one into the linked file would still be caught by
    // the comparison.
    Store::defaults().finishWrites();
    QFile dot(dotfile);
    ASSERT_TRUE(dot.open(QIODevice::ReadOnly));
    EXPECT_EQ(dot.readAll(), theirs);
    EXPECT_TRUE(QFileInfo::exists(kept));

    // Put back as it was: the next change is saved there and the note goes.
    ASSERT_TRUE(QFile::remove(store.path()));
    // The removal above took away the link and not its target, so the dotfile is still there to
    // move back under the settings path.
    ASSERT_TRUE(QFile::rename(dotfile, store.path()));
    page->toggle(u"pauseOnBattery"_s)->click();
    Store::defaults().finishWrites();
    EXPECT_FALSE(page->saveError()->isVisible());
}

// A page opened after a failed save shows the note too; it goes once a save succeeds.
TEST_F(SettingsPageTest, TheSaveNoteStaysUntilASaveSucceeds) {
    QFile::remove(store.path());
    ASSERT_TRUE(QDir().mkpath(store.path()));
    // The save fails before a page exists, so the page cannot learn of it from a signal and has to
    // ask the store when it opens.
    Store::setPauseOnBattery(!Store::pauseOnBattery());
    auto page = make();
    page->show();
    EXPECT_TRUE(page->saveError()->isVisible());
    QDir(store.path()).removeRecursively();
    // Changes another setting, and without the page's help: any successful save clears the note,
    // not only a repeat of the one that failed.
    Store::setSittingNudge(!Store::sittingNudge());
    EXPECT_FALSE(page->saveError()->isVisible());
}

// A settings folder that stops answering (a network home whose server has gone) while a save
// waits there: the page still opens, its note looks at no file, and its switches store.
TEST_F(SettingsPageTest, ThePageOpensAndStoresWhileTheSettingsFolderHoldsAWrite) {
    test::StalledFolder folder;
    // Skips instead of failing, since the stall needs a mounted file system and not every machine
    // lets the test make one.
    if (!folder.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    // Declared after the folder and so destroyed before it, while the mount is still there.
    Defaults stalled(folder.path() + "/defaults.json");
    // From here on Store works on this object, until the fixture's own is put back below.
    Defaults::setShared(&stalled);
    // Has to come before hold(): a save made on this thread would wait in the stalled folder and
    // block the test.
    stalled.writeInBackground();
    folder.hold();
    Store::setPauseOnBattery(!Store::pauseOnBattery());
    // Goes on only once the write has reached the folder, so that the page really opens during the
    // stall.
    ASSERT_TRUE(test::waitUntil([&] { return folder.waiting() > 0; }));
    {
        // The inner block destroys the page while the stalled store is still the shared one.
        auto page = make();
        page->show();
        EXPECT_FALSE(page->saveError()->isVisible()) << "a save that waits has not failed";
        const bool nudge = Store::sittingNudge();
        page->toggle(u"sittingNudge"_s)->click();
        EXPECT_EQ(Store::sittingNudge(), !nudge);
        // Proves that the checks above ran during the stall and not after the folder had answered.
        EXPECT_GT(folder.waiting(), 0) << "the folder answered meanwhile";
    }
    folder.answer();
    // Must follow answer(), because it waits for writes that cannot end while the folder holds
    // them.
    stalled.finishWrites();
    // Has to happen before the test returns, since the shared pointer would otherwise point to a
    // destroyed local.
    Defaults::setShared(&store.defaults());
    EXPECT_FALSE(folder.gaveUp());
    // A fresh object reads the file from the folder behind the mount, so the switch's value is
    // compared as it is on disk and not as it is in memory.
    EXPECT_EQ(Defaults(folder.backing() + "/defaults.json").object("sittingNudge"),
              stalled.object("sittingNudge"));
}

TEST_F(SettingsPageTest, CaptureSwitchOnlyWhereTheShieldWorks) {
    {
        auto page = make();
        Switch* s = page->toggle(u"hideCameraFromCapture"_s);
        EXPECT_FALSE(s->isEnabled());
        EXPECT_FALSE(s->isChecked());  // claims no protection it cannot give
        // The wish stays stored as on although the switch shows off, so it still counts on a
        // desktop where the shield works.
        EXPECT_TRUE(Store::hideCameraFromCapture());
    }
    model.shell.captureShieldWorks = [] { return true; };
    // Stays empty if the hook never runs, so the comparison with false below tells a stored "off"
    // from a hook that was not called.
    std::optional<bool> seen;
    model.shell.applyCaptureShield = [&] { seen = Store::hideCameraFromCapture(); };
    auto page = make();
    Switch* s = page->toggle(u"hideCameraFromCapture"_s);
    EXPECT_TRUE(s->isEnabled());
    EXPECT_TRUE(s->isChecked());
    s->click();
    EXPECT_EQ(seen, false);  // stored before the shield ran
}

TEST_F(SettingsPageTest, SecurityRowReadsTheLock) {
    for (bool locked : {true, false}) {
        // The answer is set before the page is built, and each round builds a page of its own.
        model.shell.sandboxed = [locked] { return locked; };
        auto page = make();
        EXPECT_EQ(page->row(u"사진·영상 저장 차단"_s)->detail(),
                  locked ? u"운영체제 잠금으로 파일을 쓸 수 없어요"_s : u"잠금을 걸지 못했어요"_s);
        // This row ends in a status mark and not in a button. Its state and its symbol are both
        // checked, so that the shape alone tells the two cases apart.
        auto* mark = qobject_cast<StatusMark*>(page->row(u"사진·영상 저장 차단"_s)->trailing());
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->isOn(), locked);
        EXPECT_EQ(mark->symbol(), locked ? "checkmark.circle.fill" : "xmark.circle.fill");
    }
}

TEST_F(SettingsPageTest, LaunchAtLogin) {
    // Fixes the answer about the tray, because the row's wording depends on it and the machine
    // running the test may have none.
    ui::setTrayShownForTest(true);
    auto page = make();
    Switch* s = page->toggle(u"loginItem"_s);
    SettingRow* row = page->row(u"로그인할 때 자동 실행"_s);
    EXPECT_FALSE(s->isChecked());
    EXPECT_EQ(row->detail(), u"컴퓨터를 켜면 트레이에서 조용히 시작해요"_s);
    s->click();
    EXPECT_TRUE(page->loginItem());
    EXPECT_TRUE(s->isChecked());
    // A separate object on the same folder shows that the click really wrote the entry, creating
    // the folder on the way.
    EXPECT_TRUE(LoginItem(model.shell.autostartFolder).enabled());
    EXPECT_FALSE(page->loginError());

    // A fresh page reads the entry again.
    auto again = make();
    EXPECT_TRUE(again->toggle(u"loginItem"_s)->isChecked());
    // This switch belongs to the first page, which still shows on, so the click turns the entry
    // off.
    s->click();
    EXPECT_FALSE(LoginItem(model.shell.autostartFolder).enabled());
    // The override is shared by the whole process, so it is lifted for the tests that follow.
    ui::setTrayShownForTest(std::nullopt);
}

// Where the desktop shows no tray, no row points to a tray icon: they say where the program is
// found again.
TEST_F(SettingsPageTest, NoTrayWordingWithoutATray) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray);
        ui::setTrayShownForTest(tray);
        auto page = make();
        const QString login = page->row(u"로그인할 때 자동 실행"_s)->detail();
        // Each wording must appear in exactly one of the two cases: the tray only with a tray, the
        // program menu only without.
        EXPECT_EQ(login.contains(u"트레이"_s), tray) << login.toStdString();
        EXPECT_EQ(login.contains(u"프로그램 메뉴"_s), !tray) << login.toStdString();
    }
    ui::setTrayShownForTest(std::nullopt);
}

TEST_F(SettingsPageTest, LaunchAtLoginIntoAFolderThatCannotBeWritten) {
    // No folder can be created under a name that a file holds, so this fails even when the tests
    // run as root, which ignores permission bits.
    QFile blocker(model.shell.autostartFolder);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto page = make();
    Switch* s = page->toggle(u"loginItem"_s);
    s->click();
    EXPECT_TRUE(page->loginError());
    EXPECT_FALSE(s->isChecked());  // shows the real state
    EXPECT_EQ(page->row(u"로그인할 때 자동 실행"_s)->detail(),
              u"데스크톱 설정의 자동 시작 프로그램에서 켜 주세요"_s);
}

TEST_F(SettingsPageTest, DamagedStoredOptionsShowTheFirstChoice) {
    // Two kinds of damage: a number that is no mode, and a string where a number belongs, even
    // though it spells the name of a style. Sensitivity is left unset and shows its normal
    // default.
    Store::defaults().set("checkMode", 9);
    Store::defaults().set("alertStyle", QString("blur"));
    auto page = make();
    EXPECT_EQ(page->checkModePicker()->currentText(), u"가볍게"_s);
    EXPECT_EQ(page->alertStylePicker()->currentText(), u"빨간 테두리 깜빡임"_s);
    EXPECT_EQ(page->sensitivityPicker()->currentText(), u"보통"_s);
}

// The share of a picture's pixels that are dark (the window's look), against light ones.
double darkShare(const QImage& img) {
    // Dark means a lightness below 64 on Qt's scale from 0 to 255. With 300 such pixels out of 400
    // the share is 0.75.
    int dark = 0, all = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x, ++all)
            if (img.pixelColor(x, y).lightness() < 64) ++dark;
    // An empty picture gives 0 instead of a division by zero, and so fails the checks that want
    // more than half.
    return all ? double(dark) / all : 0;
}

// What Qt draws itself, opened from the window's settings page: the pickers' lists and the live
// question wear the window's dark look, the question without an empty column where an icon
// would be; a menu opened from outside the window keeps the desktop's look.
TEST_F(SettingsPageTest, PopupsFromTheWindowWearItsDarkLook) {
    PanelController c(model);
    model.setPage(PanelModel::Page::settings);
    c.present();
    QApplication::processEvents();
    auto* page = c.window()->findChild<SettingsPage*>();
    ASSERT_TRUE(page);
    const QColor dark = Ink::palette().color(QPalette::Window);
    for (QComboBox* picker : {page->checkModePicker(), page->alertStylePicker()}) {
        picker->showPopup();
        // The list lives in a top-level window of its own, apart from the panel's, so the panel's
        // look does not prove the list's.
        QWidget* list = picker->view()->window();
        ASSERT_TRUE(list->isVisible());
        EXPECT_EQ(list->palette().color(QPalette::Window), dark);
        // A right palette does not prove that the style paints with it, so the pixels are counted
        // as well.
        EXPECT_GT(darkShare(list->grab().toImage()), 0.5);
        picker->hidePopup();
    }

    Q_EMIT page->checkModePicker()->activated(1);
    QMessageBox* ask = page->liveAlert();
    ASSERT_TRUE(ask);
    QApplication::processEvents();
    ASSERT_TRUE(ask->isVisible());
    EXPECT_EQ(ask->palette().color(QPalette::Window), dark);
    EXPECT_GT(darkShare(ask->grab().toImage()), 0.5);
    // These are the object names Qt gives the labels inside a QMessageBox; there is no public
    // accessor for them.
    auto* title = ask->findChild<QLabel*>(u"qt_msgbox_label"_s);
    auto* line = ask->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
    ASSERT_TRUE(title && line);
    // The texts start at the left margin, where the buttons do: no empty column for an icon.
    const QMargins margins = ask->layout()->contentsMargins();
    EXPECT_EQ(title->x(), margins.left());
    EXPECT_EQ(line->x(), margins.left());
    ask->reject();

    // A menu without a parent inherits nothing from the window. It would turn dark only if the
    // look had been set for the whole application.
    QMenu loose;
    loose.addAction(u"확인"_s);
    loose.popup(QPoint(0, 0));
    EXPECT_NE(loose.palette().color(QPalette::Window), dark);
    loose.close();
}

// Every switch on the page reads as its row's title to assistive technology, as a check box
// whose value is "켬" or "끔" with its state; so does the time field.
TEST_F(SettingsPageTest, SwitchesReadAsTheirRowsWithTheirState) {
    auto page = make();
    int seen = 0;
    // Found by type and not from a list of names, so a switch added later is checked too.
    for (Switch* s : page->findChildren<Switch*>()) {
        SettingRow* row = nullptr;
        // Climbs from the switch to the nearest row around it. A switch outside any row ends with
        // null and fails the check below.
        for (QWidget* w = s; w && !row; w = w->parentWidget()) row = qobject_cast<SettingRow*>(w);
        ASSERT_TRUE(row);
        SCOPED_TRACE(row->title().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::CheckBox);
        EXPECT_EQ(a->text(QAccessible::Name), row->title());
        EXPECT_EQ(a->text(QAccessible::Value), s->isChecked() ? u"켬"_s : u"끔"_s);
        EXPECT_EQ(bool(a->state().checked), s->isChecked());
        ++seen;
    }
    // Keeps the loop from passing because it found nothing. The number has to change when a switch
    // is added or removed.
    EXPECT_EQ(seen, 9);

    Switch* pause = page->toggle(u"pauseOnBattery"_s);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pause);
    // The list is evaluated before the loop starts: a switch that is off gives true, then false,
    // so it is turned on and back off.
    for (bool on : {!pause->isChecked(), pause->isChecked()}) {
        // Uses the action a screen reader would call instead of click(), and that path has to
        // write the store as well.
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(pause->isChecked(), on);
        EXPECT_EQ(Store::pauseOnBattery(), on);
        EXPECT_EQ(a->text(QAccessible::Value), on ? u"켬"_s : u"끔"_s);
        EXPECT_EQ(bool(a->state().checked), on);
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page->endTimePicker())->text(QAccessible::Name),
              u"하루 마무리 알림"_s);
}

}  // namespace
}  // namespace sv
