// Live detection, naming and sweeps of the camera watch.
#include "watch_rig.h"

#include "camerawatch/CameraPage.h"
#include "support/Wait.h"
#include "system/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>

#include "platform/camerawatch/DesktopNames.h"

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

TEST_F(WatchTest, OwnCaptureIsNotAnotherApplication) {
    CameraWatch& w = make(false);
    w.start();
    w.setSelfActive(true);
    devices.set(true);
    EXPECT_FALSE(w.liveEventID());

    // The device still runs just after the own capture stopped: not attributed yet.
    w.setSelfActive(false);
    time.advance(0.5);
    devices.set(true);
    EXPECT_FALSE(w.liveEventID());
    // 1.6 s after the stop another application really holds it.
    time.advance(1.2);
    ASSERT_TRUE(w.liveEventID());
    EXPECT_EQ(w.liveEvent()->app, u"확인 중"_s);
    EXPECT_EQ(w.statusLine(), u"지금 다른 앱이 카메라 사용 중 · 확인 중"_s);

    // Without a link the event is reported once, unresolved, and named unknown.
    time.advance(0.3);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].resolved);
    EXPECT_EQ(w.liveEvent()->app, u"알 수 없음"_s);

    time.advance(10);
    devices.set(false);
    EXPECT_FALSE(w.liveEventID());
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0].summary(), u"카메라 켜짐 · 10초 동안"_s);
}

// Devices that leave the own use out: another's use that begins while the own check holds the
// camera is recorded as any other, and so is one just after it stopped.
TEST_F(WatchTest, DevicesThatLeaveTheOwnUseOutSeeUsesDuringTheOwnCheck) {
    devices.apart = true;
    CameraWatch& w = make(false);
    w.start();
    w.setSelfActive(true);
    devices.set(true);
    ASSERT_TRUE(w.liveEventID());
    time.advance(2);
    devices.set(false);
    EXPECT_FALSE(w.liveEventID());

    w.setSelfActive(false);
    time.advance(0.5);
    devices.set(true);
    ASSERT_TRUE(w.liveEventID());
    time.advance(1);
    devices.set(false);
    ASSERT_EQ(w.events().size(), 2u);
    EXPECT_EQ(w.events()[1].summary(), u"카메라 켜짐 · 2초 동안"_s);
    EXPECT_EQ(w.events()[1].app, u"알 수 없음"_s);
}

TEST_F(WatchTest, TheIndicatorStreamNamesAndEndsUsesDuringOwnCapture) {
    CameraWatch& w = make();
    w.start();
    answer("");  // the first sweep
    requests();
    w.setSelfActive(true);
    devices.set(true);
    time.advance(7.9);
    EXPECT_TRUE(requests().isEmpty());
    time.advance(0.1);
    EXPECT_EQ(requests(), QStringList{"S 1"});
    answer("");
    EXPECT_TRUE(w.streaming());

    const QByteArray me = R"({"name":"Sorvelimak","id":"kr.vostrel.sorvelimak"})";
    link->receive(push(me));
    EXPECT_FALSE(w.liveEventID());

    const QByteArray call = R"({"name":"Call","id":"/srv/call/call"})";
    link->receive(push(me + ',' + call));
    ASSERT_TRUE(w.liveEventID());
    EXPECT_EQ(w.liveEvent()->app, "Call");
    EXPECT_EQ(w.liveEvent()->path, "/srv/call/call");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].resolved);
    EXPECT_EQ(reports[0].note, u"설치 폴더 밖 프로그램"_s);

    // The same list again changes nothing.
    const int before = changes;
    link->receive(push(me + ',' + call));
    EXPECT_EQ(changes, before);

    // Only we use it now: the other use ends though the device runs on.
    time.advance(4);
    link->receive(push(me));
    EXPECT_FALSE(w.liveEventID());
    EXPECT_EQ(w.events()[0].summary(), u"카메라 켜짐 · 4초 동안 · 주의: 설치 폴더 밖 프로그램"_s);

    w.setSelfActive(false);
    EXPECT_EQ(requests(), QStringList{"S 0"});
}

