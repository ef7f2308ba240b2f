#pragma once
// The focus pages' small pieces: capsule chips, the status pill and the battery notice.
#include "focus/FocusCenter.h"
#include "ui/Motion.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace sv::focus {

// A capsule with an optional symbol before its text. Selected chips take the `on` colours.
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QFont font;
        double height = 30;
        double padding = 11;          // left and right
        std::optional<double> width;  // fixed width, else fitted
        QColor onFill, offFill;
        QColor onText = Qt::white, offText;
    };
    Chip(QString symbol, QString text, Look look, QWidget* parent = nullptr);
    // A click turns a chip with a short spring; what the model sets it to just shows.
    void setOn(bool on, Anim anim = Anim::none());
    bool isOn() const { return on_; }
    // How far the on look shows over the off one (0…1).
    double onLevel() const { return level_.value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    Look look_;
    bool on_ = false;
    MotionValue<double> level_;
};

// The focus clock as a small capsule: idle, measuring with the minutes, or paused.
class FocusStatusPill : public QWidget {
    Q_OBJECT
public:
    enum class Look { idle, measuring, paused };
    static const QString tooltipText;

    explicit FocusStatusPill(FocusCenter& focus, double height = 36, QWidget* parent = nullptr);
    Look look() const;
    QString text() const;
    QColor dotColor() const;
    QColor textColor() const;
    QSize sizeHint() const override;
    // The text as it fades from the last one to this one, and the dot's colour on its way.
    const CrossFade<QString>& textFade() const { return text_; }
    QColor shownDotColor() const { return dot_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void follow();
    QPointer<FocusCenter> focus_;
    double height_;
    CrossFade<QString> text_;
    MotionValue<QColor> dot_;
};

// The card that says the study watch uses more battery; its headline follows the power
// source each time it is drawn.
class BatteryNotice : public QWidget {
    Q_OBJECT
public:
    explicit BatteryNotice(const QString& text, QWidget* parent = nullptr);
    static QString headline(bool onBattery);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* head_;
};

}  // namespace sv::focus
