#pragma once
// The numbers and texts of the home page, its cards and the report page, as pure functions
// of the records and a calendar (now, time zone, first weekday). Views only lay these out.
#include "cloud/Mate.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "worklife/WorkDay.h"

#include <QColor>
#include <QString>
#include <QTimeZone>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sv::home {

// The calendar every day and hour question is asked in.
struct Cal {
    double now = 0;
    QTimeZone zone = clock().timeZone();
    Qt::DayOfWeek firstDay = Qt::Monday;

    // The injected clock's now and zone, with the system locale's first weekday.
    static Cal current();
    double startOfDay(double t) const;
    bool sameDay(double a, double b) const;
    int hour(double t) const;
    // Start of the day n calendar days after t's day.
    double addDays(double t, int n) const;

private:
    // The last day looked up: history runs in time order, so most lookups hit it.
    struct Day {
        double start = 1, end = 0;  // empty
    };
    const Day& dayAround(double t) const;
    mutable Day last_;
};

// The fraction times 100, halves away from zero; "—" without a value.
int percentOf(double ratio);
QString percentText(std::optional<double> ratio);
QString countText(long long n, const QString& unit);  // "3회"

// --- Status headline.
struct HeroInput {
    bool hasBaseline = false;
    bool enabled = true;
    bool live = false;  // check mode
    Monitor::Phase phase = Monitor::Phase::idle;
    bool held = false;
    std::optional<Reading> reading{};
    std::optional<Monitor::Report> report{};
    // Live mode's camera gives no pictures: why.
    std::optional<QString> noPictures{};
    // The study watch while it is on (it then holds the monitor): its status line as the
    // mode bar shows it, and whether it is watching or stopped for another feature.
    struct Watch {
        QString status;
        bool running = false;
        bool paused = false;
        bool blind = false;  // its camera gives no pictures
    };
    std::optional<Watch> watch{};
};
struct Hero {
    QString symbol;
    QColor tint;
    QString title;
    QString detail;
    enum class Buttons { learn, relearn, main } buttons = Buttons::main;
    QString mainText;  // "자세 확인 켜기" / "지금 확인하기"
    bool mainEnabled = true;
    bool offShown = false;  // "잠시 끄기"
    bool metricsShown = false;
};
Hero hero(const HeroInput& in);

// --- Day counts.
// The pages read no check older than this (the month of issue counts looks back furthest):
// they are handed PostureLog::since(now - kLookBack) rather than the whole history.
inline constexpr double kLookBack = 32 * 86400.0;

PostureLog::Day dayOf(std::span<const PostureEntry> entries, const Cal& cal, double t);
std::vector<PostureLog::Day> lastDays(std::span<const PostureEntry> entries, const Cal& cal,
                                      int n);
std::vector<std::pair<IssueKind, int>> issueCounts(std::span<const PostureEntry> entries,
                                                   double now, double days);
std::vector<PostureEntry> todayEntries(std::span<const PostureEntry> entries, const Cal& cal);
std::array<PostureLog::Hour, 24> hourly(std::span<const PostureEntry> entries, const Cal& cal,
                                        double day);
int stretchesOn(const std::vector<StretchEntry>& stretches, const Cal& cal, double day);

// --- Today tiles.
struct Tiles {
    std::optional<double> ratio;
    QString rate;       // "75%" or "—"
    QString checks;     // "확인 12회"
    QString alerts;     // "3회"
    QString average;    // "최근 7일 하루 평균 1.4회"
    QString stretches;  // "2회"
};
Tiles tiles(std::span<const PostureEntry> entries, const std::vector<StretchEntry>& stretches,
            const Cal& cal);

// --- Issues card and detail.
struct IssueRow {
    IssueKind kind;
    int count = 0;
    double share = 0;  // of the largest count
};
std::vector<IssueRow> issueRows(std::span<const PostureEntry> entries, double now);
// Width of a bar in the available width: scaled to the largest count, never below 10.
double issueBarWidth(double available, int count, int largest);

struct IssueDetailRow {
    IssueKind kind;
    QString counts;  // "최근 7일 3번 · 30일 11번 · 주로 14시대"
};
std::vector<IssueDetailRow> issueDetail(std::span<const PostureEntry> entries, const Cal& cal);

// --- Alerts detail.
struct AlertRow {
    QString time;
    std::vector<IssueKind> issues;
    QString forward;  // "머리 2.5센티 앞" or empty
};
struct AlertsDetail {
    std::vector<PostureLog::Day> days;
    std::vector<QString> weekdays;
    QString todayTitle;          // "오늘 받은 알림 3번"
    std::vector<AlertRow> rows;  // newest first
};
AlertsDetail alertsDetail(std::span<const PostureEntry> entries, const Cal& cal);
QString shortWeekday(double t, const QTimeZone& zone);  // "월"

