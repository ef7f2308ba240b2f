#pragma once
// The home page's card about today's sitting: the current streak as a ring with its minutes,
// a headline and hint that follow the streak, the one-minute breathing button, five figures
// of the day and the day's strip of sitting spans. The home page frames it; it draws no
// background of its own.
#include "system/Clock.h"
#include "ui/Motion.h"
#include "worklife/WorkDay.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace sv {

class DayStrip;
class PanelModel;
class PillButton;
class PostureLog;
class WorkLife;

class WorkLifeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPad = 22;
    static constexpr double kRing = 84;

    // What the card shows, from today's record, the streak and today's focus minutes.
    struct Content {
        int streak = 0;
        std::optional<double> progress;  // none: the empty track
        std::vector<QColor> colors;
        QString headline;
        QString hint;
        std::array<std::pair<QString, QString>, 5> figures;  // value, label
        bool operator==(const Content&) const = default;
    };
    static Content content(const WorkDay& today, int streak, bool sitting, double focusToday);

    WorkLifeCard(PanelModel& model, WorkLife& work, PostureLog& log, QWidget* parent = nullptr);
    ~WorkLifeCard() override;

    Content current() const;
    DayStrip* strip() const { return strip_; }
    PillButton* breatheButton() const { return breathe_; }
    // The streak's minutes as drawn: a change counts up (or down) digit by digit.
    const RollingText& streakText() const { return streak_; }
    // Reads today's record again: on a change of the models, every 30 s while shown, and when
    // the day itself moved (midnight, a step of the clock, a new time zone).
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // The ring's part of the content: the streak, its progress and colours.
    static Content ringOf(int streak);
    void place();
    double figuresTop() const;
    double figuresHeight() const;
    double stripTop() const;
    QPointer<PanelModel> model_;
    QPointer<WorkLife> work_;
    QPointer<PostureLog> log_;
    DayStrip* strip_;
    PillButton* breathe_;
    Timer timer_;
    RollingText streak_;
    int shownStreak_ = -1;
    std::optional<Content> shown_;  // what the card last asked to show
    // The ring and its track, drawn once per look: a roll of the minutes repaints the ring's
    // square on every frame.
    void paintRing(QPainter& p, const QRectF& ring, const Content& c);
    QPixmap ringPicture_;
    std::optional<double> ringProgress_;
    std::vector<QColor> ringColors_;
};

}  // namespace sv
