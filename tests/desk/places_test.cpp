/*
 * Checks how Places loads, edits and stores its list, and how location fixes choose the current
 * place. Places reads "places" and "placeCurrent" when it is built, so a test that needs a given
 * state writes those keys before calling make(). store.reopen() followed by make() plays a restart
 * from the file. The location tests speak through the fake provider that Places owns, and regular
 * lookups run on virtual time.
 */
#include "desk/Places.h"
#include "desk/DeskSetup.h"
#include "fakes.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Power.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace sv {
namespace {

using test::FakeLocation;

class PlacesTest : public ::testing::Test {
protected:
    // The Power flags are global and outlive the fixture. Left set, they would hold back lookups
    // in the tests that follow.
    ~PlacesTest() override {
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
    }
    // Places owns the fake, so loc and the returned reference last until the next make(). onChange
    // is set after construction, so nothing the constructor does is counted, and changes runs on
    // from one make() to the next.
    Places& make() {
        auto f = std::make_unique<FakeLocation>();
        loc = f.get();
        places = std::make_unique<Places>(std::move(f));
        places->onChange = [this] { ++changes; };
        return *places;
    }
    static QByteArray stored(const QJsonArray& a) {
        // Some tests compare these bytes with what Places writes, which needs the same compact
        // form.
        return QJsonDocument(a).toJson(QJsonDocument::Compact);
    }
    test::VirtualTime time;
    test::TempStore store;
    FakeLocation* loc = nullptr;
    std::unique_ptr<Places> places;
    int changes = 0;
};

TEST_F(PlacesTest, FirstRunMakesDefaultPlaceAndCopiesLegacyRecord) {
    DeskSetup legacy;
    legacy.seat = 41;
    // This old key names no place. The first place gets a copy under its own key, which saved()
    // reads, and the old record stays.
    Store::defaults().set("deskSetup", legacy.encoded());
    Places& p = make();
    ASSERT_EQ(p.list().size(), 1u);
    EXPECT_EQ(p.current().name, QStringLiteral("기본 자리"));
    EXPECT_EQ(p.current().kind, PlaceKind::other);
    EXPECT_EQ(p.current().radius, 150);
    EXPECT_TRUE(Store::defaults().typedData("places"));
    EXPECT_EQ(Store::defaults().typedString("placeCurrent"), place::idText(p.currentID()));
    EXPECT_EQ(DeskSetup::saved(), legacy);
    EXPECT_TRUE(Store::defaults().contains("deskSetup"));
}

TEST_F(PlacesTest, BadEntryKeepsTheGoodOnesAndTheUnreadableCopy) {
    Place good;
    good.name = "집";
    good.kind = PlaceKind::home;
    QJsonObject badKind = good.toJson();
    // The kinds used in these tests run from 0 to 5, so 6 is one past them. The new id keeps this
    // entry from being refused as a mere duplicate of the good one.
    badKind.insert("kind", 6);
    badKind.insert("id", QUuid::createUuid().toString());
    QJsonObject noRadius = Place().toJson();
    noRadius.remove("radius");
    const QByteArray data = stored({badKind, good.toJson(), noRadius, QJsonValue(3)});
    Store::defaults().set("places", data);
    Places& p = make();
    ASSERT_EQ(p.list().size(), 1u);
    EXPECT_EQ(p.list()[0], good);
    // Adding writes the list anew, and that would lose the entries that did not read had they not
    // been set aside.
    p.add("책상", PlaceKind::study, false);
    // The places that did not read, and only those, are kept aside.
    EXPECT_EQ(Store::defaults().typedData("places.unreadable"),
              stored({badKind, noRadius, QJsonValue(3)}));
}

// Every place of a stored list is kept, in its order, wherever the current place stands and
// whatever "placeCurrent" holds; nothing is set aside and nothing is written back. Once more
// places are added and the program starts again, every one of them is there.
TEST_F(PlacesTest, EveryStoredPlaceIsKept) {
    struct Case {
        const char* name;
        int count;
        int current;  // -1: "placeCurrent" names no place; -2: it is no id at all
    };
    const Case cases[] = {{"12, the current last", 12, 11},
                          {"12, the current names none", 12, -1},
                          {"20, the current in the middle", 20, 13},
                          {"20, the current is no id", 20, -2},
                          {"9, the current first", 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reopen();
        // The cases share one store, so whatever an earlier one left under these keys has to go
        // before the checks below.
        Store::defaults().remove("places.unreadable");
        Store::defaults().remove("placeCurrent.unreadable");
        QJsonArray list;
        std::vector<Place> made;
        for (int i = 0; i < c.count; ++i) {
            Place p;
            p.name = QStringLiteral("자리 %1").arg(i);
            p.kind = PlaceKind(i % 6);
            if (i % 3 == 0) p.latitude = 37.5 + i, p.longitude = 127.0;
            made.push_back(p);
            list.append(p.toJson());
        }
        const QByteArray data = stored(list);
        Store::defaults().set("places", data);
        Store::defaults().set("placeCurrent", c.current >= 0    ? place::idText(made[c.current].id)
                                              : c.current == -1 ? place::idText(QUuid::createUuid())
                                                                : QStringLiteral("부엌"));
        Places& p = make();
        EXPECT_EQ(p.list(), made);
        // An id that names no place and a text that is no id both fall back to the first place.
        EXPECT_EQ(p.currentID(), made[c.current >= 0 ? c.current : 0].id);
        EXPECT_FALSE(p.full());
        EXPECT_EQ(Store::defaults().typedData("places"), data);  // as it was
        EXPECT_FALSE(Store::defaults().contains("places.unreadable"));
        // Each can be made current.
        for (const Place& q : made) {
            // false marks the choice as made by hand; true would count it as made by location.
            p.select(q.id, false);
            EXPECT_EQ(p.current(), q);
        }
        const Place added = p.add(QStringLiteral("새 자리"), PlaceKind::cafe, false);
        EXPECT_EQ(p.list().size(), size_t(c.count + 1));
        EXPECT_EQ(p.currentID(), added.id);
        store.reopen();
        Places& again = make();
        ASSERT_EQ(again.list().size(), size_t(c.count + 1));
        // std::equal does not look at the length of the second list; the size asserted above keeps
        // it in range. The added place comes after the stored ones.
        EXPECT_TRUE(std::equal(made.begin(), made.end(), again.list().begin()));
        EXPECT_EQ(again.currentID(), added.id);
        EXPECT_FALSE(Store::defaults().contains("places.unreadable"));
    }
}

// 30,000 places (a file of some 4 MB): all are read and kept, the current one where it stands.
// The settings file has no room for more: none is added, and the list is written back whole.
TEST_F(PlacesTest, ThirtyThousandPlacesAreKeptWhole) {
    QJsonArray list;
    QUuid current;
    for (int i = 0; i < 30000; ++i) {
        Place p;
        p.name = QString("자리 %1").arg(i);
        p.kind = PlaceKind(i % 6);
        if (i % 2) p.latitude = 37.5 + i * 1e-5, p.longitude = 127.0;
        // The current place stands near the end, so a list cut short on reading would lose it.
        if (i == 29000) current = p.id;
        list.append(p.toJson());
    }
    Store::defaults().set("places", stored(list));
    Store::defaults().set("placeCurrent", place::idText(current));
    Places& p = make();
    ASSERT_EQ(p.list().size(), 30000u);
    EXPECT_EQ(p.currentID(), current);
    EXPECT_EQ(p.list()[29000].id, current);
    EXPECT_EQ(p.list().back().toJson(), list.last().toObject());
    EXPECT_TRUE(p.full());
    // A full list refuses the new place and returns the current one, so the caller still gets a
    // place that exists.
    const Place same = p.add("카페", PlaceKind::cafe, false);
    EXPECT_EQ(same.id, current);
    EXPECT_EQ(p.list().size(), 30000u);
    Place renamed = p.list()[5];
    renamed.name = QStringLiteral("다섯째");
    // Editing still works on a full list, and the write has to carry all 30000 entries back.
    p.update(renamed);
    EXPECT_FALSE(Store::defaults().contains("places.unreadable"));
    // A line of text names the first few and counts the rest.
    const QStringList named = place::named(p.list());
    // Eight names and one line for the rest: 30000 - 8 = 29992. Exactly eight places give eight
    // names and no such line.
    ASSERT_EQ(named.size(), 9);
    EXPECT_EQ(named.front(), QStringLiteral("자리 0"));
    EXPECT_EQ(named.back(), QStringLiteral("외 29992곳"));
    EXPECT_EQ(place::named(std::vector<Place>(p.list().begin(), p.list().begin() + 8)).size(), 8);
    store.reopen();
    Places& again = make();
    ASSERT_EQ(again.list().size(), 30000u);
    EXPECT_EQ(again.list()[5].name, QStringLiteral("다섯째"));
    EXPECT_EQ(again.currentID(), current);
}

// Places are added until the file's room for them is taken, and no further: the list and a
// desk record for each stay within it, and the last place added is there after a restart.
TEST_F(PlacesTest, AddingStopsWhereTheFileHasNoRoom) {
    DeskSetup widest;
    // Thirds, sevenths and long decimals need about as many digits as a double can take when
    // printed, which stretches the record. kDeskRecordBytes has to cover that length.
    widest.sitFit = 1.0 / 3, widest.slump = 2.0 / 3, widest.eyeAbove = 12.345678901234567;
    widest.eyeAhead = 61.234567890123456, widest.analyzedAt = 7.89e8 + 1.0 / 7;
    widest.deskKnown = true, widest.gapKnown = true, widest.feet = Feet::dangle;
    widest.height = 171.23456789012345, widest.offset = -10.123456789012345;
    EXPECT_LE(widest.encoded().size(), Places::kDeskRecordBytes);
    Place longest;
    longest.name = QString(Place::kNameField, u'가');
    longest.latitude = -37.123456789012345, longest.longitude = -127.12345678901234;
    // An array of one entry is that entry in brackets, so 2 bytes come off.
    EXPECT_LE(stored({longest.toJson()}).size() - 2, Places::kEntryBytes);

    // A list stored near the room, then filled by hand.
    QJsonArray list;
    // Each place is reckoned as a desk record of full size plus 100 bytes for its list entry.
    // Stopping 20 places short leaves the last stretch to add().
    const int start = int(Places::kRoomBytes / (Places::kDeskRecordBytes + 100)) - 20;
    for (int i = 0; i < start; ++i) {
        Place p;
        p.name = QStringLiteral("자리 %1").arg(i);
        list.append(p.toJson());
    }
    Store::defaults().set("places", stored(list));
    Places& p = make();
    // add() copies the current place's record to the new one, so every place added below carries
    // the widest record and uses up the room fast.
    DeskSetup::save(widest, p.current().setupKey());
    int added = 0;
    QUuid last;
    // The bound of 100 ends the loop should full() not turn true, and the check on added then
    // fails.
    while (!p.full() && added < 100) {
        last = p.add(QString(Place::kNameField, u'가'), PlaceKind::home, false).id;
        ++added;
    }
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 100);
    EXPECT_TRUE(p.full());
    const size_t count = p.list().size();
    // The refused add returns the current place, which is the last one that went in.
    EXPECT_EQ(p.add("하나 더", PlaceKind::cafe, false).id, last);
    EXPECT_EQ(p.list().size(), count);
    // Counts what is really stored: the bytes of the list and of each desk record found. Most of
    // the places put in by hand have no record.
    qsizetype used = Store::defaults().typedData("places")->size();
    for (const Place& q : p.list())
        if (const auto r = Store::defaults().typedData(q.setupKey())) used += r->size();
    EXPECT_LE(used, Places::kRoomBytes);
    store.reopen();
    EXPECT_EQ(make().list().size(), count);
    EXPECT_EQ(places->currentID(), last);
}

// A stored name is read as the name field takes it: a million characters cost nothing.
TEST_F(PlacesTest, AStoredNameIsReadAsTheNameFieldTakesIt) {
    Place huge;
    huge.name = QString(1000000, u'가');
    Place emoji;
    // The emoji takes two UTF-16 units, and the first of them falls on the last position allowed.
    // The whole emoji is dropped, which leaves the name one unit short of the limit.
    emoji.name = QString(Place::kNameField - 1, u'a') + QStringLiteral("😀");
    Store::defaults().set("places", stored({huge.toJson(), emoji.toJson()}));
    Places& p = make();
    ASSERT_EQ(p.list().size(), 2u);
    EXPECT_EQ(p.list()[0].name, QString(Place::kNameField, u'가'));
    // Never half a surrogate pair.
    EXPECT_EQ(p.list()[1].name, QString(Place::kNameField - 1, u'a'));
    EXPECT_EQ(place::shortName(p.list()[0].name), QString(16, u'가') + QStringLiteral("…"));
}

TEST_F(PlacesTest, CurrentFallsBackToFirst) {
    Place a, b;
    a.name = "a";
    b.name = "b";
    Store::defaults().set("places", stored({a.toJson(), b.toJson()}));
    for (const QString& cur : {QStringLiteral("nonsense"), place::idText(QUuid::createUuid())}) {
        Store::defaults().set("placeCurrent", cur);
        EXPECT_EQ(make().currentID(), a.id);
    }
    Store::defaults().set("placeCurrent", place::idText(b.id));
    EXPECT_EQ(make().currentID(), b.id);
}

TEST_F(PlacesTest, AddNamesCopiesRecordAndSelects) {
    Places& p = make();
    DeskSetup here;
    here.seat = 52;
    DeskSetup::save(here, p.current().setupKey());
    // A name of blanks becomes the name of the kind. The new place is made current with a copy of
    // the desk record, and onChange runs once for all of it.
    const Place cafe = p.add(QStringLiteral("   "), PlaceKind::cafe, false);
    EXPECT_EQ(cafe.name, QStringLiteral("카페"));
    EXPECT_EQ(p.currentID(), cafe.id);
    EXPECT_FALSE(p.chosenByLocation());
    EXPECT_EQ(DeskSetup::read(cafe.setupKey()), here);
    EXPECT_EQ(changes, 1);

    // The limit is twelve characters as a reader counts them, blanks in front included: two blanks
    // leave room for ten letters. A thumb with its skin tone is four UTF-16 units but counts as
    // one. A tab alone is blank and gives the kind's name.
    const struct {
        QString typed, stored;
    } names[] = {
        {QStringLiteral("  ") + QString(20, QLatin1Char('a')),
         QStringLiteral("  ") + QString(10, QLatin1Char('a'))},
        {QStringLiteral("우리집책상이있는동네의독서실"),
         QStringLiteral("우리집책상이있는동네의독")},
        {QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍"
                           "🏽"
                           "👍"
                           "🏽"),
         QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍"
                           "🏽"
                           "👍"
                           "🏽")},
        {QStringLiteral("\t"), QStringLiteral("학교")},
    };
    for (const auto& n : names) EXPECT_EQ(Places::addedName(n.typed, PlaceKind::school), n.stored);
}