// --- Posture detail.
struct Stat {
    QString value;
    QString label;
    QColor color;
};
struct MetricRow {
    QString title;
    QString value;  // "—" without values
    QString note;
};
struct PostureDetail {
    std::vector<Stat> stats;
    std::vector<MetricRow> metrics;
};
PostureDetail postureDetail(std::span<const PostureEntry> entries, const Cal& cal);

// --- Hourly chart.
struct HourlyView {
    std::vector<PostureLog::Hour> shown;  // lo … 23
    std::vector<QString> labels;          // "7", "8", …
    std::vector<QString> axis;            // "8시" at even hours, empty elsewhere
};
HourlyView hourlyView(const std::array<PostureLog::Hour, 24>& bins);
// The tooltip lines of an hour: "14시대", counts, and "주로 …" when an alert names an issue.
std::vector<QString> hourTip(std::span<const PostureEntry> entries, const Cal& cal, double day,
                             const PostureLog::Hour& bin);

// --- Stretch detail.
using StretchNames = std::function<std::optional<QString>(const QString& id)>;
struct StretchRowText {
    QString time;
    QString names;
    QString accuracy;  // empty without one
};
struct StretchDetail {
    std::vector<Stat> stats;
    std::vector<StretchRowText> rows;  // at most 20, newest first
};
StretchDetail stretchDetail(const std::vector<StretchEntry>& stretches, const Cal& cal,
                            const StretchNames& names);
QString joinedNames(const QStringList& ids, const StretchNames& names);

// --- Work-life detail.
struct SpanRow {
    QString times;
    std::optional<double> share;
    QString shareText;  // "바른 자세 95%" or empty
    QColor shareColor;
    QString length;
};
struct WorkDetail {
    std::vector<Stat> first;
    std::vector<SpanRow> spans;  // newest first
    std::vector<Stat> second;
};
WorkDetail workDetail(const WorkDay& today, const std::vector<WorkDay>& days,
                      std::span<const PostureEntry> entries, double focusMinutes,
                      const Cal& cal);

// --- Report page.
struct Chip {
    QString label;
    QString value;
    QColor color;
};
std::vector<Chip> daySummary(std::span<const PostureEntry> entries, const Cal& cal, double day,
                             const std::optional<WorkDay>& work);
struct TipLine {
    QString text;
    QColor color;
    bool bold = false;
};
std::vector<TipLine> dayTip(const PostureLog::Day& day, const std::optional<WorkDay>& work,
                            int stretches, const QTimeZone& zone);
QString dayTitle(double t, const QTimeZone& zone);  // "3월 5일 수요일"
QString stretchDuration(qint64 seconds);            // "2분 5초"

// Today and week summaries.
struct FocusFacts {
    std::function<double(double day)> minutes;  // focused minutes on a day
    double today = 0;
    int habitsToday = 0;  // all six habits
    int phoneToday = 0;
    int drowsyToday = 0;
};
struct Friend {
    QString id;
    std::optional<double> weekGood;
    bool present = false;  // at the desk now: live neither offline nor away
    QString name{};
    cloud::MateLook look{};
    MateState live = MateState::offline;
};
struct Summary {
    std::vector<Stat> tiles;
    std::vector<QString> lines;
};
Summary todaySummary(std::span<const PostureEntry> entries, const Cal& cal,
                     const FocusFacts& focus, double seatedToday);
Summary weekSummary(std::span<const PostureEntry> entries, const Cal& cal,
                    const FocusFacts& focus, const std::vector<Friend>& friends,
                    const std::optional<QString>& me);
double weekStart(const Cal& cal);

// The together card while signed in: the next meeting and the friends at their desks.
struct Meeting {
    QString title;
    QString group;
    double at = 0;  // the occurrence's start
};
struct FriendFace {
    QString id;
    cloud::MateLook look;
    MateState state = MateState::desk;
    QString tip;  // "name · state"
};
struct Together {
    std::optional<QString> meetingTitle;  // none: `meetingLine` is the empty text alone
    QString meetingLine;  // "진행 중 · group", "내일 … · group", the empty text or "—" (not read)
    QColor meetingColor;
    std::vector<FriendFace> faces;  // at most five
    QString presentLine;
};
// `hasGroups` none: the groups have not been read yet, so neither line can say "none".
Together together(const std::optional<Meeting>& next, std::optional<bool> hasGroups,
                  const std::vector<Friend>& friends, const std::optional<QString>& me, double now);

}  // namespace sv::home
