#pragma once
// Hours spent sitting on each of the last seven days, today on the right, labelled with the
// short Korean weekday. Pointing at a column dims the other days and shows that day's figures.
#include "ui/BarChart.h"
#include "worklife/WorkDay.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

namespace sv {

class WorkLife;

class SittingChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 180;

    struct Row {
        QString label;    // short weekday: 월 … 일
        double date = 0;  // the instant k days from now
        std::optional<WorkDay> day;
    };
    // Seven days ending today, oldest first.
    static std::vector<Row> rows(const WorkLife& work);
    // The tooltip of one row; focus minutes of the record's own day.
    static ChartTip tip(const Row& row, double focusMinutes);

    explicit SittingChart(WorkLife& work, QWidget* parent = nullptr);

    BarChart* chart() const { return chart_; }
    const std::vector<Row>& currentRows() const { return rows_; }
    // The hovered day's label; none while the pointer is away.
    std::optional<QString> hover() const;

    QSize sizeHint() const override { return {480, kHeight}; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void refresh();
    QPointer<WorkLife> work_;
    BarChart* chart_;
    std::vector<Row> rows_;
};

}  // namespace sv
