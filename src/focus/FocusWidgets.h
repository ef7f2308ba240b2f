#pragma once
// The focus pages' small pieces: the status pill and the battery notice.
#include "focus/FocusCenter.h"
#include "ui/Motion.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace sv::focus {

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
    // A text line as it is drawn, kept as a picture: each frame of a fade only blends it.
    const QImage& line(const QString& text, const QColor& color, QSizeF size, qreal dpr) const;
    QPointer<FocusCenter> focus_;
    double height_;
    CrossFade<QString> text_;
    bool wide_ = false;  // sized for the text fading out too
    MotionValue<QColor> dot_;
    // The capsule and the last texts drawn, as pictures in device pixels: drawing the
    // rounded capsule and shaping the text on every frame of a fade cost most of the fade.
    mutable QImage capsule_;
    struct Line {
        QString text;
        QColor color;
        QSizeF size;
        QImage image;
    };
    mutable std::vector<Line> lines_;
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