TEST_F(PlacesTest, RemoveAndUpdate) {
    Places& p = make();
    const QUuid first = p.currentID();
    p.remove(p.current());  // the last place stays
    EXPECT_EQ(p.list().size(), 1u);
    // true asks for the new place to be located here, so its id waits in pendingHere().
    const Place second = p.add("b", PlaceKind::home, true);
    EXPECT_EQ(p.pendingHere(), second.id);
    // Makes sure there is a record, so that the check for its removal means something.
    DeskSetup::save(DeskSetup(), second.setupKey());
    changes = 0;
    // The current place goes, so the one left takes over and onChange runs.
    p.remove(second);
    EXPECT_EQ(p.currentID(), first);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(p.pendingHere());  // the request named the removed place
    EXPECT_FALSE(Store::defaults().contains(second.setupKey()));
    EXPECT_EQ(p.list().size(), 1u);

    Place other = p.add("c", PlaceKind::office, false);
    p.select(first, false);
    changes = 0;
    other.name = "";
    p.update(other);
    EXPECT_EQ(p.find(other.id)->name, "");  // an erased name is kept on update
    EXPECT_EQ(changes, 0);                  // not the current place
    p.update(Place());                      // unknown id
    EXPECT_EQ(p.list().size(), 2u);
    const auto before = Store::defaults().typedString("placeCurrent");
    // The place is current already, so only the way it was chosen changes: nothing is announced
    // and the stored id stays.
    p.select(first, true);
    EXPECT_TRUE(p.chosenByLocation());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Store::defaults().typedString("placeCurrent"), before);
}

