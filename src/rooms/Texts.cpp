/*
 * Turns records and figures into the wording, orders and small sizes the study-room pages draw,
 * keeping nothing between calls. Dates and times go through the shared clock, so day boundaries
 * follow its zone. absent() decides who counts as present, and both the chip figures and
 * seatOrder() build on it; board() and ranking() then filter out members without a figure before
 * they sort. The sorts are stable, so ties keep the incoming order.
 */
#include "rooms/Texts.h"

#include "system/Clock.h"
#include "system/Fmt.h"

#include <QFontMetricsF>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace sv::rooms {

QString headerSubtitle(panel::Page current) {
    if (current == panel::Page::ranking) return QStringLiteral("누가누가 바른 자세로 앉았나");
    if (current == panel::Page::calendar)
        return QStringLiteral("모임 시간과 내가 집중한 날을 한눈에");
    return QStringLiteral("친구와 각자 자리에서 같이 공부해요");
}

QString switchText(panel::Page entry) {
    if (entry == panel::Page::groups) return QStringLiteral("모임 방");
    return panel::rawValue(entry);
}

QString dayText(double t) {
    return QLocale(QLocale::Korean, QLocale::SouthKorea)
        .toString(clock().local(t).date(), QStringLiteral("M월 d일(ddd)"));
}

// Dates are compared in the clock's zone, not as spans of seconds: at 23:50, a time twenty minutes
// later is already 내일. Past days, yesterday included, get the full date.
QString when(double t) {
    const QDate d = clock().local(t).date();
    const QDate today = clock().local(clock().now()).date();
    QString day;
    if (d == today)
        day = QStringLiteral("오늘");
    else if (d == today.addDays(1))
        day = QStringLiteral("내일");
    else
        day = dayText(t);
    return day + QLatin1Char(' ') + Fmt::clock(t);
}

QString lapsedTitle() { return QStringLiteral("로그인이 만료됐어요"); }

QString lapsedBody() {
    return QStringLiteral(
        "다시 로그인하면 모임 방과 랭킹을 이어서 볼 수 있어요.\n이 컴퓨터에 둔 기록은 그대로예요.");
}

QString accountLine(const QString& provider, bool shares) {
    return (provider == QLatin1String("apple") ? QStringLiteral("애플") : QStringLiteral("구글")) +
           QStringLiteral(" 계정 · ") +
           (shares ? QStringLiteral("친구에게 내 상태가 보여요")
                   : QStringLiteral("친구에게 숨겨 두었어요"));
}

bool absent(const Member& m) {
    const auto s = m.live();
    return s == cloud::MateState::away || s == cloud::MateState::offline;
}

QString chipFigures(const StudyGroup& g, const std::vector<Member>& members) {
    // Counts the records passed in but sets them against the group's own list: with no records
    // read yet, a group of five shows 0/5.
    const auto present =
        std::count_if(members.begin(), members.end(), [](const Member& m) { return !absent(m); });
    return QString::number(present) + QLatin1Char('/') + QString::number(g.members.size());
}

// The user comes first even when away, then those present, then the absent, each part by name.
// Names are compared composed (NFC) and by code point, so Hangul stored as separate jamo sorts
// with the same name stored as syllables.
std::vector<Member> seatOrder(std::vector<Member> members, const QString& me) {
    auto key = [](const QString& s) { return s.normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        // An empty `me` matches nobody, not even a record with an empty id.
        const bool aMe = !me.isEmpty() && a.id == me, bMe = !me.isEmpty() && b.id == me;
        if (aMe != bMe) return aMe;
        const bool aAway = absent(a), bAway = absent(b);
        if (aAway != bAway) return !aAway;
        return key(a.name) < key(b.name);
    });
    return members;
}

