// Two people meet in one room through the pages, against the local stand-in: one creates a
// group from the groups page, the other joins with the eight digits, and each room shows the
// other member with their state after one refresh.
#include "cloud/cloud_fixture.h"
#include "panel/PanelModel.h"
#include "rooms/Views.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>

using namespace sv;

namespace {

// One member's whole program in small: stored sign-in, HTTP client, model and groups page of their
// own. Two of them in one process share nothing but the cloud, so what one page shows of the other
// came through it.
struct Person {
    Person(test::FakeCloud& cloud, const QString& uid, const QString& name) {
        // Both entries are stored before CloudAuth is built on them, so neither person goes
        // through a browser sign-in.
        secrets.items["cloudUser"] = cloud::CloudUser{uid, name, "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud.account(uid).toUtf8();
        auth = std::make_unique<cloud::CloudAuth>(secrets, http);
        social = std::make_unique<cloud::Social>(*auth, http);
        page = std::make_unique<rooms::GroupsPage>(model, *auth, *social);
        // Lets show() lay the page out and make its children visible to Qt without putting a
        // window on the screen.
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->resize(980, 900);
        page->show();
    }
    // Takes labels at any depth, hidden ones included. Texts on buttons are not in it.
    QStringList shown() const {
        QStringList out;
        for (QLabel* l : page->findChildren<QLabel*>()) out << l->text();
        return out;
    }
    // The text must match exactly; the first match wins, and null comes back when there is none.
    QAbstractButton* button(QWidget* in, const QString& text) const {
        for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Declaration order matters: members are destroyed from the bottom up, so the page goes before
    // the social and auth objects it was given, and those before the secrets and client.
    test::MemorySecrets secrets;
    platform::QtHttpClient http;
    PanelModel model;
    std::unique_ptr<cloud::CloudAuth> auth;
    std::unique_ptr<cloud::Social> social;
    std::unique_ptr<rooms::GroupsPage> page;
};

}  // namespace

TEST(Meeting, CreateJoinAndSeeEachOther) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    // The cloud is shared, so it is emptied before account() gives either person a token.
    cloud.reset();
    test::TempStore settings;
    Person a(cloud, "ua", "가을");
    Person b(cloud, "ub", "겨울");
    ASSERT_TRUE(test::waitUntil([&] { return a.social->loaded() && b.social->loaded(); }));
    QApplication::processEvents();

    // A: "새 모임" opens the create sheet; "만들기" creates and shows the invite sheet.
    a.button(a.page.get(), "새 모임")->click();
    QDialog* create = a.page->findChild<QDialog*>();
    ASSERT_TRUE(create);
    create->findChild<QLineEdit*>("input")->setText("같이 공부방");
    a.button(create, "만들기")->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return a.page->sheet() && a.page->sheet()->kind == rooms::Sheet::Kind::invite; }));
    // Copied, because B needs the code after A's sheet has been closed.
    const QString code = a.page->sheet()->group.code;
    ASSERT_EQ(code.size(), 8);
    // The create dialog may still be a child of the page, so the invite is picked by being
    // visible.
    QDialog* invite = nullptr;
    for (QDialog* d : a.page->findChildren<QDialog*>())
        if (d->isVisible()) invite = d;
    ASSERT_TRUE(invite);
    // The label splits the code in the middle: 12345678 reads "1234 5678".
    EXPECT_TRUE(invite->findChild<QLabel*>("code")->text() == code.left(4) + " " + code.mid(4));
    a.button(invite, "닫기")->click();
    QApplication::processEvents();

    // B: "코드로 들어가기", the digits as a friend would paste them, "들어가기".
    b.button(b.page.get(), "코드로 들어가기")->click();
    QDialog* join = b.page->findChild<QDialog*>();
    ASSERT_TRUE(join);
    // For 12345678 the field gets "코드: 1234-5678", so joining works only if the word, colon and
    // hyphen are dropped.
    join->findChild<QLineEdit*>("input")->setText("코드: " + code.left(4) + "-" + code.mid(4));
    b.button(join, "들어가기")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !b.social->groups().empty() && !b.page->sheet(); }));

    // Each publishes a status; one refresh later each room shows the other.
    cloud::MyStatus focus;
    focus.state = MateState::focus;
    cloud::MyStatus phone;
    phone.state = MateState::phone;
    a.social->publish(focus, true);
    b.social->publish(phone, true);
    // Both statuses must have been sent before either refresh, or one could read the room before
    // the other's status is in it.
    ASSERT_TRUE(test::waitUntil([&] {
        return a.social->sentState() == MateState::focus &&
               b.social->sentState() == MateState::phone;
    }));
    bool doneA = false, doneB = false;
    a.social->refresh([&] { doneA = true; });
    b.social->refresh([&] { doneB = true; });
    ASSERT_TRUE(test::waitUntil([&] { return doneA && doneB; }));
    QApplication::processEvents();
    EXPECT_TRUE(a.shown().contains("겨울"));
    // The state's words stand on a button, which shown() does not collect, so the buttons are
    // searched for them.
    bool phoneShown = false;
    for (QAbstractButton* x : a.page->findChildren<QAbstractButton*>())
        phoneShown |= x->text() == "휴대폰 보는 중";
    EXPECT_TRUE(phoneShown);
    EXPECT_TRUE(b.shown().contains("가을"));
    bool focusShown = false;
    for (QAbstractButton* x : b.page->findChildren<QAbstractButton*>())
        focusShown |= x->text() == "집중하는 중";
    EXPECT_TRUE(focusShown);
    // A new QImage holds undefined pixels, so it is filled before the page is drawn over it.
    QImage shot(a.page->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(QColor(0x0E, 0x11, 0x16));
    a.page->render(&shot);
    shot.save(qEnvironmentVariable("SV_SHOTS", "/tmp/shots-cloud") + "/meeting-a.png");
    cloud::CloudConfig::install(std::nullopt);
}