TEST_F(PlacesTest, NearestPlaceWithTiesAndAccuracy) {
    Place a, b, c;
    a.name = "a", b.name = "b", c.name = "c";
    // 40 m north and 40 m south of the fix; c is 180 m east.
    const double lat = 37.5, lon = 127.0, m = 1.0 / 111195.0;
    a.latitude = lat + 40 * m, a.longitude = lon;
    b.latitude = lat - 40 * m, b.longitude = lon;
    Place unlocated;
    Store::defaults().set("places", stored({unlocated.toJson(), b.toJson(), a.toJson()}));
    Places& p = make();
    loc->fix(lat, lon, 10);
    // Both places are 40 m away, and b wins the tie because it stands first in the list. The place
    // without coordinates takes no part.
    EXPECT_EQ(p.currentID(), b.id);
    EXPECT_TRUE(p.chosenByLocation());

    c.latitude = lat;
    // A degree of longitude shrinks with the cosine of the latitude, so the metres are divided by
    // it.
    c.longitude = lon + 180 * m / std::cos(37.5 * 3.14159265358979 / 180);
    Store::defaults().set("places", stored({unlocated.toJson(), c.toJson()}));
    // Without a stored id the first place starts as current, here the one without coordinates.
    Store::defaults().remove("placeCurrent");
    Places& q = make();
    // c is 180 m off with a radius of 150. An accuracy of 100 does not reach it, so the two are
    // not added up, which would make 250. An accuracy of 200 covers the distance by itself.
    loc->fix(lat, lon, 100);
    EXPECT_EQ(q.currentID(), unlocated.id);
    EXPECT_FALSE(q.chosenByLocation());
    loc->fix(lat, lon, 200);
    EXPECT_EQ(q.currentID(), c.id);
}

