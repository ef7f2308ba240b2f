#pragma once
// The study-room records and their documents: a group with its scheduled sessions, a member
// as friends see it, the user's own published status, and the day and week keys.
#include "cloud/Firestore.h"
#include "cloud/Mate.h"
#include "focus/FocusTypes.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace sv::cloud {

// The focus mode; member documents store its raw value.
using UseMode = focus::UseMode;

struct GroupSession {
    static constexpr int kTitleLength = 20;  // characters
    enum class Repeat { none, daily, weekdays, weekly };
    static const std::array<Repeat, 4>& allRepeats();
    static QString rawValue(Repeat r);
    static QString repeatTitle(Repeat r);

    QString id;
    QString title;
    double start = 0;  // Unix seconds
    qint64 minutes = 60;
    Repeat repeats = Repeat::none;
    bool operator==(const GroupSession&) const = default;

    static GroupSession make(QString title, double start, qint64 minutes, Repeat repeats,
                             QString id = QString());
    static std::optional<GroupSession> fromFields(const Fields& map);
    Fields dictionary() const;
    // The start of the occurrence on the day holding `day`, or none.
    std::optional<double> startOn(double day) const;
    // The start of the occurrence running at t (today's tried first, then yesterday's).
    std::optional<double> running(double t) const;
    std::optional<double> startOnDate(const QDate& date) const;
};

struct StudyGroup {
    static constexpr int kNameLength = 20;  // characters
    static constexpr int kCodeLength = 8;   // digits
    // A document's member list beyond this is not read: the database admits far fewer, and
    // the members' documents come in one listing page of this size.
    static constexpr int kMaxMembers = 100;
    // No more sessions are saved, and no more are read.
    static constexpr int kMaxSessions = 40;
    QString id, name, owner, code;  // code: eight digits, or empty for none
    QStringList members;
    std::vector<GroupSession> sessions;
    bool operator==(const StudyGroup&) const = default;

    QString codeText() const;
    // The invitation page's address with the code as its query field.
    QString inviteLink() const;
    static StudyGroup fromDoc(const Doc& doc);
    // Whether text is an invitation code as this program writes them: eight ASCII digits.
    static bool isCode(const QString& text);
};

struct Member {
    static constexpr int kPlaceLength = 20;  // characters
    // What one member's document may cost (its JSON form): this program writes about 1 KB; a
    // costlier one is left out of the room, so that a few cannot pass the answer limit for all.
    static constexpr qint64 kMostBytes = 64 * 1024;
    // The day and week keys as this program writes them ("2026-03-05", "2026-53").
    static constexpr int kDayLength = 10, kWeekLength = 7;
    QString id, name;
    MateLook look;
    MateState state = MateState::offline;
    UseMode mode = UseMode::laptop;
    double at = 0;  // Unix seconds by the member's clock; the distant past when unknown
    // The service's stamp of the document's last write (Unix seconds): the same moment by the
    // server's clock, which no member sets. None when not known.
    std::optional<double> stamped;
    // Where the member wrote its figures: its zone's offset from UTC (seconds east) and the
    // first day of its week (Qt's numbering, Monday 1). None from an older version.
    std::optional<int> zone;
    std::optional<int> weekStart;
    QString day;
    std::optional<double> good;
    // Minutes of focus on its day and in its week: none when past what they can be (more than
    // its day or week had had when it wrote, a day above its week) or when its date does not
    // read.
    std::optional<qint64> focus = 0;
    qint64 checks = 0, turtle = 0, phone = 0;
    QString week;
    std::optional<double> weekGood;
    std::optional<qint64> weekFocus = 0;
    QString place;
    bool operator==(const Member&) const = default;

    // The dates a member's document may hold: from 1970 up to 2100. Another one does not read,
    // and its document gives no figures.
    static constexpr double kLatestDate = 4102444800.0;  // 2100-01-01 UTC
    // What a clock change (an hour) and rounding to whole minutes may add to a day's minutes.
    static constexpr qint64 kFigureSlack = 61;
    static constexpr qint64 kWeekMinutes = 7 * 24 * 60;

