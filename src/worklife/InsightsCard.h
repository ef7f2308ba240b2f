#pragma once
// The home page's card of what the records say: a title, the first three insight lines with
// their icons and, when there are more, how many there are in all; with none yet, what the
// card will tell once enough is recorded. The home page frames it and opens the full list.
#include "worklife/Insights.h"

#include <QPointer>
#include <QWidget>

namespace sv {

class PostureLog;
class WorkLife;

class InsightsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPad = 22;

    struct Row {
        Insights::Line line;
        QRectF icon;  // the 32-point disc
        QRectF text;  // the wrapped sentence
    };
    struct Layout {
        QRectF title;
        QString count;  // "5가지 모두 보기"; empty with three lines or fewer
        QRectF countRect;
        QRectF empty;  // the explanation when there are no lines
        std::vector<Row> rows;
        double height = 0;
    };
    // Where everything goes for these lines at this width.
    static Layout layout(const std::vector<Insights::Line>& lines, double width);

    InsightsCard(WorkLife& work, PostureLog& log, QWidget* parent = nullptr);

    std::vector<Insights::Line> lines() const;
    Layout currentLayout() const { return layout(lines(), width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

    // The records or the day they are read for changed: the lines are read again.
    void changedModels();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<WorkLife> work_;
    QPointer<PostureLog> log_;
    mutable std::optional<std::vector<Insights::Line>> cached_;
};

}  // namespace sv