TEST_F(PlacesTest, LookupSkippedWhileLockedUnlessSetHere) {
    Place a;
    a.latitude = 1, a.longitude = 2;
    Store::defaults().set("places", stored({a.toJson()}));
    Places& p = make();
    // With a located place in the list, start() asks at once and sets up the regular lookup.
    p.start();
    EXPECT_EQ(loc->requests, 1);
    EXPECT_TRUE(p.locating());
    EXPECT_TRUE(p.lookupScheduled());
    loc->fail();
    EXPECT_FALSE(p.locating());
    Power::setScreenLocked(true);
    // The interval passes under a locked screen without a request, but setHere() is the user's own
    // wish and asks all the same.
    time.advance(Places::kLookupInterval);
    EXPECT_EQ(loc->requests, 1);
    p.setHere(a.id);
    EXPECT_EQ(loc->requests, 2);
    Power::setScreenLocked(false);
    Power::setDisplaysAsleep(true);
    // Ends the request made by setHere(), so that the sleeping displays are what holds the next
    // lookup back.
    loc->fail();
    time.advance(Places::kLookupInterval);
    EXPECT_EQ(loc->requests, 2);
    Power::setDisplaysAsleep(false);
    // The timer has outlasted the skipped rounds and needs no new start().
    time.advance(Places::kLookupInterval);
    EXPECT_EQ(loc->requests, 3);
}

