#pragma once
// The view that plays a Motion on the demonstrator figure, or shows one still frame of it, and
// the soft rounded backdrop most screens put behind the figure.
#include "system/Clock.h"
#include "ui/FrameTicker.h"
#include "ui/figure/Pose.h"

#include <QImage>
#include <QWidget>

#include <optional>
#include <vector>

namespace sv {

class FigureView : public QWidget {
    Q_OBJECT
public:
    // `start` is the clock time (sv::clock(), seconds) that counts as the motion's time 0; pass
    // one of your own when the motion's phase must survive rebuilding the view. Without it the
    // motion starts now. While playing and shown the view redraws at most `fps` times a second.
    explicit FigureView(Motion motion, Stage stage, std::vector<Focus> focus = {},
                        bool playing = true, std::optional<double> start = std::nullopt,
                        double fps = 30, QWidget* parent = nullptr);

    const Motion& motion() const { return motion_; }
    void setMotion(Motion motion);
    Stage stage() const { return stage_; }
    void setStage(Stage stage);
    // The highlighted body parts (named so as not to hide QWidget's keyboard focus calls).
    const std::vector<Focus>& focusParts() const { return focus_; }
    void setFocusParts(std::vector<Focus> focus);
    bool playing() const { return playing_; }
    void setPlaying(bool playing);
    double start() const { return start_; }
    void setStart(double start);
    double fps() const { return fps_; }
    void setFps(double fps);

    // The motion time shown now: seconds since `start` while playing, else the still time.
    double time() const;
    // The middle of the first hold of 1.5 s or more; 0 when no key holds that long.
    static double stillTime(const Motion& motion);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The part of the view a tick repaints: where the moving parts are now and where the
    // picture shows them from earlier paints.
    QRect tickArea() const;
    const QImage& stillLayer(bool legs);

    Motion motion_;
    Stage stage_;
    std::vector<Focus> focus_;
    bool playing_;
    double start_;
    double fps_;
    FrameTicker* ticks_;
    // While playing, what no pose moves is drawn once per size (with and without the legs).
    struct Still {
        QImage image;
        Stage stage = Stage::front;
    };
    Still still_[2];
    // While playing: the moving parts without the highlights, kept while pose and breathing
    // hold, and the frame last drawn (that body with the highlights of its time).
    struct Body {
        QImage image;
        Pose pose;
        double breath = 0;
        QRect area;
        QSize size;
        Stage stage = Stage::front;
    };
    Body body_;
    QImage frame_;
    QRect shown_;  // where the picture holds moving parts
};

// A rounded rectangle filled top to bottom from white to a pale blue-grey; nothing else.
class StageBackground : public QWidget {
    Q_OBJECT
public:
    explicit StageBackground(double corner = 24, QWidget* parent = nullptr);
    double corner() const { return corner_; }
    void setCorner(double corner);
    static void paint(QPainter& painter, const QRectF& rect, double corner = 24);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double corner_;
};

}  // namespace sv
