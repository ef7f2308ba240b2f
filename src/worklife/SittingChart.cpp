/*
 * Turns the tracker's day records into a seven-column bar chart with a tooltip for each day.
 * rows() reads the days, refresh() keeps them in rows_ and hands the chart matching labels and
 * hours, and the tooltip and hover() look the chart's column index up in rows_ again. Columns and
 * rows_ must therefore keep the same order and length. The tracker is held weakly; once it is
 * gone, the last rows stay.
 */
#include "worklife/SittingChart.h"

#include "system/Clock.h"
#include "system/Fmt.h"
#include "ui/Ink.h"
#include "worklife/WorkLife.h"

#include <QLocale>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

QString shortWeekday(const QDate& d) {
    static const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    return korean.dayName(d.dayOfWeek(), QLocale::ShortFormat);
}
}  // namespace

// Steps by calendar day from the present moment, not by 86400 seconds, so days of 23 or 25 hours
// are neither skipped nor repeated. A day without a record still gets its row.
std::vector<SittingChart::Row> SittingChart::rows(const WorkLife& work) {
    std::vector<Row> out;
    const QDateTime now = clock().dateTime();
    for (int k = -6; k <= 0; ++k) {
        const QDateTime at = now.addDays(k);
        if (!at.isValid()) continue;
        Row r;
        r.date = at.toMSecsSinceEpoch() / 1000.0;
        r.label = shortWeekday(at.date());
        r.day = work.day(r.date);
        out.push_back(r);
    }
    return out;
}

ChartTip SittingChart::tip(const Row& row, double focusMinutes) {
    ChartTip t;
    t.fill = colorHex(0x2A2F38);
    t.corner = 10;
    t.padding = QMarginsF(10, 7, 10, 7);
    t.spacing = 3;
    t.lines.push_back({row.label + u"요일"_s, Theme::system(12, QFont::Bold), Qt::white});
    const QFont f = Theme::system(11.5);
    if (!row.day) {
        t.lines.push_back({u"기록 없음"_s, f, Qt::white});
        return t;
    }
    const WorkDay& d = *row.day;
    t.lines.push_back({u"앉은 시간 "_s + hm(d.seated()), f, Qt::white});
    t.lines.push_back(
        {u"자리 비움 "_s + QString::number(d.breaks()) + u"번 · 가장 길게 "_s + hm(d.longest()), f,
         Qt::white});
    t.lines.push_back(
        {u"집중 "_s + hm(focusMinutes) + u" · 호흡 "_s + QString::number(d.breathes) + u"번"_s, f,
         Ink::sub()});
    return t;
}

SittingChart::SittingChart(WorkLife& work, QWidget* parent) : QWidget(parent), work_(&work) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    chart_ = new BarChart(this);
    box->addWidget(chart_);
    BarChartStyle style;
    style.corner = 6;
    style.dimmed = 0.45;
    chart_->setStyle(style);
    chart_->tooltip = [this](int i) -> std::optional<ChartTip> {
        if (i < 0 || i >= int(rows_.size())) return std::nullopt;
        const Row& r = rows_[i];
        // A day without a record passes 0, since tip() returns before it uses the focus minutes.
        return tip(r, r.day && work_ ? work_->focusMinutesOn(clock().startOfDay(r.date)) : 0);
    };
    connect(&work, &WorkLife::changed, this, &SittingChart::refresh);
    refresh();
}

std::optional<QString> SittingChart::hover() const {
    const auto i = chart_->hover();
    if (!i || *i >= int(rows_.size())) return std::nullopt;
    return rows_[*i].label;
}

// The seven days are counted from now, so a chart shown again after midnight needs them read anew.
void SittingChart::showEvent(QShowEvent*) { refresh(); }

void SittingChart::refresh() {
    if (!work_) return;
    rows_ = rows(*work_);
    BarChartData d;
    d.series = {{u"시간"_s, Theme::blue(), colorHex(0x5AC8FA)}};
    for (const Row& r : rows_) {
        d.categories.push_back(r.label);
        // Minutes become hours: 90 seated minutes draw as 1.5. A day without a record draws as 0,
        // and its tooltip says that nothing was recorded.
        d.values.push_back({r.day ? r.day->seated() / 60.0 : 0.0});
    }
    chart_->setData(std::move(d));
}

}  // namespace sv
