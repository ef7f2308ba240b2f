#pragma once
// What the home and report pages read, handed in by the install: the panel model, the
// history, the sitting tracker and small inputs for the records of other features.
#include "home/Report.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace sv {
class LidSensor;
class Monitor;
class PanelModel;
class PostureLog;
class WorkLife;
}  // namespace sv
namespace sv::focus {
class FocusCenter;
}

namespace sv::home {

struct Sources {
    PanelModel& model;
    PostureLog& log;
    WorkLife& work;
    Monitor* monitor = nullptr;           // the headline; none: no headline
    LidSensor* lid = nullptr;             // the desk card's angle; none: no sensor
    focus::FocusCenter* focus = nullptr;  // the mode card and the focus figures
    StretchNames stretchName{};           // a stretch id's name
    // A stretch id's tile text ("목 · 좌우 30초"); empty: none.
    std::function<QString(const QString& id)> stretchInfo{};
    // A still figure of a stretch on its stage, 90 high; none: the tile shows its texts only.
    std::function<QWidget*(const QString& id, QWidget* parent)> stretchFigure{};
    // The compact routine card; none: the row holds the desk card alone.
    std::function<QWidget*(QWidget* parent)> routineCard{};
    // The study-room friends with their week values and the signed-in account's id; empty
    // while the study rooms are not part of the application.
    std::function<std::vector<Friend>()> friends{};
    std::function<std::optional<QString>()> me{};
    // The earliest meeting of my groups from today through seven days ahead that has not ended,
    // and whether I am in any group (none: the groups have not been read yet); no function: no
    // meeting, no group.
    std::function<std::optional<Meeting>()> nextMeeting{};
    std::function<std::optional<bool>()> hasGroups{};
    // Announces changes of the friends (its changed() signal); none: nothing to follow.
    QObject* rooms = nullptr;

    FocusFacts focusFacts() const;
    Cal cal() const { return Cal::current(); }
};

}  // namespace sv::home
