#pragma once
// The report page: today and week summaries, the seven-day posture chart to hover and pick a
// day in, that day's hourly chart and chips, the sitting chart and the newest stretch records.
#include "home/HomeCards.h"
#include "home/Kit.h"
#include "ui/Motion.h"

#include <QWidget>
#include <map>
#include <memory>
#include <optional>

namespace sv {
class BarChart;
}

namespace sv::home {

class ReportSummary : public Live {
    Q_OBJECT
public:
    explicit ReportSummary(const Sources& s, QWidget* parent = nullptr);
};

// Tiles two to a row.
QWidget* summaryStats(const std::vector<Stat>& items, QWidget* parent = nullptr);

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    static inline const Anim kSelect = Anim::spring(0.32, 0.85);
    explicit HistoryPage(const Sources& s, QWidget* parent = nullptr);
    double selected() const { return selected_; }
    void select(double day);
    BarChart* weekChart() const { return week_; }
    std::optional<double> openStretch() const { return openStretch_; }
    // Opens the stretch record of time `t` (closing any other), or closes it when open: its
    // chevron turns, its fill comes and its height grows on the spring (the rows below glide
    // with it), its tiles fade in from the top edge, and a closing row's tiles fade out where
    // they stood while the row shuts over them.
    void toggleStretch(double t);
    static constexpr Anim kStretchRow = Anim::spring(0.23, 0.85);
    // How open the record of time `t` stands (0 closed, 1 open).
    double stretchOpenness(double t) const;

private:
    void rebuild();
    // The week chart's bars, from the history as it is now.
    void refreshWeek();
    Sources s_;
    double selected_;
    // How far each day's bar is lifted, by the day's start; the lift springs from the old
    // selected day to the new one, and a click mid-way moves every bar on from where it is.
    std::map<double, std::unique_ptr<MotionValue<double>>> lift_;
    std::vector<PostureLog::Day> days_;  // the seven bars, as last drawn
    std::optional<double> openStretch_;
    // How open each stretch record stands, by its time; kept here across the list's rebuilds.
    std::map<double, std::unique_ptr<MotionValue<double>>> openness_;
    BarChart* week_ = nullptr;
    Live* body_ = nullptr;
};

}  // namespace sv::home
