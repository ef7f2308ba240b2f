// The character sheet's save reaches the user's own seat, the ranking and the stored member
// record at once, against the local stand-in; no refresh in between.
#include "cloud/cloud_fixture.h"
#include "panel/PanelModel.h"
#include "rooms/MateArt.h"
#include "rooms/Views.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

using namespace sv;

namespace {

// Gathers text at any depth under w, skipping labels hidden within it, so both the presence and
// the absence of a name can be checked. Visibility is judged relative to w, not to the screen.
QStringList labels(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

// The figure of the seat tagged "나".
rooms::MateFigure* mySeat(QWidget* page) {
    // The figure is looked up again for each check rather than kept, so no pointer is held while
    // events run and the page may change its seats. Null means no visible seat has the tag.
    for (auto* f : page->findChildren<rooms::MateFigure*>())
        for (Tag* t : f->findChildren<Tag*>())
            if (f->isVisibleTo(page) && t->text() == "나") return f;
    return nullptr;
}

// The user's member record as the service holds it.
cloud::Member storedMe(test::FakeCloud& cloud) {
    // Reads the document afresh on each call, which lets a wait poll it until a write lands.
    const QJsonObject doc = cloud.docs()["groups/g1/members/me"].toObject();
    return cloud::Member::read("me", cloud::Firestore::decodeFields(doc["fields"]));
}

}  // namespace

TEST(MyCharacter, SavedNameAndLookReachMySeatTheRankingAndTheService) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    cloud.reset();
    test::TempStore settings;
    // The clock takes seconds, hence the division of the milliseconds: 20:30 in Seoul is 11:30 UTC
    // on the same day.
    test::VirtualTime time{
        QDateTime(QDate(2026, 3, 5), QTime(20, 30), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0};
    test::MemorySecrets secrets;
    platform::QtHttpClient http;
    secrets.items["cloudUser"] = cloud::CloudUser{"me", "민지", "google", std::nullopt}.json();
    secrets.items["cloudRefresh"] = cloud.account("me").toUtf8();

    const double now = time.clock.now();
    auto member = [&](const char* uid, const char* name, int look) {
        // Starts from a blank status and then overrides it with 30 minutes of focus. The check
        // near the end that the state is still focus depends on this seed.
        cloud::Fields f = cloud::social::statusFields(cloud::MyStatus{}, QString::fromUtf8(name),
                                                      cloud::MateLook::sample(look), now);
        f["state"] = QStringLiteral("focus");
        f["focus"] = QVariant::fromValue<qint64>(30);
        f["weekFocus"] = f["focus"];  // a day's focus is in its week's
        // encode() wraps the map as a value, so the inner "fields" object is taken out to form the
        // document's body.
        return QJsonObject{
            {"path", QStringLiteral("groups/g1/members/") + uid},
            {"fields", cloud::Firestore::encode(f)["mapValue"].toObject()["fields"]}};
    };
    const cloud::Fields group{{"name", "아침 스터디"},
                              {"owner", "me"},
                              {"code", "12345678"},
                              {"members", QVariantList{"me", "u2"}}};
    cloud.putMany(QJsonArray{
        QJsonObject{{"path", "groups/g1"},
                    {"fields", cloud::Firestore::encode(group)["mapValue"].toObject()["fields"]}},
        member("me", "민지", 0), member("u2", "서준", 1)});

    PanelModel model;
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    model.setPage(panel::Page::groups);
    rooms::GroupsPage room(model, auth, social);
    // Lets show() lay the page out and mark it visible without putting a window on the screen.
    room.setAttribute(Qt::WA_DontShowOnScreen);
    room.resize(980, 900);
    room.show();
    rooms::RankingPage ranking(model, auth, social);
    ranking.focusMetric = true;
    ranking.setAttribute(Qt::WA_DontShowOnScreen);
    ranking.resize(980, 900);
    ranking.show();
    ASSERT_TRUE(test::waitUntil([&] { return labels(&room).contains("민지 (나)"); }, 60000));
    ranking.rebuild();
    QApplication::processEvents();
    ASSERT_TRUE(labels(&ranking).contains("민지 (나)"));
    ASSERT_TRUE(mySeat(&room));
    // The seeded look must not already have item 9, or finding 9 after the save would prove
    // nothing.
    ASSERT_NE(mySeat(&room)->look().item, 9);

    // A new name and a crown, saved.
    bool closed = false;
    // Declared after auth, social and closed, so it is destroyed before the objects it refers to.
    std::unique_ptr<QWidget> sheet(rooms::meSheet(
        auth, social, [&] { closed = true; }, nullptr));
    sheet->findChild<QLineEdit*>("name")->setText("하늘");
    // The crown is found by its caption. If no button matches, nothing is clicked and the item
    // checks below fail.
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
        if (b->text() == "왕관") b->click();
    sheet->findChild<QAbstractButton*>("save")->click();
    // Checked with no wait: the sheet closes within the click itself, before the stored record is
    // polled for.
    ASSERT_TRUE(closed);

    // The room and the ranking follow before any refresh.
    ASSERT_TRUE(test::waitUntil([&] { return labels(&room).contains("하늘 (나)"); }, 60000));
    EXPECT_FALSE(labels(&room).contains("민지 (나)"));
    ASSERT_TRUE(mySeat(&room));
    EXPECT_EQ(mySeat(&room)->look().item, 9);
    ranking.rebuild();
    QApplication::processEvents();
    EXPECT_TRUE(labels(&ranking).contains("하늘 (나)"));
    EXPECT_FALSE(labels(&ranking).contains("민지 (나)"));

    // The stored record took the name and look; a refresh reads back the same.
    ASSERT_TRUE(test::waitUntil([&] { return storedMe(cloud).name == "하늘"; }, 60000));
    EXPECT_EQ(storedMe(cloud).look, cloud::MateLook::mine());
    EXPECT_EQ(storedMe(cloud).look.item, 9);
    EXPECT_EQ(storedMe(cloud).state, MateState::focus);  // the status stays as it was
    // The callback holds done by reference, so the wait also keeps it alive until the refresh
    // ends.
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 60000));
    QApplication::processEvents();
    EXPECT_TRUE(labels(&room).contains("하늘 (나)"));
    EXPECT_EQ(mySeat(&room)->look().item, 9);
    cloud::CloudConfig::install(std::nullopt);
}