    // A uid that is not a clean id reads as empty. `stamp`: the document's update time as the
    // service sent it.
    static Member read(const QString& uid, const Fields& fields, const QString& stamp = {});
    // How long a state holds without a new one.
    static constexpr double kLiveFor = 360;
    // Computed against the present time. A state is aged by the service's time where the
    // reader knows it (social::serverNow) and the document carries the service's stamp; else
    // its date is aged by the service's time or, unknown, the reader's clock: one dated further
    // ahead than a state holds cannot be aged, and is offline for its clock (clockApart).
    MateState live() const;
    // How far (seconds) the member's date stands ahead of the time it is judged by, when it
    // reads as offline for that alone; none otherwise.
    std::optional<double> clockApart() const;
    // The member's present date where it wrote, by its own clock: its date then moved on by
    // the time that has passed since.
    QDate presentDate() const;
    // Its day's and week's figures are current for the member: the day and week it wrote them
    // on are the ones it is on now. A member whose day has passed shows none.
    bool today() const;
    bool thisWeek() const;
    std::optional<double> todayGood() const { return today() ? good : std::nullopt; }
    // 0 once its day or week has passed; none for a figure it cannot have (never ranked).
    std::optional<qint64> todayFocus() const {
        return focus ? std::optional<qint64>(today() ? *focus : 0) : std::nullopt;
    }
    std::optional<double> weekGoodValue() const { return thisWeek() ? weekGood : std::nullopt; }
    std::optional<qint64> weekFocusValue() const {
        return weekFocus ? std::optional<qint64>(thisWeek() ? *weekFocus : 0) : std::nullopt;
    }
};

struct MyStatus {
    MateState state = MateState::desk;
    UseMode mode = UseMode::laptop;
    std::optional<double> good;
    qint64 focus = 0, checks = 0, turtle = 0, phone = 0;
    std::optional<double> weekGood;
    qint64 weekFocus = 0;
    std::optional<QString> place;
    bool operator==(const MyStatus&) const = default;
};

namespace social {
// "2026-03-05" in the user's calendar and time zone.
QString dayKey(double t);
// "<week-based year>-<week>" following the user's first weekday ("2027-1").
QString weekKey(double t);
// The same of a date, and of a date with a given first weekday (Monday-first weeks are
// counted the ISO way, the others from the week of 1 January).
QString dayKeyOf(const QDate& d);
QString weekKeyOf(const QDate& d, Qt::DayOfWeek firstDay);
// The first weekday the user's weeks start on.
Qt::DayOfWeek firstWeekday();
QString randomID();
// The server's time at an elapsed clock's reading.
struct ServerClock {
    double server = 0, elapsed = 0;
    double at(double elapsedNow) const { return server + (elapsedNow - elapsed); }
};
// What this run knows of the server's time. `checked`: from its own write read back, the
// service's stamp of a write it knows the moment of; Dates tell nothing finer then, and one
// that disagrees is not believed. Else `heard`: from the answers' Dates, the first taken, one
// `apart` from it only once the next answer agrees (a lone jump is not taken), and none at all
// once the service's own stamps showed its Dates behind (`doubted`).
struct Learnt {
    std::optional<ServerClock> checked, heard, apart;
    bool doubted = false;
    // This run's last writes of the own member document: their dates (to the millisecond they
    // were made at) and the elapsed clock's reading as each was made.
    struct Sent {
        qint64 ms = 0;
        double elapsed = 0;
    };
    std::deque<Sent> sent;
};
// The one this program keeps (a test trying two programs in one process sets each one's aside).
Learnt& learnt();
// The present by the server's clock as far as this reader knows it from this run: from its
// own write the service stamped, read back (noteOwnWrite), else from the service's answers'
// Dates (noteServiceTime) while nothing contradicts them; moved on by the elapsed clock since,
// so a step of the reader's wall clock leaves it. None until then.
std::optional<double> serverNow();
// A write of the reader's own member document dated `at` (by the reader's clock) is being sent:
// when it comes back, its stamp tells the server's time at this moment on the elapsed clock.
void noteSending(double at);
// The reader's own member document came back with its date `at` (by the reader's clock then,
// as precise as the document holds it) and the service's stamp of that write (none: forget
// what was known). Only a write of this run, known by its date, tells the server's time; from
// then on no Date is believed.
void noteOwnWrite(std::optional<double> at, double stamped = 0);
// The service answered a request sent at `sent` on the elapsed clock, at `received`, saying its
// time was `server` (its Date: whole seconds, cut). The first is taken; one apart from what was
// taken (a jump) only once the next answer agrees with it.
void noteServiceTime(double server, double sent, double received);
// The newest stamp (the service's time of a write) an answer just read held: Dates that tell a
// time before it are wrong, and none of this run is believed any more.
void noteStamps(double newest);
// A document's update time as the service writes it ("2026-12-17T02:20:00.123456Z"), in Unix
// seconds.
std::optional<double> stampOf(const QString& text);
// The member document's fields for a status, made at time `t`.
Fields statusFields(const MyStatus& s, const QString& name, const MateLook& look, double t);
// Keeps decimal digits of any script, as ASCII; drops everything else.
QString asciiDigits(const QString& text);
}  // namespace social

}  // namespace sv::cloud