std::vector<Member> board(const std::vector<Member>& seated) {
    std::vector<Member> order;
    // Filtering first is what lets the comparison below dereference the figure. A figure of 0 is
    // still a figure and gets ranked.
    for (const Member& m : seated)
        if (m.todayFocus()) order.push_back(m);
    std::stable_sort(order.begin(), order.end(), [](const Member& a, const Member& b) {
        return *a.todayFocus() > *b.todayFocus();
    });
    if (order.size() > 5) order.resize(5);
    return order;
}

QString todayLine(std::optional<qint64> focusFigure, std::optional<double> good) {
    const qint64 focus = focusFigure.value_or(0);
    auto percent = [](double g) {
        return std::isfinite(g) ? QString::number(qint64(std::round(g * 100))) + QLatin1Char('%')
                                : QStringLiteral("-");
    };
    // Focus below 1 is left out of the line: 0 with a ratio of 0.876 gives only "바른 자세 88%".
    if (focus >= 1) {
        QString s = QStringLiteral("오늘 집중 ") + hm(double(focus));
        if (good) s += QStringLiteral(" · 바른 자세 ") + percent(*good);
        return s;
    }
    if (good) return QStringLiteral("바른 자세 ") + percent(*good);
    return QStringLiteral(" ");
}

SessionLine sessionLine(const StudyGroup& g, const cloud::Social& social) {
    const double now = clock().now();
    // The first session running now wins, and its end is counted from the start running() returns:
    // 14:00 with 90 minutes reads until 15:30. Otherwise the first upcoming entry of this group is
    // shown.
    for (const GroupSession& s : g.sessions)
        if (auto start = s.running(now))
            return {QStringLiteral("지금 「") + s.title + QStringLiteral("」 시간이에요 · ") +
                        Fmt::clock(*start + double(s.minutes) * 60) + QStringLiteral("까지"),
                    true};
    for (const auto& o : social.upcoming(7))
        if (o.group.id == g.id)
            return {QStringLiteral("다음 일정 · ") + when(o.at) + QStringLiteral(" 「") +
                        o.session.title + QStringLiteral("」"),
                    false};
    return {QStringLiteral("아직 일정이 없어요"), false};
}

QString sessionDetail(const GroupSession& s) {
    const QString repeat = s.repeats == GroupSession::Repeat::none
                               ? dayText(s.start)
                               : GroupSession::repeatTitle(s.repeats);
    return repeat + QLatin1Char(' ') + Fmt::clock(s.start) + QStringLiteral(" · ") +
           QString::number(s.minutes) + QStringLiteral("분");
}

QString leftOutLine(int count) {
    if (count <= 0) return {};
    return QStringLiteral("멤버 %1명은 상태 문서가 %2KB를 넘어 자리에 보여 주지 않아요")
        .arg(count)
        .arg(Member::kMostBytes / 1024);
}

QString seatCapsule(const Member& m, bool sessionTime) {
    if (m.clockApart()) return stateText(m);
    if (absent(m) && sessionTime) return QStringLiteral("자리에 없어요");
    return cloud::Mate::title(m.live());
}

QString stateText(const Member& m) {
    const auto apart = m.clockApart();
    if (!apart) return cloud::Mate::title(m.live());
    // Seconds become whole minutes, at least 1, so 20 seconds reads as one minute. From 2880
    // minutes on it reads in days, cut down: 4000 / 1440 = 2.78 shows 2일. The 1e9 cap keeps the
    // cast to qint64 in range.
    const double minutes = std::max(1.0, std::round(*apart / 60));
    // A month apart reads in days, not hundreds of hours.
    const QString gap = minutes < 48 * 60
                            ? hm(minutes)
                            : QString::number(qint64(std::min(minutes / 1440, 1e9))) +
                                  QStringLiteral("일");
    return QStringLiteral("시계가 ") + gap + QStringLiteral(" 달라요");
}

QString stateSymbol(const Member& m) {
    return m.clockApart() ? QStringLiteral("clock") : cloud::Mate::symbol(m.live());
}