// Asking whether a camera runs scans every process's open files: a burst of pushes, however
// fast, is looked at once at its start and once at the end of the interval, with the last list.
TEST_F(WatchTest, ABurstOfPushesIsLookedAtOncePerInterval) {
    CameraWatch& w = make();
    w.start();
    answer("");
    w.setSelfActive(true);
    devices.set(true);
    time.advance(8);
    answer("");
    ASSERT_TRUE(w.streaming());
    const int before = devices.looks;
    for (int i = 0; i < 200; ++i)
        link->receive(
            push(QByteArray(R"({"name":")") + (i % 2 ? "B" : "A") + R"(","id":"/usr/bin/x"})"));
    EXPECT_EQ(devices.looks, before + 1);
    time.advance(CameraWatch::kPushLookInterval);
    EXPECT_EQ(devices.looks, before + 2);
    ASSERT_EQ(w.others().size(), 1);
    EXPECT_EQ(w.others()[0].name, "B");
    time.advance(5);
    EXPECT_EQ(devices.looks, before + 2);
}

TEST_F(WatchTest, NamingFallsBackFromTheIndicatorToTheRecords) {
    Store::setLastSweep(time.clock.now());
    CameraWatch& w = make();
    devices.set(true);
    w.start();
    answer("");  // sweep
    requests();
    ASSERT_TRUE(w.liveEventID());
    const double at = time.clock.now();
    const QByteArray onlyMe = R"({"time":1,"cams":[{"name":"S","id":"kr.vostrel.sorvelimak"}]})"
                              "\n";
    for (int i = 0; i < 3; ++i) {
        time.advance(i == 0 ? 0.3 : 0.6);
        const QStringList r = requests();
        ASSERT_EQ(r.size(), 1) << i;
        EXPECT_TRUE(r[0].startsWith("I ")) << r[0].toStdString();
        answer(onlyMe);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].resolved);
    // The window reaches 60 s back: the camera never idled while watched.
    EXPECT_EQ(requests(), QStringList{"C " + timeText(at - 60) + " " + timeText(at + 2)});
    answer(record(true, at, "c1@1", "/usr/bin/zeta") +
           record(false, at - 3, "p1", "/usr/bin/app1", true) +
           record(false, at - 2, "p2", "/usr/bin/app2") +
           record(false, at - 1, "p3", "/usr/bin/app3", true));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].resolved);
    EXPECT_EQ(w.liveEvent()->app, "app2");
    EXPECT_EQ(w.liveEvent()->path, "/usr/bin/app2");
    EXPECT_FALSE(w.liveEvent()->suspicious);
    // The permission records became events too.
    EXPECT_EQ(w.events().size(), 4u);
}

