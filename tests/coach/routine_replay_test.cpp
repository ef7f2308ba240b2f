// A whole routine played from recorded camera readings: the accuracy it earns is known.
#include "support/Paths.h"
#include "coach_rig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;

namespace sv::test {
namespace {

// Gives nullopt for anything but a two-element array. A missing key reads as an undefined value,
// whose array is empty, so a landmark the recording leaves out simply stays unset.
std::optional<QPointF> point(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    if (a.size() != 2) return std::nullopt;
    return QPointF(a[0].toDouble(), a[1].toDouble());
}

// A reading must carry both eyes as coordinate pairs, because they are dereferenced unchecked;
// nose and shoulders may be missing. The face ratio is assigned only when its key exists, so an
// absent one is not turned into a measured 0.
Measurement front(const QJsonObject& o) {
    Measurement m;
    const QJsonArray size = o["size"].toArray();
    m.size = QSizeF(size[0].toDouble(), size[1].toDouble());
    m.eyeL = *point(o["eyeL"]);
    m.eyeR = *point(o["eyeR"]);
    m.yaw = o["yaw"].toDouble(0);
    m.nose = point(o["nose"]);
    m.shoulderL = point(o["shoulderL"]);
    m.shoulderR = point(o["shoulderR"]);
    if (o.contains("faceRatio")) m.faceRatio = o["faceRatio"].toDouble();
    return m;
}

// The head pair is required, since it is dereferenced unchecked. Torso and band are taken only as
// arrays of exactly four entries, and the fourth torso entry is a boolean, not a number.
SideBody side(const QJsonObject& o) {
    SideBody b(*point(o["head"]), o["headWidth"].toDouble());
    if (const QJsonArray t = o["torso"].toArray(); t.size() == 4)
        b.torso = SideBody::Torso{t[0].toDouble(), t[1].toDouble(), t[2].toDouble(), t[3].toBool()};
    if (const QJsonArray t = o["band"].toArray(); t.size() == 4)
        b.band = SideBody::Band{t[0].toDouble(), t[1].toDouble(), t[2].toDouble(), t[3].toDouble()};
    b.shoulderL = point(o["shoulderL"]);
    b.shoulderR = point(o["shoulderR"]);
    b.confL = float(o["confL"].toDouble());
    b.confR = float(o["confR"].toDouble());
    b.elbowL = point(o["elbowL"]);
    b.elbowR = point(o["elbowR"]);
    b.wristL = point(o["wristL"]);
    b.wristR = point(o["wristR"]);
    if (o.contains("sideways")) b.sideways = o["sideways"].toBool();
    return b;
}

// These names are matched against the "phase" strings of the script, so a renamed case would
// silently stop its entries from applying.
QString phaseName(K k) {
    switch (k) {
        case K::frame:
            return "frame";
        case K::turn:
            return "turn";
        case K::ready:
            return "ready";
        case K::active:
            return "active";
        case K::switching:
            return "switching";
        case K::rest:
            return "rest";
        default:
            return "other";
    }
}

TEST(RoutineReplay, RecordedReadingsEarnAKnownAccuracy) {
    QFile file(test::testSource(QStringLiteral("data/coach/routine_readings.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject readings = doc["readings"].toObject();
    const QJsonArray script = doc["script"].toArray();

    CoachRig r;
    r.monitor->setBaseline(frontBaseline());
    auto& s = r.start({"neckSide", "chest", "eyes"});
    s.begin();
    // The count-down number is left out on purpose of matching: going from 3 to 2 within ready
    // does not restart the tick count, while a change of side does.
    auto key = [&] { return std::make_tuple(s.index(), s.side(), s.phase().kind); };
    auto phaseKey = key();
    int inPhase = 0;
    int ticks = 0;
    // The cap turns a routine that never ends into a failed assertion below. At a tenth of a
    // second per tick, 5000 ticks are 500 seconds, well above the expected 107.
    while (s.phase().kind != K::done && ticks < 5000) {
        // Checked before the reading is chosen, so the first tick of a new phase already counts as
        // 0 and matches an entry starting there.
        if (key() != phaseKey) {
            phaseKey = key();
            inPhase = 0;
        }
        QString name =
            s.current().turn ? doc["rest"]["side"].toString() : doc["rest"]["front"].toString();
        // There is no early exit, so the last matching entry wins where ranges overlap. A range
        // excludes its end: from 10 to 20 covers ticks 10 to 19.
        for (const QJsonValue& v : script) {
            const QJsonObject e = v.toObject();
            if (e["stretch"].toString() == s.current().id &&
                e["side"].toString() == (s.side() == Side::right ? "right" : "left") &&
                e["phase"].toString() == phaseName(s.phase().kind) &&
                inPhase >= e["from"].toInt() && inPhase < e["to"].toInt())
                name = e["reading"].toString();
        }
        const QJsonObject reading = readings[name].toObject();
        // Only front readings carry eyes, so that key decides which kind of frame is shown.
        if (reading.contains("eyeL"))
            r.show(front(reading));
        else
            r.showSide(side(reading));
        r.tick();
        ++inPhase;
        ++ticks;
    }
    ASSERT_EQ(s.phase().kind, K::done);
    ASSERT_TRUE(s.accuracy());
    EXPECT_DOUBLE_EQ(*s.accuracy(), 7.0 / 8.0);
    const auto& log = PostureLog::shared().stretches();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ids, (QStringList{"neckSide", "chest", "eyes"}));
    EXPECT_DOUBLE_EQ(*log[0].accuracy, 0.875);
    // Every side ran its whole motion: 2 × 25.6 + 35.7 + 20 seconds.
    EXPECT_NEAR(double(log[0].seconds), 106.9, 1.0);
}

}  // namespace
}  // namespace sv::test