QString codeField(const QString& typed) {
    // Digits are cut to eight before the space goes in, so the field's own text can be fed back:
    // "1234 5" gives "12345" and then "1234 5" again.
    const QString digits = cloud::social::asciiDigits(typed).left(8);
    if (digits.size() < 5) return digits;
    return digits.left(4) + QLatin1Char(' ') + digits.mid(4);
}

bool joinEnabled(const QString& field) { return cloud::social::asciiDigits(field).size() == 8; }

QString createError(const cloud::Failure& f) {
    if (const auto* e = f.cloud()) return e->text();
    return QStringLiteral("만들지 못했어요");
}

QString joinError(const cloud::Failure& f) {
    if (const auto* e = f.cloud()) return e->text();
    if (auto j = f.join())
        return *j == cloud::JoinError::notFound
                   ? QStringLiteral("그 코드의 모임을 찾지 못했어요")
                   : QStringLiteral("모임이 가득 찼거나 들어갈 수 없어요");
    return QStringLiteral("들어가지 못했어요");
}

QString inviteMessage(const StudyGroup& g) {
    return QStringLiteral("솔벨리막 모임 「") + g.name + QStringLiteral("」에 들어와요.\n코드: ") +
           g.codeText() + QLatin1Char('\n') + g.inviteLink();
}

QString inviteHint(const StudyGroup& g) {
    return QStringLiteral("친구가 솔벨리막에서 「코드로 들어가기」에 이 숫자를 넣으면 「") +
           g.name + QStringLiteral("」에 들어와요.");
}

}  // namespace sv::rooms