// A helper slow to see who holds the camera (busy, or just started) has no record of its
// program when the use is named: the use is stored unnamed, and once it ends it is asked for
// again over its whole span, and named then, without a second announcement.
TEST_F(WatchTest, AUseNotNamedYetIsNamedOverItsWholeSpanOnceItEnds) {
    Store::setLastSweep(time.clock.now());
    CameraWatch& w = make();
    devices.set(true);
    w.start();
    answer("");  // sweep
    requests();
    const double at = time.clock.now();
    for (int i = 0; i < 3; ++i) {
        time.advance(i == 0 ? 0.3 : 0.6);
        ASSERT_EQ(requests().size(), 1) << i;
        answer("");
    }
    ASSERT_EQ(requests(), QStringList{"C " + timeText(at - 60) + " " + timeText(at + 2)});
    answer("");
    EXPECT_EQ(w.liveEvent()->app, u"알 수 없음"_s);
    ASSERT_EQ(reports.size(), 2u);

    time.advance(20);
    const double end = time.clock.now();
    devices.set(false);
    ASSERT_EQ(requests(), QStringList{"C " + timeText(at - 60) + " " + timeText(end + 2)});
    answer(record(true, at + 8, "c1@1", "/usr/bin/late"));
    EXPECT_EQ(w.events()[0].app, "late");
    EXPECT_EQ(reports.size(), 2u);
    // Named, it is not asked for again.
    time.advance(60);
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(WatchTest, ClientRecordsNameTheUseWhenNoPermissionRecordDoes) {
    struct Case {
        QByteArray records;
        QString app;
        QString path;
    };
    const double at = time.clock.now();
    const Case cases[] = {
        {record(true, at - 3, "c1", "/tmp/B") + record(true, at - 2, "c2", "/opt/A") +
             record(true, at - 1, "c3", "/x/B"),
         "A, B", "/tmp/B"},
        {"", u"알 수 없음"_s, ""},
        {record(false, at - 3, "k", "", true, "org.only.Id"), "org.only.Id", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.toStdString());
        reports.clear();
        CameraWatch& w = make();
        w.clear();
        devices.on = true;
        w.watchDevices();
        ASSERT_TRUE(w.liveEventID());
        const QString id = *w.liveEventID();
        w.attribute(id, time.clock.now(), 10);
        answer(c.records);
        const auto e = w.liveEvent();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->app, c.app);
        EXPECT_EQ(e->path, c.path);
        devices.on = false;
        w.evaluate();
        drop();
    }
}

