#pragma once
// The study-room pages' texts and orders, as plain functions the views draw and tests check.
#include "cloud/Records.h"
#include "cloud/Social.h"
#include "panel/Pages.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sv::rooms {

using cloud::GroupSession;
using cloud::Member;
using cloud::StudyGroup;

// The together header.
QString headerSubtitle(panel::Page current);
QString switchText(panel::Page entry);

// "오늘", "내일" or "M월 d일(E)", then the clock time.
QString when(double t);
// "M월 d일(E)".
QString dayText(double t);

// The sign-in card's title and text after the sign-in lapsed.
QString lapsedTitle();
QString lapsedBody();

// The groups page.
QString accountLine(const QString& provider, bool shares);
// present/total of a group's chip.
QString chipFigures(const StudyGroup& g, const std::vector<Member>& members);
bool absent(const Member& m);

// The room.
std::vector<Member> seatOrder(std::vector<Member> members, const QString& me);
// At most five, by today's focus; a member with no figure for it is not ranked.
std::vector<Member> board(const std::vector<Member>& seated);
QString todayLine(std::optional<qint64> focus, std::optional<double> good);
struct SessionLine {
    QString text;
    bool running = false;
};
SessionLine sessionLine(const StudyGroup& g, const cloud::Social& social);
QString sessionDetail(const GroupSession& s);
// What the room says of members whose documents were left out for their cost; empty for none.
QString leftOutLine(int count);
QString seatCapsule(const Member& m, bool sessionTime);
// A member's state as every page shows it: its live state's title, or, when it reads as off
// for its clock alone (its date ahead of the time it is judged by), how far apart the clocks
// are ("시계가 10분 달라요"), with the clock's symbol.
QString stateText(const Member& m);
QString stateSymbol(const Member& m);

// The sheets.
// The join field: at most eight digits, "1234 5678" from the fifth on.
QString codeField(const QString& typed);
bool joinEnabled(const QString& field);
QString createError(const cloud::Failure& f);
QString joinError(const cloud::Failure& f);
QString inviteMessage(const StudyGroup& g);
QString inviteHint(const StudyGroup& g);

}  // namespace sv::rooms

namespace sv::rooms {

// The ranking: entries of (member, value), highest first.
struct Ranked {
    Member member;
    double value = 0;
};
// source: the chosen group's members, or the merged friends. Ratios that are not numbers are
// left out; ratios outside 0…1 are held to it; a figure a member cannot have is left out.
std::vector<Ranked> ranking(const std::vector<Member>& source, bool week, bool focus);
QString rankValue(double value, bool focus);
// The width the value column needs for every value of a ranking (at least `least`).
int rankValueWidth(const std::vector<Ranked>& ranked, bool focus, const QFont& font, int least);
// Podium column order (places, 1-based) for n entries.
std::vector<int> podiumOrder(size_t n);
// The filled bar width: at least 6 points.
double barWidth(double value, double top, double available);

}  // namespace sv::rooms

namespace sv::rooms {

// The calendar: the cells of a month (none for a blank), Sunday = 7 in Qt's numbering.
std::vector<std::optional<QDate>> monthCells(const QDate& first, Qt::DayOfWeek firstWeekday);
QStringList weekdayLabels(Qt::DayOfWeek firstWeekday);
double focusScale(const std::vector<double>& minutes);
double focusBar(double focus, double scale, double track);
QString cellHelp(double focus, int sessions);
QString postureValue(std::optional<double> ratio);
// "진행 중", "곧 시작" or nothing.
QString sessionTag(double at, qint64 minutes, double now);
QColor groupColor(const StudyGroup& g, const std::vector<StudyGroup>& groups);

}  // namespace sv::rooms

namespace sv::rooms {
// The schedule sheet's default start: one hour from now, moved on to the next full hour.
double defaultStart(double now);
// A new session's title: "같이 공부" for an empty field, else its first 20 characters.
QString newSessionTitle(const QString& typed);
}  // namespace sv::rooms
