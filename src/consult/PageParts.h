#pragma once
// Pieces of the health-coach page: the still figure panels, the consult launcher and the
// expandable habit card.
#include "consult/Decor.h"
#include "consult/HabitStats.h"
#include "consult/Habits.h"
#include "consult/Kit.h"
#include "ui/BarChart.h"
#include "ui/Fade.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace sv {
class PanelModel;
namespace consult {

// The figure standing still in a pose on its rounded backdrop, its parts lit, with an optional
// label tag in the top-left corner. `zoom` scales it about `anchor` (unit point of the view).
class FigurePanel : public QWidget {
public:
    FigurePanel(Stage stage, Pose pose, std::vector<Focus> focus, QString label, double corner,
                QWidget* parent = nullptr);
    const std::vector<Focus>& focusParts() const { return focus_; }
    const Pose& pose() const { return pose_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Stage stage_;
    Pose pose_;
    std::vector<Focus> focus_;
    QString label_;
    double corner_;
};

// The card that opens the consult sheet. It keeps the panel's consult frame up to date and
// fades out while the sheet is open.
class Launcher : public LiftButton {
    Q_OBJECT
public:
    static constexpr double kHeight = 104;  // the sheet header's height
    Launcher(PanelModel& model, QWidget* parent = nullptr);
    double opacity() const { return fade_.value(); }
    // The card's frame in the main area, where the consult overlay lives.
    QRectF stageFrame() const;

protected:
    void paintLabel(QPainter& p, const QRectF& rect) override;
    QPainterPath shape(const QRectF& rect) const override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;

private:
    void report();
    PanelModel& model_;
    MotionValue<double> fade_{1.0};
};

// The numbers beside a habit's chart, as texts.
struct HabitNumbers {
    std::optional<QString> thisWeek;  // "2.3센티"
    std::optional<QString> lastWeek;  // "지난주 3.0센티"
    bool better = false;              // this week below last week
    std::optional<QString> peak;      // "14시대"
    static HabitNumbers of(const HabitStats& s);
    static QString format(double v, const QString& unit);
};

class HabitCard : public QWidget {
    Q_OBJECT
public:
    // `animate`: the card has just opened or closed, so the chevron turns and the content
    // comes in.
    // `from`: the height the fold showed before (an opening card grows from it).
    HabitCard(const Habit& habit, bool expanded, bool animate, double from,
              const std::vector<PostureEntry>& entries, const Kit& kit,
              std::function<void()> onToggle, std::function<void(const QString&)> onStretch,
              QWidget* parent = nullptr);
    const Habit& habit() const { return habit_; }
    bool expanded() const { return expanded_; }
    QAbstractButton* header() const { return header_; }
    // The titles of the blocks shown in the open card, in order.
    QStringList blockTitles() const { return blocks_; }
    QStringList stretchButtons() const { return buttons_; }
    // The expanded content (null while closed) and the height its fold shows now.
    QWidget* body() const { return fold_->content(); }
    double foldHeight() const { return fold_->shownHeight(); }
    // Closing: the fold shrinks from `from` to nothing on the cards' spring.
    void foldFrom(double from);
    static constexpr Anim kSpring = Anim::spring(0.23, 0.85);
    // The week's bars: one-letter weekdays, the day's mean or 0, in the level's colour.
    static BarChartData chartData(const HabitStats& stats, const QColor& tint);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* numbers(const HabitStats& stats, const QColor& tint, QWidget* parent);
    Habit habit_;
    bool expanded_;
    QAbstractButton* header_ = nullptr;
    HeightHolder* fold_ = nullptr;
    QStringList blocks_;
    QStringList buttons_;
};

}  // namespace consult
}  // namespace sv