TEST_F(WatchTest, NotesAndInstallFolders) {
    struct Case {
        QString path;
        std::optional<QString> note;
    };
    const QString outside = u"설치 폴더 밖 프로그램"_s;
    const Case cases[] = {
        {"", std::nullopt},
        {"/usr/bin/cheese", std::nullopt},
        {"/opt/zoom/zoom", std::nullopt},
        {"/tmp/tool", outside},
        {QDir::homePath() + "/.local/share/flatpak/app/x/bin/x", std::nullopt},
        {QDir::homePath() + "/bin/tool", outside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraWatch::outside(c.path), c.note) << c.path.toStdString();
    EXPECT_EQ(CameraWatch::appName("/tmp/tool", "id"), "tool");
    EXPECT_EQ(CameraWatch::appName("", "id"), "id");
    EXPECT_EQ(CameraWatch::appName("", ""), u"알 수 없음"_s);

    // A use that starts while the screen is locked keeps that note over the outside one.
    CameraWatch& w = make(false);
    w.start();
    Power::setScreenLocked(true);
    devices.set(true);
    EXPECT_EQ(w.liveEvent()->suspicious, u"화면이 잠긴 사이 켜졌어요"_s);
    w.resolve(*w.liveEventID(), {{"T", "/tmp/tool"}});
    EXPECT_EQ(w.liveEvent()->suspicious, u"화면이 잠긴 사이 켜졌어요"_s);
    Power::setScreenLocked(false);
    devices.set(false);
    power.idle = 200;
    devices.set(true);
    EXPECT_EQ(w.liveEvent()->suspicious, u"자리를 비운 사이 켜졌어요"_s);

    // Unseen counts noted events newer than the last look; clearing keeps the live one.
    EXPECT_EQ(w.unseen(), 2);
    w.markSeen();
    EXPECT_EQ(w.unseen(), 0);
    w.clear();
    ASSERT_EQ(w.events().size(), 1u);
    EXPECT_EQ(w.events()[0].id, *w.liveEventID());
}

TEST_F(WatchTest, SweepWindowsAndSchedule) {
    struct Case {
        std::optional<double> lastAgo;
        double fromAgo;
        bool battery;
        double next;
    };
    const Case cases[] = {
        {std::nullopt, 7200, false, 600}, {1800, 1800, true, 1800}, {5 * 3600, 7200, false, 600}};
    for (const Case& c : cases) {
        const double now = time.clock.now();
        if (c.lastAgo)
            Store::setLastSweep(now - *c.lastAgo);
        else
            Store::setLastSweep(std::nullopt);
        power.battery = c.battery;
        CameraWatch& w = make();
        w.sweep();
        w.sweep();  // outstanding: nothing more
        EXPECT_EQ(requests(), QStringList{"Q " + timeText(now - c.fromAgo) + " " + timeText(now)});
        time.advance(5);
        answer("");
        EXPECT_EQ(Store::lastSweep(), now);  // the start, not the answer
        EXPECT_NEAR(time.scheduler.nextDue(), c.next, 1e-6);
        drop();
    }
}

TEST_F(WatchTest, NoSweepWhileTheHelperIsGone) {
    Store::setLastSweep(std::nullopt);
    CameraWatch& w = make();
    link->receive({});
    w.sweep();
    EXPECT_FALSE(w.sweeping());
    EXPECT_FALSE(Store::lastSweep());
    EXPECT_FALSE(w.readsAppNames());

    // Unpausing twice leaves one timer, 20 s after the second.
    w.setPaused(false);
    time.advance(5);
    w.setPaused(false);
    EXPECT_EQ(time.scheduler.pending(), 1u);
    EXPECT_NEAR(time.scheduler.nextDue(), 20, 1e-6);
    w.setPaused(true);
    EXPECT_FALSE(w.sweepPending());
}

QStringList said;

void hear(QtMsgType, const QMessageLogContext&, const QString& m) { said << m; }

qsizetype saidWith(const QString& part) {
    return std::count_if(said.begin(), said.end(),
                         [&](const QString& l) { return l.contains(part); });
}

// A helper that stops answering (stopped, deadlocked): the camera-on event waiting for a name
// is announced and named unknown within a few seconds, one line says why, and so does the page.
// Once it answers again it is left alone for a while, said once and on the page; then what was
// missed is swept, and an answer in time ends the spell.
TEST_F(WatchTest, AHelperThatStopsAnsweringIsSaidAndComesBack) {
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(hear);
    const double swept = time.clock.now() - 600;
    Store::setLastSweep(swept);
    CameraWatch& w = make();
    w.start();  // the sweep is asked, and nothing comes
    CameraPage page(w);
    devices.set(true);
    const double at = time.clock.now();
    time.advance(0.3);
    ASSERT_EQ(requests().size(), 2);  // the sweep, then the indicator
    time.advance(LogLink::kStuckAfter + 1);
    EXPECT_TRUE(w.helperStuck());
    EXPECT_FALSE(w.readsAppNames());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].resolved);
    EXPECT_EQ(w.liveEvent()->app, u"알 수 없음"_s);
    EXPECT_EQ(
        page.footnote()->text(),
        u"앱 이름을 읽던 도우미가 응답하지 않아 지금은 켜진 시각만 남겨요. 다시 응답하면 앱 이름도 다시 보여요."_s);
    EXPECT_EQ(Store::lastSweep(), swept);  // nothing was read
    EXPECT_TRUE(requests().isEmpty());
    time.advance(60);
    EXPECT_EQ(saidWith("it has not answered a request"), 1);

    answer("");  // late, for the sweep, which waited for it
    answer("");  // and for the indicator
    EXPECT_GT(Store::lastSweep(), swept);
    EXPECT_FALSE(w.helperStuck());
    EXPECT_TRUE(w.helperResting());
    EXPECT_FALSE(w.readsAppNames());
    EXPECT_EQ(saidWith("it answers again, but slower than 6 s"), 1);
    EXPECT_TRUE(page.footnote()->text().startsWith(u"앱 이름을 읽던 도우미가 늦게 응답해"_s));
    EXPECT_TRUE(requests().isEmpty());

    time.advance(LogLink::kFirstRest);
    EXPECT_TRUE(w.readsAppNames());
    EXPECT_TRUE(page.footnote()->text().startsWith(u"앱 이름은 운영체제 권한 기록에서 읽어요."_s));
    // The use stored unnamed meanwhile is named now, and not announced again.
    const QStringList naming = requests();
    ASSERT_EQ(naming.size(), 1);
    EXPECT_TRUE(naming[0].startsWith("C ")) << naming[0].toStdString();
    answer(record(true, at + 0.1, "c9@1", "/usr/bin/zeta"));
    EXPECT_EQ(w.liveEvent()->app, "zeta");
    EXPECT_EQ(reports.size(), 1u);
    const double last = *Store::lastSweep();
    w.sweep();  // as the page's button does
    const QStringList asked = requests();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Q " + timeText(last))) << asked[0].toStdString();
    answer("");  // in time
    EXPECT_GT(Store::lastSweep(), last);
    qInstallMessageHandler(previous);
    EXPECT_EQ(saidWith("it answers in time again"), 1);
    EXPECT_EQ(saidWith("camera-log helper"), 3);
}

