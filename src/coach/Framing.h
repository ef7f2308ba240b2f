#pragma once
// What the coach shows of the framing: one checklist row, the live picture with a body outline
// and the level badge, the outline itself, and the recognition ring with its hint.
#include "coach/CoachSession.h"
#include "system/Clock.h"
#include "ui/FrameTicker.h"
#include "ui/Motion.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace sv {
class CameraPreview;
class LiveFeed;
}  // namespace sv

namespace sv::coach {

// value × 100 rounded half away from zero, then "%".
QString percentText(double value);
// "+" and the share in percent.
QString shareText(double weight);

// One line of the framing checklist.
class FramingRow : public QWidget {
    Q_OBJECT
public:
    FramingRow(FrameCheck check, bool focus, QWidget* parent = nullptr);
    const FrameCheck& check() const { return check_; }
    bool focused() const { return focus_; }
    void set(const FrameCheck& check, bool focus);
    // The symbol on the status dot.
    QString symbol() const;
    bool hasHeightForWidth() const override { return true; }
    // The height as it moves: the advice coming or going opens or closes the row.
    int heightForWidth(int w) const override;
    // The height at rest for the present check and focus.
    int fullHeight(int w) const;
    QSize sizeHint() const override { return {290, heightForWidth(290)}; }
    // As drawn: the highlight's strength, 0 … 1, and the height.
    double focusShown() const { return focused_.value(); }
    double shownHeight() const { return height_.value(); }
    // Called on every frame of a height change (the list places its rows again).
    std::function<void()> onHeight;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int layoutWidth() const { return width() > 0 ? width() : 290; }

    FrameCheck check_;
    bool focus_;
    QString advice_;  // the advice shown last, still drawn while it fades out
    // The highlight and the check mark move with a spring: 0 … 1 each.
    MotionValue<double> focused_;
    MotionValue<double> ok_;
    MotionValue<double> height_;
};

// The body outline to line up with: marching dashes until done, then solid green.
struct BodyGuide {
    static QPainterPath front(QSizeF size);
    static QPainterPath profile(QSizeF size);
    static double lineWidth(QSizeF size);
    // One frame, `t` seconds after the guide was made.
    static void paint(QPainter& p, QSizeF size, bool side, bool done, double t);
};

// The live picture with the outline, the level badge and a border that turns green at the goal.
class FramingPreview : public QWidget {
    Q_OBJECT
public:
    FramingPreview(LiveFeed& feed, double value, double goal, bool side, QWidget* parent = nullptr);
    void setValue(double value);
    bool atGoal() const { return value_ >= goal_; }
    double value() const { return value_; }
    CameraPreview* camera() const { return camera_; }
    // As drawn: the badge's level and the goal border's strength (0 … 1).
    double shownValue() const { return shown_.value(); }
    double goalShown() const { return goalShown_.value(); }
    const RollingText& percentRoll() const { return percent_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    class Overlay;
    CameraPreview* camera_;
    QWidget* overlay_;
    double value_;
    double goal_;
    bool side_;
    double since_;
    FrameTicker* dash_;
    MotionValue<double> shown_;
    MotionValue<double> goalShown_;
    RollingText percent_;
};

// The ring with the level in percent (green from 0.8).
struct RecognitionRing {
    static QColor color(double value);
    static void paint(QPainter& p, const QRectF& rect, double value, bool dark);
    // The same with the colour and the percent text given (a ring in motion).
    static void paint(QPainter& p, const QRectF& rect, double value, bool dark,
                      const QColor& color, const RollingText& percent);
};

// The ring above a hint; shown in the camera tile while nobody is recognised.
class RecognitionGauge : public QWidget {
    Q_OBJECT
public:
    RecognitionGauge(double value, QString hint, QWidget* parent = nullptr);
    void set(double value, const QString& hint);
    const QString& hint() const { return hint_; }
    // As drawn: the ring's level and the hint's cross-fade.
    double shownValue() const { return shown_.value(); }
    double hintFade() const { return hintFade_.progress(); }
    const RollingText& percentRoll() const { return percent_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double value_;
    QString hint_;
    MotionValue<double> shown_;
    MotionValue<QColor> color_;
    RollingText percent_;
    CrossFade<QString> hintFade_;
};

}  // namespace sv::coach
