#include "cloud/Records.h"

#include "system/Clock.h"
#include "system/LocalDays.h"
#include "system/RecordFields.h"
#include "system/Store.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <deque>

namespace sv::cloud {
namespace {

QDate localDate(double t) { return clock().local(t).date(); }

// The first day of week 1 of a year for a first weekday and a minimum of days in week 1.
QDate weekOneStart(int year, int firstDay, int minDays) {
    const QDate jan1(year, 1, 1);
    const int offset = (jan1.dayOfWeek() - firstDay + 7) % 7;
    QDate start = jan1.addDays(-offset);
    if (7 - offset < minDays) start = start.addDays(7);
    return start;
}

}  // namespace

const std::array<GroupSession::Repeat, 4>& GroupSession::allRepeats() {
    static const std::array<Repeat, 4> a{Repeat::none, Repeat::daily, Repeat::weekdays,
                                         Repeat::weekly};
    return a;
}

QString GroupSession::rawValue(Repeat r) {
    static const char* raw[] = {"none", "daily", "weekdays", "weekly"};
    return QString::fromLatin1(raw[int(r)]);
}

QString GroupSession::repeatTitle(Repeat r) {
    static const char* t[] = {"한 번", "매일", "평일마다", "매주"};
    return QString::fromUtf8(t[int(r)]);
}

GroupSession GroupSession::make(QString title, double start, qint64 minutes, Repeat repeats,
                                QString id) {
    if (id.isEmpty()) id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return {std::move(id), std::move(title), start, minutes, repeats};
}

std::optional<GroupSession> GroupSession::fromFields(const Fields& map) {
    const QVariant id = map.value(QStringLiteral("id"));
    const std::optional<double> start = dateOf(map.value(QStringLiteral("start")));
    if (id.typeId() != QMetaType::QString || !start) return std::nullopt;
    GroupSession s;
    s.id = outsideKey(id.toString(), kIdLength);
    if (s.id != id.toString()) return std::nullopt;  // an id the program would not keep
    s.start = *start;
    const QVariant title = map.value(QStringLiteral("title"));
    s.title = title.typeId() == QMetaType::QString ? outsideText(title.toString(), kTitleLength)
                                                   : QStringLiteral("모임");
    s.minutes = cloudInt(map.value(QStringLiteral("minutes"))).value_or(60);
    s.repeats = Repeat::none;
    const QVariant rep = map.value(QStringLiteral("repeat"));
    if (rep.typeId() == QMetaType::QString)
        for (Repeat r : allRepeats())
            if (rawValue(r) == rep.toString()) s.repeats = r;
    return s;
}

Fields GroupSession::dictionary() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("start"), dateValue(start)},
            {QStringLiteral("minutes"), QVariant::fromValue<qint64>(minutes)},
            {QStringLiteral("repeat"), rawValue(repeats)}};
}

std::optional<double> GroupSession::startOnDate(const QDate& date) const {
    const QDateTime first = clock().local(start);
    if (!date.isValid() || date < first.date()) return std::nullopt;
    if (repeats == Repeat::none)
        return date == first.date() ? std::optional<double>(start) : std::nullopt;
    if (repeats == Repeat::weekdays && (date.dayOfWeek() == 6 || date.dayOfWeek() == 7))
        return std::nullopt;
    if (repeats == Repeat::weekly && date.dayOfWeek() != first.date().dayOfWeek())
        return std::nullopt;
    // A wall time that the day skips (a daylight-saving gap) moves to the next one that exists.
    const QTime wanted(first.time().hour(), first.time().minute());
    for (int m = 0; m <= 24 * 60; ++m) {
        const QTime t = wanted.addSecs(m * 60);
        if (m > 0 && t < wanted) break;
        const QDateTime candidate(date, t, clock().timeZone());
        if (candidate.isValid() && candidate.date() == date && candidate.time() == t)
            return candidate.toMSecsSinceEpoch() / 1000.0;
    }
    return std::nullopt;
}

std::optional<double> GroupSession::startOn(double day) const {
    return startOnDate(localDate(day));
}

std::optional<double> GroupSession::running(double t) const {
    const QDate today = localDate(t);
    for (const QDate& d : {today, today.addDays(-1)}) {
        if (auto s = startOnDate(d); s && *s <= t && t <= *s + double(minutes) * 60) return s;
    }
    return std::nullopt;
}

