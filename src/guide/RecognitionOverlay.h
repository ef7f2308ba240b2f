#pragma once
// Laid over a live camera picture until the user is recognised: the blurred still, the
// readiness as a percentage with "인식하는 중" and, when the shoulders are missing, an outline
// to fill. Once recognised a green border replaces them. Takes no clicks.
#include "system/Clock.h"
#include "ui/Motion.h"

#include <QPainterPath>
#include <QWidget>

namespace sv {

class LiveFeed;

// The outline of neck, shoulders and upper arms the user should fill.
struct ShoulderGuide {
    static QPainterPath path(QSizeF size, double scale);
    // One frame at `t` seconds: white, dashed and marching with a shrinking ring while the
    // shoulders are not found; solid green once they are.
    static void draw(QPainter& p, QSizeF size, double t, bool found);
    static double lineWidth(QSizeF size);
};

class FrameTicker;

class RecognitionOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Shape { rounded, circle };  // rounded: corner radius 22

    RecognitionOverlay(LiveFeed& feed, Shape shape, QWidget* parent = nullptr);

    QPainterPath shapePath() const;
    // What shows now.
    bool showsGlass() const;
    bool showsShoulders() const;
    bool showsLabel() const;
    QString percentText() const;
    // "인식하는 중", or why nothing is recognised when the camera sends no frames.
    QString wordsText() const;
    static QString percent(double readiness);
    // How far the recognised look (green border) and the shoulder outline show (0…1).
    double recognizedShown() const { return recognized_.value(); }
    double shouldersShown() const { return shoulders_.value(); }
    bool outlineTicking() const;
    // The percentage as its digits roll from the last figure to the new one.
    const RollingText& percentRoll() const { return percent_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void feedChanged();
    LiveFeed& feed_;
    Shape shape_;
    MotionValue<double> recognized_;
    MotionValue<double> shoulders_;
    RollingText percent_;
    double shoulderSince_ = 0;
    FrameTicker* ticks_;
};

}  // namespace sv
