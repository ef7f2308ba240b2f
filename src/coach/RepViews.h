#pragma once
// The small coach views: a catalogue card for one stretch, the check mark that pops at each
// counted repetition, and the dark strip that shows the current repetition and the count.
#include "coach/CoachSession.h"
#include "coach/Stretch.h"
#include "system/Clock.h"
#include "ui/Motion.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace sv {
class FigureView;
}

namespace sv::coach {

// "30초", or "좌우 각 25초" for a two-sided stretch.
QString lengthText(const Stretch& stretch);

// A stretch of the catalogue: the figure plays while the pointer is over the card.
class StretchCard : public QAbstractButton {
    Q_OBJECT
public:
    StretchCard(const Stretch& stretch, std::function<void()> action, QWidget* parent = nullptr);
    const Stretch& stretch() const { return stretch_; }
    bool hovered() const { return hover_; }
    void setHovered(bool on);
    // As drawn: 0 at rest … 1 lifted.
    double lift() const { return lift_.value(); }
    FigureView* figure() const { return figure_; }
    QSize sizeHint() const override { return {240, 14 + 190 + 10 + 22 + 10 + 18 + 10 + 16 + 14}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Stretch stretch_;
    FigureView* figure_;
    bool hover_ = false;
    MotionValue<double> lift_;  // 0 at rest … 1 hovered
};

// The green check that pops for 0.8 s each time a repetition is counted.
class RepBurst : public QWidget {
    Q_OBJECT
public:
    explicit RepBurst(double at, QWidget* parent = nullptr);
    // A new repetition time: pops the check (the first value only sets the baseline).
    void setAt(double at);
    bool showing() const { return show_; }
    // The burst as drawn: 0 gone … 1 in full (a spring may pass 1).
    double shown() const { return pop_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double at_;
    bool show_ = false;
    MotionValue<double> pop_;
};

// What the repetition strip says, as plain values of the session.
struct RepBarState {
    bool eyes = false;
    int reps = 0;
    int target = 0;
    double reach = 0;
    bool lookingFar = false;
    double awaySeconds = 0;
    std::optional<QString> cue;
    double sinceRep = 1e9;  // seconds since the last counted repetition

    static RepBarState of(const CoachSession& s, double now);
    bool justCounted() const { return sinceRep < 1.2; }
    QString message() const;
    // "4/6", or "7/12초" during the eye rest.
    QString count() const;
    // Dots while the target is 12 or less, else "16 / 15번"; the caption during the eye rest.
    bool dots() const { return !eyes && target <= 12; }
    QString targetText() const;
    QString ringSymbol() const;
    double arc() const;
};

class RepBar : public QWidget {
    Q_OBJECT
public:
    explicit RepBar(CoachSession& session, QWidget* parent = nullptr);
    RepBarState state() const;
    QSize sizeHint() const override { return {300, 12 + 36 + 12}; }
    // Repaints when what the strip shows has changed since the last look; reach, the count,
    // the message and the counted dot move there.
    void refresh();
    // As drawn: the ring's arc, the counted dot's scale, the message's cross-fade and the
    // count's roll.
    double arcShown() const { return arc_.value(); }
    double popShown() const { return pop_.value(); }
    double messageFade() const { return message_.progress(); }
    double countRoll() const { return count_.progress(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<CoachSession> session_;
    QString shown_;
    bool first_ = true;
    RepBarState last_;
    MotionValue<double> arc_;
    MotionValue<double> pop_{1};
    CrossFade<QString> message_;
    RollingText count_;
};

}  // namespace sv::coach