QString StudyGroup::codeText() const {
    if (code.size() == 8) return code.left(4) + QLatin1Char(' ') + code.right(4);
    return code;
}

QString StudyGroup::inviteLink() const {
    QString base;
    if (const auto& c = CloudConfig::current()) base = c->invitePage;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/join.html?code=") +
           QString::fromLatin1(QUrl::toPercentEncoding(code));
}

bool StudyGroup::isCode(const QString& text) {
    return text.size() == kCodeLength && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c >= u'0' && c <= u'9';
           });
}

StudyGroup StudyGroup::fromDoc(const Doc& doc) {
    StudyGroup g;
    g.id = outsideKey(doc.id(), kIdLength);
    auto text = [&](const char* key, QString fallback) {
        const QVariant v = doc.fields.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : fallback;
    };
    g.name = outsideText(text("name", QStringLiteral("모임")), kNameLength);
    g.owner = outsideKey(text("owner", QString()), kIdLength);
    // Only a code as this program makes them is shown, copied or put into a link.
    if (const QString code = text("code", QString()); isCode(code)) g.code = code;
    const QVariant members = doc.fields.value(QStringLiteral("members"));
    if (members.typeId() == QMetaType::QVariantList) {
        const QVariantList list = members.toList();
        bool allText = std::all_of(list.begin(), list.end(), [](const QVariant& v) {
            return v.typeId() == QMetaType::QString;
        });
        if (allText)
            for (const QVariant& v : list) {
                if (g.members.size() >= kMaxMembers) break;
                if (QString uid = outsideKey(v.toString(), kIdLength); !uid.isEmpty())
                    g.members << uid;
            }
    }
    const QVariant sessions = doc.fields.value(QStringLiteral("sessions"));
    if (sessions.typeId() == QMetaType::QVariantList)
        for (const QVariant& v : sessions.toList()) {
            if (g.sessions.size() >= size_t(kMaxSessions)) break;
            if (v.typeId() == QMetaType::QVariantMap)
                if (auto s = GroupSession::fromFields(v.toMap())) g.sessions.push_back(*s);
        }
    return g;
}

namespace {
void holdFigures(Member& m);
}  // namespace

Member Member::read(const QString& uid, const Fields& f, const QString& stamp) {
    Member m;
    m.stamped = social::stampOf(stamp);
    m.id = outsideKey(uid, kIdLength);
    auto text = [&](const char* key, QString fallback) {
        const QVariant v = f.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : fallback;
    };
    m.name = outsideText(text("name", QStringLiteral("친구")), CloudUser::kNameLength);
    const QVariant look = f.value(QStringLiteral("look"));
    m.look = MateLook::fromFields(look.typeId() == QMetaType::QVariantMap
                                      ? std::optional<Fields>(look.toMap())
                                      : std::nullopt);
    m.state = Mate::state(text("state", QString())).value_or(MateState::offline);
    const qint64 mode = cloudInt(f.value(QStringLiteral("mode"))).value_or(0);
    m.mode = mode == 1 ? UseMode::watch : UseMode::laptop;
    const std::optional<double> at = dateOf(f.value(QStringLiteral("at")));
    m.at = at && *at <= kLatestDate ? *at : Store::kDistantPast;
    // Where it wrote: a zone's offset and a weekday, else none (an older version's document).
    if (const auto zone = cloudInt(f.value(QStringLiteral("zone")));
        zone && *zone >= days::kMostWest && *zone <= days::kMostEast)
        m.zone = int(*zone);
    if (const auto first = cloudInt(f.value(QStringLiteral("weekStart"))); first && *first >= 1 &&
                                                                          *first <= 7)
        m.weekStart = int(*first);
    m.day = outsideKey(text("day", QString()), kDayLength);
    // Another user writes these: ratios are held to 0…1 (a negative one means none), counts
    // and minutes to what a count may be (anything else reads as none).
    auto ratio = [&](const char* key) -> std::optional<double> {
        const auto v = cloudDouble(f.value(QLatin1String(key)));
        if (!v || *v < 0) return std::nullopt;
        return records::ratio(*v);
    };
    auto count = [&](const char* key) -> qint64 {
        return records::count(f.value(QLatin1String(key))).value_or(0);
    };
    m.good = ratio("good");
    m.focus = count("focus");
    m.checks = count("checks");
    m.turtle = count("turtle");
    m.phone = count("phone");
    m.week = outsideKey(text("week", QString()), kWeekLength);
    m.weekGood = ratio("weekGood");
    m.weekFocus = count("weekFocus");
    m.place = outsideText(text("place", QString()), kPlaceLength);
    holdFigures(m);
    return m;
}