TEST_F(PlacesTest, StartWithoutLocatedPlaceDoesNothingUntilSetHere) {
    Places& p = make();
    // The default place has no coordinates, so there is nothing to compare a fix with and no
    // lookup is made.
    p.start();
    EXPECT_EQ(loc->requests, 0);
    EXPECT_FALSE(p.lookupScheduled());
    p.setHere(p.currentID());
    EXPECT_EQ(loc->requests, 1);
    // The fix answers the waiting setHere() and goes into the place as its coordinates. Now that a
    // place is located, regular lookups begin.
    loc->fix(10, 20, 5);
    EXPECT_EQ(p.current().latitude, 10);
    EXPECT_TRUE(p.chosenByLocation());
    EXPECT_FALSE(p.pendingHere());
    EXPECT_TRUE(p.lookupScheduled());
    EXPECT_EQ(loc->requests, 2);  // start() looked again
}

TEST_F(PlacesTest, AuthorizationStates) {
    Places& p = make();
    const QUuid id = p.currentID();
    loc->enabled = false;
    p.setHere(id);
    EXPECT_TRUE(p.denied());
    EXPECT_EQ(p.pendingHere(), id);  // services off: the request waits
    loc->enabled = true;
    // Unlike services that are switched off, a denial drops the request. The provider has not been
    // asked for a location in either case.
    loc->status = LocationProvider::Authorization::denied;
    p.setHere(id);
    EXPECT_FALSE(p.pendingHere());
    EXPECT_EQ(loc->requests, 0);
    // While access is undecided, permission and location are asked for together.
    loc->status = LocationProvider::Authorization::notDetermined;
    p.setHere(id);
    EXPECT_EQ(loc->authRequests, 1);
    EXPECT_EQ(loc->requests, 1);
    loc->setStatus(LocationProvider::Authorization::authorized);
    EXPECT_FALSE(p.denied());
    EXPECT_EQ(loc->requests, 2);  // asked again once access came
    // Clearing the coordinates does not withdraw the open request, so the next fix locates the
    // place again.
    p.clearLocation(id);
    loc->fix(1, 1, 1);
    EXPECT_TRUE(p.current().located());
    p.clearLocation(id);
    EXPECT_FALSE(p.current().located());
}