namespace sv::rooms {

std::vector<Ranked> ranking(const std::vector<Member>& source, bool week, bool focus) {
    std::vector<Ranked> out;
    for (const Member& m : source) {
        if (focus) {
            if (const auto minutes = week ? m.weekFocusValue() : m.todayFocus())
                out.push_back({m, double(*minutes)});
            continue;
        }
        const std::optional<double> g = week ? m.weekGoodValue() : m.todayGood();
        // A NaN must not reach the sort, whose comparison would then have no consistent order.
        // Clamping happens before sorting too, so 1.2 and 1.0 tie and keep their incoming order.
        if (!g || !std::isfinite(*g)) continue;
        out.push_back({m, std::clamp(*g, 0.0, 1.0)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Ranked& a, const Ranked& b) { return a.value > b.value; });
    return out;
}

QString rankValue(double value, bool focus) {
    if (!std::isfinite(value)) return QStringLiteral("-");
    if (focus) return hm(value);
    return QString::number(qint64(std::round(std::clamp(value, 0.0, 1.0) * 100))) +
           QLatin1Char('%');
}

int rankValueWidth(const std::vector<Ranked>& ranked, bool focus, const QFont& font, int least) {
    const QFontMetricsF fm(font);
    double widest = least;
    for (const Ranked& r : ranked)
        widest = std::max(widest, fm.horizontalAdvance(rankValue(r.value, focus)));
    return int(std::ceil(widest));
}

std::vector<int> podiumOrder(size_t n) {
    if (n == 0) return {};
    if (n == 1) return {1};
    if (n == 2) return {2, 1};
    return {2, 1, 3};
}

double barWidth(double value, double top, double available) {
    // With value 30, top 60 and 200 available the bar is 100 wide. A top of 0 or a value that is
    // not finite falls back to the 6-point minimum.
    const double fraction =
        top > 0 && std::isfinite(value) ? std::clamp(value / top, 0.0, 1.0) : 0.0;
    return std::max(6.0, available * fraction);
}

}  // namespace sv::rooms

#include "ui/Theme.h"

namespace sv::rooms {

std::vector<std::optional<QDate>> monthCells(const QDate& first, Qt::DayOfWeek firstWeekday) {
    std::vector<std::optional<QDate>> cells;
    if (!first.isValid()) return cells;
    // Blanks before the first day, in Qt's numbering: a month starting on Wednesday (3) in weeks
    // starting on Sunday (7) gets (3 - 7 + 7) % 7 = 3. With 31 days that makes 34 cells, filled up
    // to 35 below.
    const int lead = (first.dayOfWeek() - int(firstWeekday) + 7) % 7;
    for (int i = 0; i < lead; ++i) cells.emplace_back();
    const int count = first.daysInMonth() > 0 ? first.daysInMonth() : 30;
    for (int d = 0; d < count; ++d) cells.emplace_back(first.addDays(d));
    while (cells.size() % 7 != 0) cells.emplace_back();
    return cells;
}

QStringList weekdayLabels(Qt::DayOfWeek firstWeekday) {
    static const char* names[] = {"일", "월", "화", "수", "목", "금", "토"};
    // Sunday-first numbering: Sunday 1 … Saturday 7.
    const int first = int(firstWeekday) % 7 + 1;
    QStringList out;
    for (int i = 0; i < 7; ++i) out << QString::fromUtf8(names[(i + first - 1) % 7]);
    return out;
}

double focusScale(const std::vector<double>& minutes) {
    // The floor of 30 keeps a month of short days from showing full bars, and gives focusBar() a
    // divisor above zero.
    double top = 30;
    for (double m : minutes)
        if (std::isfinite(m)) top = std::max(top, m);
    return top;
}

double focusBar(double focus, double scale, double track) {
    // Written as !(focus > 0) so that NaN also gives no bar. Otherwise 15 on a scale of 60 and a
    // track of 40 gives 10, while a tiny figure still gets 4.
    if (!(focus > 0) || !std::isfinite(focus)) return 0;
    return std::max(4.0, track * std::min(focus / scale, 1.0));
}

QString cellHelp(double focus, int sessions) {
    const QString f = focus > 0 ? QStringLiteral("집중 ") + hm(focus) : QString();
    const QString n =
        sessions > 0 ? QStringLiteral("모임 ") + QString::number(sessions) + QStringLiteral("개")
                     : QString();
    if (!f.isEmpty() && !n.isEmpty()) return f + QStringLiteral(" · ") + n;
    return f.isEmpty() ? n : f;
}

QString postureValue(std::optional<double> ratio) {
    if (!ratio || !std::isfinite(*ratio)) return QStringLiteral("—");
    return QString::number(qint64(std::round(*ratio * 100))) + QLatin1Char('%');
}

QString sessionTag(double at, qint64 minutes, double now) {
    // Both ends count as running: a 60-minute session at 1000 runs through 4600. Exactly 3600
    // seconds ahead is not yet 곧 시작.
    if (at <= now && now <= at + double(minutes) * 60) return QStringLiteral("진행 중");
    if (at > now && at - now < 3600) return QStringLiteral("곧 시작");
    return QString();
}

QColor groupColor(const StudyGroup& g, const std::vector<StudyGroup>& groups) {
    size_t index = 0;
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].id == g.id) {
            index = i;
            break;
        }
    // The colour follows the group's position, so the seventh group shares the first one's blue,
    // as does a group not found in the list.
    switch (index % 6) {
        case 0:
            return Theme::blue();
        case 1:
            return Theme::green();
        case 2:
            return Theme::coral();
        case 3:
            return Theme::pink();
        case 4:
            return colorHex(0x7C5CF5);
        default:
            return Theme::orange();
    }
}

}  // namespace sv::rooms

namespace sv::rooms {

double defaultStart(double now) {
    const QDateTime t = clock().local(now + 3600);
    // At 14:20 an hour on is 15:20, which moves to 16:00; at 14:00 it is 15:00 and stays. Adding
    // 3600 seconds to the full hour carries 23:00 over midnight by itself.
    if (t.time().minute() == 0) return now + 3600;
    QDateTime next(t.date(), QTime(t.time().hour(), 0), clock().timeZone());
    next = next.addSecs(3600);
    return next.isValid() ? next.toMSecsSinceEpoch() / 1000.0 : now;
}

QString newSessionTitle(const QString& typed) {
    return typed.isEmpty() ? QStringLiteral("같이 공부") : cloud::firstCharacters(typed, 20);
}

}  // namespace sv::rooms