// A helper that answers every request in 7 s, a second past the wait: marked stuck, it answers,
// and is left alone 15 s, then 30, 60, 120 and 240 at most, instead of being asked again at once
// and stuck again at once. Its sweeps wait for their answers and complete, and over two minutes
// the log says it twice, not sixteen times a minute; nor more later.
TEST_F(WatchTest, ASlowHelperBacksOffAndIsSaidOnce) {
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(hear);
    const double start = time.clock.now();
    Store::setLastSweep(start - 600);
    CameraWatch& w = make();
    CameraPage page(w);
    w.start();
    std::vector<double> asked;
    std::deque<double> owed;
    for (int step = 0; step <= 240; ++step) {
        for (const QString& line : requests()) {
            asked.push_back(time.clock.now() - start);
            owed.push_back(time.clock.now());
            EXPECT_TRUE(line.startsWith("Q ")) << line.toStdString();
        }
        while (!owed.empty() && time.clock.now() - owed.front() >= 7 - 1e-9) {
            owed.pop_front();
            answer("");
        }
        time.advance(0.5);
    }
    EXPECT_EQ(asked, std::vector<double>{0});
    EXPECT_EQ(Store::lastSweep(), start);  // the sweep completed, late
    EXPECT_EQ(saidWith("camera-log helper"), 2) << said.join('\n').toStdString();

    // Each later sweep answers as late: the rest doubles up to its longest, and names are not
    // read meanwhile, as the page says.
    std::vector<int> rests;
    for (int sweep = 0; sweep < 6; ++sweep) {
        QStringList lines;
        for (int s = 0; s < 700 && lines.isEmpty(); ++s) {
            time.advance(1);
            lines = requests();
        }
        ASSERT_EQ(lines.size(), 1);
        time.advance(7);
        answer("");
        EXPECT_TRUE(w.helperResting());
        EXPECT_TRUE(page.footnote()->text().startsWith(u"앱 이름을 읽던 도우미가 늦게 응답해"_s));
        int waited = 0;
        for (; waited < 300 && !w.readsAppNames(); ++waited) time.advance(1);
        rests.push_back(waited);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(rests, (std::vector<int>{30, 60, 120, 240, 240, 240}));
    EXPECT_EQ(saidWith("camera-log helper"), 2) << said.join('\n').toStdString();
}

// Forged answers beside the user's stored history: 500 valid records dated inside each asked
// window, answered again and again. Events made from records keep to their share, pushing out
// older records only; the user's events are never pushed out, and the log says it once a
// minute.
TEST_F(WatchTest, FloodsOfRecordsNeverPushTheUsersHistoryOut) {
    for (const int floods : {2, 10}) {
        SCOPED_TRACE(floods);
        said.clear();
        const QtMessageHandler previous = qInstallMessageHandler(hear);
        const double now = time.clock.now();
        std::vector<WatchEvent> mine;
        for (int i = 0; i < 380; ++i) {
            WatchEvent e;
            e.id = "u" + QString::number(i);
            e.kind = i % 2 ? WatchEvent::Kind::request : WatchEvent::Kind::cameraOn;
            e.time = now - 3 * 86400 - i * 60;
            if (e.kind == WatchEvent::Kind::cameraOn) e.end = e.time + 30;
            e.app = "A";
            mine.push_back(e);
        }
        WatchEvents::save(mine);
        Store::setLastSweep(now - 3600);
        CameraWatch& w = make();
        w.start();
        const auto users = [&w] {
            return std::count_if(w.events().begin(), w.events().end(),
                                 [](const WatchEvent& e) { return e.id.startsWith('u'); });
        };
        for (int f = 0; f < floods; ++f) {
            ASSERT_EQ(requests().size(), 1);
            QByteArray flood;
            const double at = time.clock.now();
            for (int i = 0; i < 500; ++i)
                flood += record(false, at - 1 - i * 0.05,
                                QString("f%1-%2-%3").arg(floods).arg(f).arg(i), "/tmp/forged");
            answer(flood);
            EXPECT_EQ(users(), 380);
            EXPECT_LE(w.events().size(), WatchEvents::kCap);
            time.advance(30);
            w.sweep();
        }
        EXPECT_EQ(w.events().size(), WatchEvents::kCap);
        EXPECT_EQ(w.events().front().id, QString("r:f%1-%2-0").arg(floods).arg(floods - 1));
        EXPECT_EQ(w.events().back().id, "u379");
        // Said at once, then once a minute at most.
        const qsizetype lines = saidWith("from the helper's records left out");
        EXPECT_EQ(lines, 1 + ((floods - 1) * 30 + 59) / 60);
        drop();
        qInstallMessageHandler(previous);
        CameraWatch& again = make(false);
        EXPECT_EQ(std::count_if(again.events().begin(), again.events().end(),
                                [](const WatchEvent& e) { return e.id.startsWith('u'); }),
                  380);
        drop();
        Store::defaults().remove(QString::fromLatin1(keys::watchEvents));
        time.advance(120);
    }
}

// A camera use's length comes from the clock that does not step, whatever the wall clock did
// meanwhile; and a seen mark left ahead of the clock (set back since the page was opened) is
// taken as now, so that the next warning counts as unseen.
TEST_F(WatchTest, TheClockStepsNeitherLengthenUsesNorHideWarnings) {
    for (const double step : {86400.0, -3600.0}) {
        SCOPED_TRACE(step);
        CameraWatch& w = make(false);
        w.start();
        devices.set(true);
        time.advance(1);
        time.clock.step(step);
        time.advance(1);
        devices.set(false);
        ASSERT_FALSE(w.events().empty());
        const WatchEvent& e = w.events().front();
        ASSERT_TRUE(e.end);
        EXPECT_DOUBLE_EQ(*e.end - e.time, 2);
        EXPECT_EQ(e.summary(), u"카메라 켜짐 · 2초 동안"_s);
        drop();
    }

    power.idle = 600;  // away: a use is a warning
    CameraWatch& w = make(false);
    w.start();
    w.markSeen();
    time.clock.step(-3600);
    time.advance(60);
    devices.set(true);
    EXPECT_EQ(w.unseen(), 1);
    EXPECT_LE(Store::watchSeenAt(), time.clock.now());
    devices.set(false);
    // Started with a mark ahead: the same.
    drop();
    Store::setWatchSeenAt(time.clock.now() + 86400);
    CameraWatch& again = make(false);
    again.start();
    time.advance(5);
    devices.set(true);
    EXPECT_EQ(again.unseen(), 2);
}

// A settings file grown by long records before the bounds (20 MB of events older than the
// user's own) is read off the main thread, nothing of it written meanwhile, and trimmed.
TEST_F(WatchTest, AGrownStoredListIsTrimmedOffTheMainThread) {
    const double now = time.clock.now();
    QJsonArray stored;
    for (int i = 0; i < 50; ++i) {
        WatchEvent e;
        e.id = "u" + QString::number(i);
        e.time = now - 3600 - i;
        e.end = e.time + 10;
        e.app = "A";
        stored.append(*e.toJson());
    }
    for (int i = 0; i < 400; ++i) {
        WatchEvent e;
        e.id = "f" + QString::number(i);
        e.kind = WatchEvent::Kind::request;
        e.time = now - 40 * 86400 - i;
        e.app = "F";
        e.path = '/' + QString(53000, 'p');
        stored.append(*e.toJson());
    }
    const QByteArray grown = QJsonDocument(stored).toJson(QJsonDocument::Compact);
    ASSERT_GT(grown.size(), 20 << 20);
    Store::setWatchEvents(grown);
    CameraWatch& w = make(false);
    // A camera turned on while it is read is kept, and nothing is written meanwhile.
    devices.on = true;
    w.watchDevices();
    ASSERT_TRUE(w.liveEventID());
    EXPECT_EQ(Store::watchEvents()->size(), grown.size());
    ASSERT_TRUE(waitUntil([&] { return w.events().size() > 1; }));
    ASSERT_GT(w.events().size(), 51u);
    ASSERT_LT(w.events().size(), 80u);
    EXPECT_EQ(w.events()[0].id, *w.liveEventID());
    EXPECT_EQ(w.events()[1].id, "u0");
    EXPECT_EQ(w.events()[50].id, "u49");
    EXPECT_TRUE(w.events()[51].id.startsWith('f'));
    EXPECT_LE(Store::watchEvents()->size(), WatchEvents::kBytesCap);
}

TEST_F(WatchTest, MergeFoldsChecksAndSkipsSeenRecords) {
    CameraWatch& w = make();
    const double t = 1.8e9;
    auto check = [](double at, const QString& key) {
        return *CameraRecord::fromJson(*parseObject(record(false, at, key, "/usr/bin/cam", true)));
    };
    auto request = [](double at, const QString& key) {
        return *CameraRecord::fromJson(*parseObject(record(false, at, key, "/usr/bin/cam")));
    };
    CameraRecord acted = request(t + 900, "act");
    acted.actor = "/tmp/helper";
    w.merge({check(t, "a"), check(t + 300, "b"), check(t + 599, "c"), check(t + 600, "d"),
             request(t + 700, "r1"), request(t + 701, "r2"), acted});
    w.merge({check(t, "a"), request(t + 700, "r1")});  // seen before: nothing new
    const auto& e = w.events();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].id, "r:act");
    EXPECT_EQ(e[0].path, "/tmp/helper");
    EXPECT_EQ(e[0].app, "cam");
    EXPECT_EQ(e[0].suspicious, u"설치 폴더 밖 프로그램"_s);
    EXPECT_EQ(e[3].count, 1);  // t + 600 starts anew
    EXPECT_EQ(e[4].count, 3);
    EXPECT_EQ(e[4].summary(), u"카메라 권한 확인 · 3회"_s);
    EXPECT_EQ(w.statusLine(), u"지난 하루 다른 앱 · 카메라 켜짐 0회 · 권한 요청 7건"_s);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST(AppNames, DesktopEntriesNameTheirPrograms) {
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications");
    const QString program = data.path() + "/bin/video-call";
    QDir(data.path()).mkpath("bin");
    QFile(program).open(QIODevice::WriteOnly);
    QFile entry(data.path() + "/applications/org.example.Call.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(("[Desktop Entry]\nType=Application\nName=Video Call\nName[ko]=" +
                 u"화상 통화"_s.toUtf8() + "\nExec=env A=1 " + program.toUtf8() +
                 " %U\n[Desktop Action New]\nName=Other\nExec=/bin/false\n"));
    entry.close();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    platform::reloadDesktopApps();

    EXPECT_EQ(CameraWatch::appName(program, "ignored"), u"화상 통화"_s);
    EXPECT_EQ(CameraWatch::appPath("org.example.Call"), QFileInfo(program).canonicalFilePath());
    EXPECT_EQ(CameraWatch::appPath("/opt/x/y"), "/opt/x/y");
    EXPECT_EQ(CameraWatch::appPath("no.such.App"), "");

    qputenv("XDG_DATA_HOME", saved);
    platform::reloadDesktopApps();
}

}  // namespace
}  // namespace sv::test