// An earlier run's places, taken on the settings page ("가져오기"), reach the list at once, and
// the next edit writes them with it: neither the old list written back nor the taken one lost.
TEST_F(PlacesTest, TakenPlacesReachTheListAndTheNextEditKeepsThem) {
    // The first make() stores the default place; those bytes serve below as the state the earlier
    // run started from.
    make();
    const QByteArray before = Store::defaults().typedData("places").value_or(QByteArray());
    Place home, office;
    home.name = "집";
    home.kind = PlaceKind::home;
    office.name = "사무실";
    office.kind = PlaceKind::office;
    const auto asData = [](const QByteArray& b) {
        // JSON has no type for raw bytes, so the copy holds them as base64 under "$data".
        return QJsonObject{{"$data", QString::fromLatin1(b.toBase64())}};
    };
    // The run changed the places while the file could not take them.
    const QJsonObject copy{{"places", asData(stored({home.toJson(), office.toJson()}))},
                           {"$base", QJsonObject{{"places", asData(before)}}},
                           {"$added", QJsonObject{}}};
    QFile file(store.path() + ".session.20261201-000000-1");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(copy).toJson());
    file.close();
    places.reset();
    // The session copy is picked up on opening, so its file has to be complete by now.
    store.reopen();
    ASSERT_EQ(Store::defaults().earlierRuns().offered.keys(), QStringList{"places"});
    Places& p = make();
    // What is offered is not yet taken: the default place stays the whole list until
    // takeOffered().
    ASSERT_EQ(p.list().size(), 1u);
    Store::defaults().takeOffered();
    ASSERT_EQ(p.list().size(), 2u);
    EXPECT_EQ(p.list()[0], home);
    // The old current place is not in the taken list, so the first of that list takes over.
    EXPECT_EQ(p.current().id, home.id);
    EXPECT_GE(changes, 1);
    // This writes the list Places holds in memory. Had it kept the old one, home and office would
    // be overwritten here.
    p.add("카페", PlaceKind::cafe, false);
    places.reset();
    store.reopen();
    const Places& again = make();
    ASSERT_EQ(again.list().size(), 3u);
    EXPECT_EQ(again.list()[1], office);
    // Once taken, the session file is gone and no copy is left over.
    EXPECT_TRUE(QDir(QFileInfo(store.path()).absolutePath())
                    .entryList({"defaults.json.session*"}, QDir::Files)
                    .isEmpty());
    EXPECT_TRUE(Store::defaults().sessionCopy().isEmpty());
}

}  // namespace
}  // namespace sv
