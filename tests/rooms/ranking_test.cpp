// The ranking page's motion: on a new order the members' rows glide to their new places on
// the list's spring, and picking a group moves nothing of its own.
#include "cloud/cloud_fixture.h"
#include "panel/PanelModel.h"
#include "rooms/MateArt.h"
#include "rooms/Views.h"
#include "support/Frames.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "ui/Column.h"
#include "ui/Controls.h"
#include "ui/Fade.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

// isVisibleTo(w) asks whether a label would show if w did, so hidden labels are left out even when
// w itself is not on screen.
QStringList labels(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

// Handling one event can post another, such as a rebuild, hence several turns. With no event loop
// running, processEvents() leaves deleteLater() objects alive, so their deletion is sent by hand.
// Virtual time stands still throughout, so no motion moves on.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The list's rows by member id.
std::map<QString, QWidget*> rowsOf(rooms::RankingPage& page) {
    std::map<QString, QWidget*> out;
    for (QWidget* r : page.rankRows()->rows()) out[r->property("member").toString()] = r;
    return out;
}

}  // namespace

TEST(RankingMotion, RowsGlideToTheirNewPlacesAndAGroupPickHasNoMotionOfItsOwn) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    cloud.reset();
    test::TempStore settings;
    // The clock starts at a fixed moment, in seconds, and moves only by advance(), so each spring
    // can be stopped at a chosen frame.
    test::VirtualTime time{
        QDateTime(QDate(2026, 3, 5), QTime(20, 30), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0};
    test::MemorySecrets secrets;
    platform::QtHttpClient http;
    secrets.items["cloudUser"] = cloud::CloudUser{"me", "민지", "google", std::nullopt}.json();
    secrets.items["cloudRefresh"] = cloud.account("me").toUtf8();

    // Posture ranks me, 하준, 서준; focus the other way round.
    const double now = time.clock.now();
    auto member = [&](const char* gid, const char* uid, const char* name, double good,
                      qint64 focus) {
        cloud::MyStatus s;
        s.good = good;
        s.focus = focus;
        // The week's minutes include the day's, so the two are kept equal.
        s.weekFocus = focus;
        const cloud::Fields f = cloud::social::statusFields(s, QString::fromUtf8(name),
                                                            cloud::MateLook::sample(1), now);
        // encode() wraps a map as a value, {"mapValue": {"fields": ...}}, while a document takes
        // only the inner fields.
        return QJsonObject{
            {"path", QStringLiteral("groups/%1/members/%2")
                         .arg(QString::fromUtf8(gid), QString::fromUtf8(uid))},
            {"fields", cloud::Firestore::encode(f)["mapValue"].toObject()["fields"]}};
    };
    auto group = [](const char* gid, const char* name, const char* code, QVariantList members) {
        const cloud::Fields g{{"name", QString::fromUtf8(name)},
                              {"owner", "me"},
                              {"code", QString::fromUtf8(code)},
                              {"members", members}};
        return QJsonObject{
            {"path", QStringLiteral("groups/") + QString::fromUtf8(gid)},
            {"fields", cloud::Firestore::encode(g)["mapValue"].toObject()["fields"]}};
    };
    // Everything is in the cloud before Social exists, so its first read can already find both
    // groups.
    cloud.putMany(QJsonArray{
        group("g1", "아침 스터디", "12345671", {"me", "u2", "u3"}),
        group("g2", "저녁 스터디", "12345672", {"me", "u2"}), member("g1", "me", "민지", 0.9, 30),
        member("g1", "u2", "서준", 0.5, 90), member("g1", "u3", "하준", 0.7, 60),
        member("g2", "me", "민지", 0.9, 30), member("g2", "u2", "서준", 0.5, 90)});

    PanelModel model;
    model.setPage(panel::Page::ranking);
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    rooms::RankingPage page(model, auth, social);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(980, 1100);
    page.show();
    // Waits for all three members of g1 and for g2's entry. count() goes before at(), which would
    // throw on a group that has not been read yet.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto& m = social.members();
            return m.count(u"g1"_s) && m.at(u"g1"_s).size() == 3 && m.count(u"g2"_s);
        },
        60000));
    // groupID is a plain field, so setting it shows nothing until rebuild() is called.
    page.groupID = QStringLiteral("g1");
    page.rebuild();
    settle();
    // Lets the opening motions finish, so the places measured later start from rest. The limit of
    // 600 frames, 10 seconds of virtual time, keeps a motion that never rests from hanging the
    // test.
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    settle();
    ASSERT_TRUE(page.rankRows());
    ASSERT_TRUE(labels(&page).contains("민지 (나)"));
    // The distance from one row's top to the next: places 0, 1 and 2 are at 0, 58 and 116.
    const double pitch = 58;
    // The row widgets themselves, kept to prove that a rebuild reuses them. u3's is destroyed by
    // the second change, so later lookups go only to members listed in places.
    const std::map<QString, QWidget*> before = rowsOf(page);
    ASSERT_EQ(before.size(), 3u);

    struct Change {
        const char* name;
        std::function<void()> act;
        // Each staying member's place before and after, in rows; who leaves.
        std::map<QString, std::pair<int, int>> places;
        // Null when nobody leaves.
        const char* leaves;
        bool pageDissolves;  // the whole page cross-fades on the segments' spring
    };
    // Returns straight after the click, so the search does not go on over a page the click may be
    // changing. A missing label fails the test without stopping it.
    auto tap = [&](const char* label) {
        for (auto* c : page.findChildren<Capsule*>())
            if (c->text() == QString::fromUtf8(label) && c->isVisibleTo(&page)) return c->click();
        ADD_FAILURE() << "no segment " << label;
    };
    // Triggers the menu's action directly; the menu is never opened, so nothing blocks waiting for
    // it to close.
    auto pick = [&](const char* group) {
        for (auto* b : page.findChildren<QToolButton*>())
            if (b->menu() && b->isVisibleTo(&page))
                for (QAction* a : b->menu()->actions())
                    if (a->text() == QString::fromUtf8(group)) return a->trigger();
        ADD_FAILURE() << "no group " << group;
    };
    // The order of the entries matters, as the second starts where the first ends. By focus, u2
    // has 90 minutes, u3 60 and me 30, so me and u2 swap ends and u3 stays. In g2 only u2 and me
    // remain: u2 keeps place 0 and me moves from 2 to 1, where u3 was.
    const Change changes[] = {
        {"focus time",
         [&] { tap("집중 시간"); },
         {{"me", {0, 2}}, {"u3", {1, 1}}, {"u2", {2, 0}}},
         nullptr,
         true},
        {"a smaller group",
         [&] { pick("저녁 스터디"); },
         {{"u2", {0, 0}}, {"me", {2, 1}}},
         "u3",
         false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::map<QString, QWidget*> rows = rowsOf(page);
        // A QPointer turns null when its widget is destroyed, which is how the end of the loop
        // knows the row is gone.
        QPointer<QWidget> leaving(c.leaves ? rows.at(c.leaves) : nullptr);
        c.act();
        settle();  // the page builds again on the next turn
        MovingColumn& list = *page.rankRows();
        // Start: the same row widgets, still where they were.
        for (const auto& [id, place] : c.places) {
            // A row made anew would have no old place to glide from, so the widget must be the
            // same one, not just the same member.
            ASSERT_EQ(rowsOf(page).at(id), before.at(id)) << id.toStdString();
            EXPECT_NEAR(list.top(before.at(id)), place.first * pitch, 0.5) << id.toStdString();
        }
        if (leaving) {
            EXPECT_NEAR(list.shown(leaving), 1, 1e-9);
        }
        EXPECT_TRUE(Moving::anyRunning());
        // Only a segment tap lays a picture over the page; a group pick leaves the podium's own.
        bool pageGhost = false;
        // A picture counts as the page's when it is at least as wide as the list and over 600
        // high, on a page 1100 high.
        for (Ghost* g : page.findChildren<Ghost*>())
            if (g->width() >= page.rankRows()->width() && g->height() > 600) pageGhost = true;
        EXPECT_EQ(pageGhost, c.pageDissolves);
        // Midway (0.1 s of a 0.29 s spring): every moving row on its way, none past.
        for (int i = 0; i < 6; ++i) {
            time.advance(1.0 / 60);
            test::saveFrame(page, u"ranking-rows"_s);
        }
        for (const auto& [id, place] : c.places) {
            // Progress is measured as a share of the way, so one pair of bounds fits both
            // directions: at y = 58, me going from 0 to 116 and u2 going from 116 to 0 are each at
            // 0.5.
            const double y = list.top(before.at(id)), a = place.first * pitch,
                         b = place.second * pitch;
            // A row that keeps its place would divide by zero below; it must instead hold still
            // while the others pass.
            if (a == b) {
                EXPECT_NEAR(y, a, 0.5) << id.toStdString();
                continue;
            }
            EXPECT_GT((y - a) / (b - a), 0.3) << id.toStdString();
            EXPECT_LT((y - a) / (b - a), 0.9) << id.toStdString();
        }
        if (leaving) {
            EXPECT_GT(list.shown(leaving), 0.05);
            EXPECT_LT(list.shown(leaving), 0.9);
        }
        // Rest: every row in its place, the leaving one gone, no frame timer left.
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        // The leaving row and the faded pictures may still await deletion when the motion stops;
        // this carries it out before they are checked.
        settle();
        EXPECT_FALSE(Moving::anyRunning());
        for (const auto& [id, place] : c.places)
            EXPECT_NEAR(list.top(before.at(id)), place.second * pitch, 0.5) << id.toStdString();
        // Counts the rows as well, so one left behind fails here: three after the first change,
        // two after the second.
        EXPECT_EQ(rowsOf(page).size(), c.places.size());
        EXPECT_FALSE(leaving);
        EXPECT_FALSE(page.findChild<Ghost*>());
    }
    const QString shots = qEnvironmentVariable("SV_SHOTS", QStringLiteral("/tmp/shots-cloud"));
    // save() does not create folders, and its result is checked below.
    QDir().mkpath(shots);
    EXPECT_TRUE(page.grab().save(shots + "/ranking-rows.png"));
    cloud::CloudConfig::install(std::nullopt);
}
