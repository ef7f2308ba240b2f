/*
 * Turns the posture checks into the figures for one habit, and holds the advice texts that go with
 * it. make() reads the habit's measurement from each usable check through value(), then sorts the
 * results by calendar day, by week and by hour of the day and averages each group. The habit id
 * ties everything together: value(), unitOf() and the two text tables each look it up on their
 * own, so a new habit has to be added to all of them.
 */
#include "consult/HabitStats.h"

#include "posture/PostureLog.h"
#include "system/Clock.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

namespace sv {

namespace {

struct Point {
    double t;
    double v;
};

// No points give no value rather than 0, which would read as a perfect measurement.
std::optional<double> mean(const std::vector<Point>& points) {
    if (points.empty()) return std::nullopt;
    double sum = 0;
    for (const Point& p : points) sum += p.v;
    return sum / double(points.size());
}

std::optional<double> widen(const std::optional<float>& f, bool magnitude) {
    if (!f) return std::nullopt;
    return magnitude ? std::abs(double(*f)) : double(*f);
}

}  // namespace

// Tilt, shoulder and lean lose their sign, so leaning to either side counts alike: -4 and 4
// average to 4, not 0. The other measurements keep theirs. An unknown id gives nothing, which
// leaves the averages in make() empty.
std::optional<double> HabitStats::value(const QString& id, const Snapshot& s) {
    if (id == "tilt") return std::abs(double(s.tilt));
    if (id == "forward") return widen(s.forward, false);
    if (id == "slouch") return widen(s.drop, false);
    if (id == "nod") return widen(s.nod, false);
    if (id == "shoulder") return widen(s.shoulder, true);
    if (id == "lean") return widen(s.lean, true);
    if (id == "close") return double(s.close);
    return std::nullopt;
}

QString HabitStats::unitOf(const QString& id) {
    return id == "tilt" || id == "nod" || id == "shoulder" ? QStringLiteral("도")
                                                           : QStringLiteral("센티");
}

HabitStats HabitStats::make(const QString& id, const std::vector<PostureEntry>& entries) {
    const Clock& c = clock();
    const double now = c.now();
    // Past a week the history keeps the measurements of one check per slot (the first judged
    // one that has them): the week before is read from those alone, whether or not the history
    // has been thinned yet, so thinning never changes it.
    std::vector<Point> points, samples;
    std::unordered_set<qint64> sampled;
    for (const PostureEntry& e : entries) {
        if (!e.judged() || !e.m || !std::isfinite(e.t)) continue;
        // The first check claims its slot even when it lacks this habit's value. If it has no nod
        // but a later check in the slot does, the slot adds nothing to the nod samples, though the
        // later check still counts in points.
        const bool sample = sampled.insert(PostureLog::slotOf(e.t)).second;
        if (auto v = value(id, *e.m); v && std::isfinite(*v)) {
            points.push_back({e.t, *v});
            if (sample) samples.push_back(points.back());
        }
    }

    HabitStats s;
    // The last seven calendar days' bounds, found once: a date per check costs more than the
    // rest of the tally.
    const QDateTime today = c.local(now);
    const QTimeZone zone = c.timeZone();
    std::vector<std::pair<double, double>> days;  // [start, end) of each day, oldest first
    for (int k = -6; k <= 0; ++k) {
        const QDate date = today.date().addDays(k);
        if (!date.isValid()) continue;
        // Both bounds come from the time zone, since a day with a clock change is not 86400
        // seconds long.
        days.push_back({double(date.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0,
                        double(date.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0});
    }
    std::vector<std::vector<Point>> inDays(days.size());
    const double weekAgo = now - 604800;
    const double twoWeeksAgo = now - 1209600;
    std::vector<Point> week, before;
    std::map<int, std::vector<Point>> hours;
    for (const Point& p : points) {
        std::optional<int> hour;
        for (size_t d = 0; d < days.size(); ++d) {
            if (!(p.t >= days[d].first && p.t < days[d].second)) continue;
            inDays[d].push_back(p);
            // A day without a clock change has 24 even hours.
            if (days[d].second - days[d].first == 86400.0)
                hour = std::clamp(int((p.t - days[d].first) / 3600.0), 0, 23);
            break;
        }
        // The week reaches further back than the seven days. At 15:00, checks made after 15:00
        // seven days ago count here but fall in no day above, so their hour comes from c.local().
        if (p.t > weekAgo) {
            week.push_back(p);
            hours[hour ? *hour : c.local(p.t).time().hour()].push_back(p);
        }
    }
    // A day without checks still gets its entry, with no value, so the days stay in sequence.
    for (size_t d = 0; d < days.size(); ++d) s.daily.push_back({days[d].first, mean(inDays[d])});
    for (const Point& p : samples)
        if (p.t <= weekAgo && p.t > twoWeeksAgo) before.push_back(p);
    std::optional<double> best;
    for (const auto& [hour, list] : hours) {
        // Hours with fewer than three checks are passed over, so one odd reading cannot become the
        // peak.
        if (list.size() < 3) continue;
        const double m = *mean(list);
        // The map runs from the earliest hour and only a larger mean replaces the best: if 9 and
        // 14 tie, 9 stays.
        if (!best || m > *best) best = m, s.peakHour = hour;
    }
    s.unit = unitOf(id);
    s.thisWeek = mean(week);
    s.lastWeek = mean(before);
    return s;
}

QStringList HabitStats::prescription(const QString& id) {
    static const std::map<QString, QStringList> table{
        {"tilt",
         {"목 옆 늘리기: 짧아진 쪽이 늘어나게 30초씩 2번, 하루 3번",
          "목 대각선 늘리기: 25초씩 2번"}},
        {"forward", {"턱 당기기: 5초 버티기 10번, 하루 3번", "가슴 열기: 30초씩 2번"}},
        {"slouch", {"앉아서 고양이 자세: 천천히 8번", "날개뼈 모으기: 3초 버티기 12번씩 2세트"}},
        {"nod", {"하늘 보기: 20초씩 3번", "턱 당기기: 5초 버티기 10번"}},
        {"shoulder", {"어깨 으쓱 풀기: 10번씩 2세트", "목 대각선 늘리기: 올라간 쪽 25초씩 2번"}},
        {"lean", {"옆구리 늘리기: 짧아진 쪽 25초씩 2번", "상체 비틀기: 양쪽 25초"}},
        {"close", {"20초 먼 곳 보기: 20분마다", "눈을 감고 10초 쉬기: 1시간마다"}},
    };
    // An id without an entry gives an empty list, as in fixes().
    auto it = table.find(id);
    return it == table.end() ? QStringList() : it->second;
}

QStringList HabitStats::fixes(const QString& id) {
    static const std::map<QString, QStringList> table{
        {"tilt",
         {"화면이 몸 정면 한가운데 오게 놓아요", "자주 보는 창을 화면 가운데로 옮겨요",
          "전화를 어깨에 끼우고 통화하지 않아요"}},
        {"forward",
         {"화면 위끝을 눈높이 가까이 올려요(거치대나 책)", "엉덩이를 등받이 끝까지 붙여 앉아요",
          "글자를 키워 몸이 화면 쪽으로 쏠리지 않게 해요"}},
        {"slouch",
         {"의자 깊숙이 앉고 허리 뒤에 쿠션을 대요", "발바닥 전체를 바닥에 붙여요",
          "팔걸이를 팔꿈치 높이에 맞춰요"}},
        {"nod",
         {"노트북을 받침대로 올려 화면 위끝을 눈높이에 맞춰요",
          "보면서 치는 서류는 화면 옆 거치대에 세워요"}},
        {"shoulder",
         {"마우스를 몸 가까이 두고 팔꿈치를 몸 옆에 붙여요",
          "책상이 팔꿈치보다 높지 않게 의자를 올려요", "가방을 한쪽 어깨로만 메지 않아요"}},
        {"lean",
         {"팔걸이 한쪽에만 기대지 않아요", "다리를 꼬지 않아요", "엉덩이를 의자 한가운데 놓아요"}},
        {"close", {"화면과 팔 길이만큼(50~70센티) 떨어져 앉아요", "Ctrl + + 로 글자를 키워요"}},
    };
    auto it = table.find(id);
    return it == table.end() ? QStringList() : it->second;
}

}  // namespace sv