namespace {

// How long ago a member last wrote, by the service's time where the reader knows it.
struct Aged {
    double seconds = 0;
    bool known = true;  // false: dated further ahead than a state holds, so not to be aged
};

Aged aged(const Member& m) {
    const auto server = social::serverNow();
    // The service stamped the write and the reader knows the service's time: neither the
    // member's clock nor the reader's plays a part, and every reader agrees.
    if (server && m.stamped) return {*server - *m.stamped, true};
    // Else the member's date against the service's time, or the reader's clock.
    const double s = server.value_or(clock().now()) - m.at;
    return {s, s >= -Member::kLiveFor};
}

bool dated(const Member& m) { return m.at > Store::kDistantPast && std::isfinite(m.at); }

// The zone an older version's member wrote in: one where its date fell on its day key, the
// nearest to the reader's (the reader's own when the member was there).
int zoneOf(const Member& m) {
    if (m.zone) return *m.zone;
    const int reader = days::offsetAt(clock().now());
    const QDate day = QDate::fromString(m.day, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return reader;
    const double midnight = double(day.toJulianDay() - 2440588) * 86400.0;
    const double lo = std::max<double>(days::kMostWest, std::ceil(midnight - m.at));
    const double hi = std::min<double>(days::kMostEast, std::ceil(midnight + 86400.0 - m.at) - 1);
    if (!(lo <= hi)) return reader;
    return int(std::clamp<double>(reader, lo, hi));
}

// The first day of the week a date falls in.
QDate weekOf(const QDate& d, Qt::DayOfWeek first) {
    return d.addDays(-((d.dayOfWeek() - int(first) + 7) % 7));
}

// Holds a member's figures to what they can be. Its focus today is at most the minutes its day
// had had when it wrote (its date where it wrote, from that day's midnight), its week's at most
// what its week had had (a whole week where the week it names does not hold its day), today's
// never above the week's it belongs to; a figure past that is none. A member whose date does
// not read has no figures at all.
void holdFigures(Member& m) {
    if (!dated(m)) {
        m.good = m.weekGood = std::nullopt;
        m.focus = m.weekFocus = std::nullopt;
        return;
    }
    const QDate day = QDate::fromString(m.day, QStringLiteral("yyyy-MM-dd"));
    const int zone = zoneOf(m);
    // Minutes from the midnight beginning `from` where it wrote to its date, at most `most`.
    auto minutesSince = [&](const QDate& from, double most) {
        const double midnight = double(from.toJulianDay() - 2440588) * 86400.0 - zone;
        return qint64(std::clamp(m.at - midnight, 0.0, most * 60) / 60);
    };
    if (m.focus && day.isValid() && *m.focus > minutesSince(day, 24 * 60) + Member::kFigureSlack)
        m.focus.reset();
    // The week it names holds its day: the two were written together.
    const bool ofItsWeek = m.weekStart && day.isValid() &&
                           social::weekKeyOf(day, Qt::DayOfWeek(*m.weekStart)) == m.week;
    const qint64 weekHad =
        ofItsWeek ? minutesSince(weekOf(day, Qt::DayOfWeek(*m.weekStart)), Member::kWeekMinutes)
                  : Member::kWeekMinutes;
    if (m.weekFocus && *m.weekFocus > weekHad + Member::kFigureSlack) m.weekFocus.reset();
    if (ofItsWeek && m.focus && m.weekFocus && *m.focus > *m.weekFocus) m.focus.reset();
}

// How far a Date's time may stand from what is known and still agree with it, beyond the
// second and the round trip it allows.
constexpr double kDateAgrees = 2;
// How far behind a stamp of the service the time heard may be before it is wrong: a Date's
// second and the longest round trip that answers.
constexpr double kStampSlack = 1 + Firestore::kTimeout;
constexpr size_t kSentKept = 16;

}  // namespace

MateState Member::live() const {
    if (!dated(*this)) return MateState::offline;
    const Aged a = aged(*this);
    return a.known && a.seconds <= kLiveFor ? state : MateState::offline;
}

std::optional<double> Member::clockApart() const {
    if (!dated(*this)) return std::nullopt;
    const Aged a = aged(*this);
    if (a.known) return std::nullopt;
    return -a.seconds;
}

QDate Member::presentDate() const {
    if (!dated(*this)) {
        // No date of its own: the present by the service's time (else the reader's clock),
        // where it wrote, the reader's zone when that is not known either.
        const double t = social::serverNow().value_or(clock().now());
        return zone ? days::dateAt(t, *zone) : clock().local(t).date();
    }
    // Its clock now: what it read as it wrote, and the time passed since (none known when its
    // date stands ahead of the time it is judged by).
    const double since = std::max(0.0, aged(*this).seconds);
    return days::dateAt(at + since, zoneOf(*this));
}

bool Member::today() const {
    const QDate d = presentDate();
    return d.isValid() && !day.isEmpty() && social::dayKeyOf(d) == day;
}

bool Member::thisWeek() const {
    const QDate d = presentDate();
    if (!d.isValid() || week.isEmpty()) return false;
    if (weekStart) return social::weekKeyOf(d, Qt::DayOfWeek(*weekStart)) == week;
    // An older version's member: its week is the one holding the day it wrote, counted from
    // the reader's first weekday.
    const Qt::DayOfWeek first = social::firstWeekday();
    const QDate wrote = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
    if (wrote.isValid())
        return weekOf(wrote, first) == weekOf(d, first);
    return social::weekKeyOf(d, first) == week;
}

namespace social {

Learnt& learnt() {
    static Learnt known;
    return known;
}

std::optional<double> serverNow() {
    const social::Learnt& t = social::learnt();
    const auto& known = t.checked ? t.checked : t.heard;
    if (!known) return std::nullopt;
    return known->at(clock().elapsed());
}

void noteSending(double at) {
    if (!std::isfinite(at)) return;
    auto& sent = learnt().sent;
    // Cut as a date value is (dateValue), so the second it is written as is the same.
    sent.push_back({qint64(at * 1000), clock().elapsed()});
    while (sent.size() > kSentKept) sent.pop_front();
}

void noteOwnWrite(std::optional<double> at, double stamped) {
    if (!at || !std::isfinite(*at) || !std::isfinite(stamped)) {
        social::learnt() = {};
        return;
    }
    // A write of this run: the service's stamp was its time as the write was made. One of an
    // earlier run tells nothing: how far this clock was from the server's then is no guide
    // to now (the clock may have been set since). The date comes back as precise as the
    // document holds it (whole seconds, as written): a write is known by its date cut to that.
    const qint64 back = std::llround(*at * 1000);
    const bool wholeSecond = back % 1000 == 0;
    const Learnt::Sent* found = nullptr;
    for (const Learnt::Sent& s : learnt().sent)
        if (s.ms == back || (wholeSecond && s.ms / 1000 == back / 1000)) found = &s;
    // Of two made in one second the later: the document holds the last write.
    if (found) learnt().checked = ServerClock{stamped, found->elapsed};
}

void noteServiceTime(double server, double sent, double received) {
    if (!records::plausibleDate(server) || !(received >= sent)) return;
    social::Learnt& t = social::learnt();
    if (t.checked || t.doubted) return;
    // When it answered the service's time was `server` to the second below, some moment
    // between sending and the answer: by the answer it was at least that, and at most a
    // second and the round trip more.
    const double least = server, most = server + 1 + (received - sent);
    auto agrees = [&](const ServerClock& known) {
        const double now = known.at(received);
        return now >= least - kDateAgrees && now <= most + kDateAgrees;
    };
    const ServerClock heard{(least + most) / 2, received};
    if (!t.heard) {
        t.heard = heard;
        return;
    }
    if (agrees(*t.heard)) {
        // Kept, moved to the nearest the answer allows where it falls just outside.
        t.heard = ServerClock{std::clamp(t.heard->at(received), least, most), received};
        t.apart.reset();
        return;
    }
    // A Date apart from what was heard: a jump, taken only when the next answer agrees.
    if (t.apart && agrees(*t.apart)) {
        t.heard = ServerClock{std::clamp(t.apart->at(received), least, most), received};
        t.apart.reset();
        return;
    }
    t.apart = heard;
}

void noteStamps(double newest) {
    social::Learnt& t = social::learnt();
    if (t.checked || !t.heard || !std::isfinite(newest)) return;
    // The service stamped a write later than the time its Dates tell: they are behind, and
    // no Date of this run is believed again.
    if (t.heard->at(clock().elapsed()) + kStampSlack < newest) {
        t.heard.reset();
        t.apart.reset();
        t.doubted = true;
    }
}

std::optional<double> stampOf(const QString& text) {
    // Qt reads up to milliseconds: the service writes up to nanoseconds.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,9}))?Z$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDateTime whole = QDateTime::fromString(match.captured(1) + u'Z', Qt::ISODate);
    if (!whole.isValid()) return std::nullopt;
    const QString fraction = match.captured(2);
    const double t = double(whole.toSecsSinceEpoch()) +
                     (fraction.isEmpty() ? 0.0 : (QStringLiteral("0.") + fraction).toDouble());
    if (!records::plausibleDate(t)) return std::nullopt;
    return t;
}

QString dayKey(double t) { return dayKeyOf(localDate(t)); }

QString dayKeyOf(const QDate& d) {
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

Qt::DayOfWeek firstWeekday() { return QLocale().firstDayOfWeek(); }

QString weekKey(double t) { return weekKeyOf(localDate(t), firstWeekday()); }

QString weekKeyOf(const QDate& d, Qt::DayOfWeek first) {
    const int firstDay = int(first);
    // Monday-first regions count weeks the ISO way (four days make week 1); Sunday- and
    // Saturday-first regions start week 1 with the week of 1 January.
    const int minDays = firstDay == Qt::Monday ? 4 : 1;
    int year = d.year();
    QDate start = weekOneStart(year, firstDay, minDays);
    if (d < start) {
        --year;
        start = weekOneStart(year, firstDay, minDays);
    } else if (const QDate next = weekOneStart(year + 1, firstDay, minDays); d >= next) {
        ++year;
        start = next;
    }
    const qint64 week = start.daysTo(d) / 7 + 1;
    return QString::number(year) + QLatin1Char('-') + QString::number(week);
}

QString randomID() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id;
    for (int i = 0; i < 20; ++i)
        id += QLatin1Char(letters[QRandomGenerator::system()->bounded(62)]);
    return id;
}

Fields statusFields(const MyStatus& s, const QString& name, const MateLook& look, double t) {
    auto num = [](qint64 v) { return QVariant::fromValue<qint64>(v); };
    // A missing ratio is written as -1; so is one that is not a finite number.
    auto ratio = [](std::optional<double> v) { return v && std::isfinite(*v) ? *v : -1.0; };
    return {{QStringLiteral("name"), name},
            {QStringLiteral("look"), look.dictionary()},
            {QStringLiteral("state"), Mate::rawValue(s.state)},
            {QStringLiteral("mode"), num(int(s.mode))},
            {QStringLiteral("at"), dateValue(t)},
            {QStringLiteral("day"), dayKey(t)},
            // What tells any reader when this day and week end for the writer.
            {QStringLiteral("zone"), num(days::offsetAt(t))},
            {QStringLiteral("weekStart"), num(int(firstWeekday()))},
            {QStringLiteral("good"), ratio(s.good)},
            {QStringLiteral("focus"), num(s.focus)},
            {QStringLiteral("checks"), num(s.checks)},
            {QStringLiteral("turtle"), num(s.turtle)},
            {QStringLiteral("phone"), num(s.phone)},
            {QStringLiteral("week"), weekKey(t)},
            {QStringLiteral("weekGood"), ratio(s.weekGood)},
            {QStringLiteral("weekFocus"), num(s.weekFocus)},
            {QStringLiteral("place"), s.place.value_or(QString())}};
}

QString asciiDigits(const QString& text) {
    QString out;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) == QChar::Number_DecimalDigit && QChar::digitValue(c) >= 0)
            out += QLatin1Char(char('0' + QChar::digitValue(c)));
    return out;
}

}  // namespace social
}  // namespace sv::cloud
